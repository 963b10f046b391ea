/*
 * Turns a plan's operations into QPainter calls, one after another, so later ones paint over
 * earlier ones and a clip set by one holds for those that follow. Fonts and colours are converted
 * on the way. The measuring function uses the same font conversion as the painter, so a layout
 * computed from its extents fits the text that is drawn.
 */
#include "platform/forms/qt/draw_plan_painter.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

namespace norrik::forms {

QFont ToQFont(const FontDesc& font) {
  const bool tahoma = font.name == u"Tahoma" || font.name == u"MS Sans Serif" || font.name.empty();
  QFont f(tahoma ? QString::fromLatin1(kTahomaSubstitute) : ToQString(font.name));
  // Points become pixels at 96 to the inch whatever the screen's density: 8.25 points give 8.25 *
  // 96 / 72 = 11 pixels. Qt rejects a pixel size below 1, hence the lower bound.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(font.size * 96.0 / 72.0))));
  f.setBold(font.bold || font.weight >= 550);
  f.setItalic(font.italic);
  f.setUnderline(font.underline);
  f.setStrikeOut(font.strikethrough);
  return f;
}

QColor ToQColor(OLE_COLOR color) { return QColor::fromRgba(ResolveColor(color)); }

QString ToQString(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

void PaintDrawPlan(QPainter& painter, const DrawPlan& plan) {
  for (const DrawOp& op : plan) {
    const QColor color = ToQColor(op.color);
    switch (op.kind) {
      case DrawOp::Clear:
        painter.fillRect(painter.window(), color);
        break;
      case DrawOp::Line:
        if (op.y1 == op.y2) {
          // The end point is left out in either direction: 2 to 6 fills pixels 2 to 5, and 6 to 2
          // fills 3 to 6. Equal ends would still give one pixel here, so they are tested for
          // below.
          const int from = std::min(op.x1, op.x2 + 1), to = std::max(op.x1, op.x2 - 1);
          if (op.x1 != op.x2) painter.fillRect(QRect(QPoint(from, op.y1), QPoint(to, op.y1)), color);
        } else if (op.x1 == op.x2) {
          const int from = std::min(op.y1, op.y2 + 1), to = std::max(op.y1, op.y2 - 1);
          painter.fillRect(QRect(QPoint(op.x1, from), QPoint(op.x1, to)), color);
        } else {
          painter.setPen(color);
          painter.drawLine(op.x1, op.y1, op.x2, op.y2);
        }
        break;
      case DrawOp::Rectangle:
        painter.fillRect(QRect(QPoint(op.x1, op.y1), QPoint(op.x2, op.y1)), color);
        painter.fillRect(QRect(QPoint(op.x1, op.y2), QPoint(op.x2, op.y2)), color);
        painter.fillRect(QRect(QPoint(op.x1, op.y1), QPoint(op.x1, op.y2)), color);
        painter.fillRect(QRect(QPoint(op.x2, op.y1), QPoint(op.x2, op.y2)), color);
        break;
      case DrawOp::FillRect:
        if (op.x2 >= op.x1 && op.y2 >= op.y1)
          painter.fillRect(QRect(QPoint(op.x1, op.y1), QPoint(op.x2, op.y2)), color);
        break;
      case DrawOp::Text:
        painter.setPen(color);
        painter.setFont(ToQFont(op.font));
        painter.drawText(QRect(op.x1, op.y1, 4000, 400), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                         ToQString(op.text));
        break;
      case DrawOp::Picture:
        if (op.picture) painter.drawImage(op.x1, op.y1, ToQImage(*op.picture));
        break;
      case DrawOp::Clip:
        // Unlike in FillRect, the second corner lies outside the area: x from 10 to 20 keeps
        // pixels 10 to 19. A new clip replaces the previous one.
        painter.setClipRect(QRect(op.x1, op.y1, op.x2 - op.x1, op.y2 - op.y1));
        break;
      case DrawOp::NoClip:
        painter.setClipping(false);
        break;
    }
  }
}

TextMeasure QtTextMeasure() {
  return [](const FontDesc& font, const std::u16string& text) {
    const QFontMetricsF metrics(ToQFont(font));
    // The height is the font's, not the text's, so an empty text measures zero wide but a full
    // line high.
    return TextExtent{metrics.horizontalAdvance(ToQString(text)), metrics.height()};
  };
}

}  // namespace norrik::forms
