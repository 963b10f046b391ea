// What a control draws, as a list of operations in pixels, so that a presenter decides the
// picture and a test reads it without a display; a view replays it on its surface. Lines
// include their start point and exclude their end point, as the forms runtime draws them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/forms/bitmap.h"
#include "platform/forms/ole_color.h"
#include "platform/forms/std_objects.h"

namespace norrik::forms {

struct DrawOp {
  enum Kind { Clear, Line, Rectangle, FillRect, Text, Picture, Clip, NoClip };
  Kind kind = Clear;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // Rectangle and FillRect: corners, both included
  OLE_COLOR color = 0;
  std::u16string text{};   // Text
  FontDesc font{};         // Text
  const Bitmap* picture = nullptr;  // Picture: drawn at (x1, y1) in its own size
  bool operator==(const DrawOp& o) const {
    return kind == o.kind && x1 == o.x1 && y1 == o.y1 && x2 == o.x2 && y2 == o.y2 &&
           color == o.color && text == o.text;
  }
};

using DrawPlan = std::vector<DrawOp>;

struct TextExtent {
  double width = 0;  // pixels; a font's widths need not be whole
  double height = 0;
};

// How wide and high a text is in a font: the view's font metrics, a test's fixed ones.
using TextMeasure = std::function<TextExtent(const FontDesc& font, const std::u16string& text)>;

// Plan builders.
inline DrawOp LineOp(int x1, int y1, int x2, int y2, OLE_COLOR c) {
  return {DrawOp::Line, x1, y1, x2, y2, c, {}, {}, nullptr};
}
inline DrawOp TextOp(int x, int y, const std::u16string& text, const FontDesc& font, OLE_COLOR c) {
  return {DrawOp::Text, x, y, 0, 0, c, text, font, nullptr};
}

}  // namespace norrik::forms
