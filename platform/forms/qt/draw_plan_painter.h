// Replays a control's draw plan (platform/forms/draw_plan.h) on a Qt surface, with the forms'
// fonts and colours: Tahoma is drawn with the fixed substitute, sizes in points at 96 pixels to
// the inch, system colours from the classic table.
#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>

#include "platform/forms/draw_plan.h"
#include "platform/forms/qt/tree_view_widget.h"

namespace norrik::forms {

QFont ToQFont(const FontDesc& font);
QColor ToQColor(OLE_COLOR color);
// ToQImage: in tree_view_widget.h.
QString ToQString(const std::u16string& text);
// Draws every operation of `plan` in order.
void PaintDrawPlan(QPainter& painter, const DrawPlan& plan);
// The extents of texts as this painter draws them.
TextMeasure QtTextMeasure();

}  // namespace norrik::forms
