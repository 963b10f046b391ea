/*
 * Paints the gauge in layers, each over the one before: background and border, battery outline and
 * terminal, charge, then the text. The sizes follow from the widget's own size at every paint, and
 * the values are read from the gauge at that moment, so whoever changes them through Gauge() has
 * to call Changed() for a repaint.
 */
#include "platform/forms/qt/lumetra_battery_widget.h"

#include <QPainter>
#include <QPainterPath>

namespace norrik::forms {

QColor OleColorToQColor(std::uint32_t oleColor, const QPalette& palette) {
  // The high bit marks a system colour, whose index is in the low byte.
  if (oleColor & 0x80000000u) {
    switch (oleColor & 0xFF) {
      case 5: return palette.color(QPalette::Base);         // window
      case 13: return palette.color(QPalette::Highlight);   // highlight
      case 20: return palette.color(QPalette::Light);       // 3-D highlight
      default: return palette.color(QPalette::Button);      // button face and the rest
    }
  }
  // A plain OLE colour has red in its lowest byte, so 0x0000FF is red.
  return QColor(oleColor & 0xFF, (oleColor >> 8) & 0xFF, (oleColor >> 16) & 0xFF);
}

LumetraBatteryWidget::LumetraBatteryWidget(QWidget* parent) : QWidget(parent) {}

void LumetraBatteryWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), OleColorToQColor(m_gauge.BackColor(), palette()));
  // Sunken border.
  p.setPen(palette().color(QPalette::Dark));
  p.drawLine(0, 0, width() - 1, 0);
  p.drawLine(0, 0, 0, height() - 1);
  p.setPen(palette().color(QPalette::Light));
  p.drawLine(width() - 1, 0, width() - 1, height() - 1);
  p.drawLine(0, height() - 1, width() - 1, height() - 1);

  // At the suggested 120 by 30 the terminal is 6 wide and the body 105, ending at 109.5, where the
  // terminal begins.
  const int terminal = std::max(3, width() / 20);
  const QRectF body(4.5, 4.5, width() - 9 - terminal, height() - 9);
  const QRectF tip(body.right(), body.top() + body.height() / 4, terminal, body.height() / 2);
  p.setPen(QPen(QColor(60, 60, 60), 1.5));
  p.setBrush(Qt::white);
  p.drawRoundedRect(body, 3, 3);
  p.setBrush(QColor(60, 60, 60));
  p.drawRect(tip);

  const QRectF inner = body.adjusted(2.5, 2.5, -2.5, -2.5);
  const std::uint32_t rgb = m_gauge.FillRgb();
  QRectF fill = inner;
  // The charge grows from the left: the body of 105 leaves 100 inside, so a capacity of 40 fills
  // 40 pixels.
  fill.setWidth(inner.width() * m_gauge.Capacity() / 100.0);
  p.setPen(Qt::NoPen);
  // FillRgb has red in the third byte, the reverse of the OLE order above.
  p.setBrush(QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
  p.drawRoundedRect(fill, 2, 2);

  p.setPen(Qt::black);
  QFont font = p.font();
  font.setBold(true);
  p.setFont(font);
  QString text = QString::number(m_gauge.Capacity()) + QStringLiteral(" %");
  if (m_gauge.ACLine()) text = QStringLiteral("\u26A1 ") + text;
  p.drawText(body, Qt::AlignCenter, text);
}

}  // namespace norrik::forms
