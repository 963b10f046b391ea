#include "shell/app/touch_scroll_bars.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <QPolygonF>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

namespace {

constexpr int kHandleMargin = 2;                                   // between the handle and the groove's border
constexpr int kBarWidth = kFingerWidth + 2 * kHandleMargin + 2;    // the handle, its margins, the bar's border
constexpr int kArrowButtonLength = 32;
constexpr int kArrowBase = 18, kArrowLength = 11;  // an arrow's size across the bar and along it

// Paints each arrow button's triangle over what the style sheet drew. A sheet that styles the
// handle leaves the platform's arrows out, and its own arrows are plain boxes: the triangles
// are drawn here, after the bar has painted itself.
class ArrowPainter : public QObject {
 public:
  explicit ArrowPainter(QObject* parent) : QObject(parent) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* bar = qobject_cast<QScrollBar*>(watched);
    if (!bar || event->type() != QEvent::Paint) return false;
    static_cast<QObject*>(bar)->event(event);  // the bar as the sheet draws it
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    if (bar->orientation() == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = bar->invertedAppearance();
    option.subControls = QStyle::SC_All;
    QPainter painter(bar);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(bar->isEnabled() ? QColor(0x40, 0x40, 0x40) : QColor(0xa0, 0xa0, 0xa0));
    const bool vertical = bar->orientation() == Qt::Vertical;
    for (QStyle::SubControl part : {QStyle::SC_ScrollBarSubLine, QStyle::SC_ScrollBarAddLine}) {
      const QRect button = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
      if (button.width() < kArrowLength || button.height() < kArrowLength) continue;
      // Across the bar kArrowBase, along it kArrowLength, centred on the button.
      const QSizeF size = vertical ? QSizeF(kArrowBase, kArrowLength) : QSizeF(kArrowLength, kArrowBase);
      const QRectF r(QPointF(button.left() + (button.width() - size.width()) / 2.0,
                             button.top() + (button.height() - size.height()) / 2.0),
                     size);
      const bool towardsStart = part == QStyle::SC_ScrollBarSubLine;
      QPolygonF triangle;
      if (vertical && towardsStart)
        triangle << r.bottomLeft() << r.bottomRight() << QPointF(r.center().x(), r.top());
      else if (vertical)
        triangle << r.topLeft() << r.topRight() << QPointF(r.center().x(), r.bottom());
      else if (towardsStart)
        triangle << r.topRight() << r.bottomRight() << QPointF(r.left(), r.center().y());
      else
        triangle << r.topLeft() << r.bottomLeft() << QPointF(r.right(), r.center().y());
      painter.drawPolygon(triangle);
    }
    return true;
  }
};

}  // namespace

// The platform style's handle is drawn almost white, the colour of a list's background, so that
// the darker rest of the groove passes for the handle and the bar seems to run upside down: the
// handle is drawn dark on a light groove instead.
void UseTouchScrollBars(QAbstractScrollArea& area) {
  const QString sheet =
      QStringLiteral(
          "QScrollBar { background: #e4e4e4; border: 1px solid #a0a0a0; }"
          "QScrollBar:vertical { width: %1px; margin: %2px 0 %2px 0; }"
          "QScrollBar:horizontal { height: %1px; margin: 0 %2px 0 %2px; }"
          "QScrollBar::handle { background: #707070; border-radius: 3px; margin: %3px; }"
          "QScrollBar::handle:vertical { min-height: %4px; }"
          "QScrollBar::handle:horizontal { min-width: %4px; }"
          "QScrollBar::add-line, QScrollBar::sub-line { background: #d0d0d0; border: 1px solid #a0a0a0; "
          "subcontrol-origin: margin; }"
          "QScrollBar::add-line:vertical { height: %5px; subcontrol-position: bottom; }"
          "QScrollBar::sub-line:vertical { height: %5px; subcontrol-position: top; }"
          "QScrollBar::add-line:horizontal { width: %5px; subcontrol-position: right; }"
          "QScrollBar::sub-line:horizontal { width: %5px; subcontrol-position: left; }"
          // Nothing of the sheet's own: ArrowPainter draws the arrows.
          "QScrollBar::up-arrow, QScrollBar::down-arrow, QScrollBar::left-arrow, QScrollBar::right-arrow "
          "{ width: 0px; height: 0px; }"
          "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
          .arg(kBarWidth)
          .arg(kArrowButtonLength)
          .arg(kHandleMargin)
          .arg(kFingerWidth)
          .arg(kArrowButtonLength - 2);
  auto* arrows = new ArrowPainter(&area);  // lives as long as the bars it paints
  for (QScrollBar* bar : {area.verticalScrollBar(), area.horizontalScrollBar()}) {
    bar->setStyleSheet(sheet);
    bar->installEventFilter(arrows);
  }
}
