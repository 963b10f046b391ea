/*
 * Turns an OLE colour into opaque ARGB: a set top bit selects a table entry by the low byte,
 * otherwise red and blue swap places.
 */
#include "platform/forms/ole_color.h"

#include <iterator>

namespace norrik::forms {

namespace {
// The classic scheme's system colours, by index (0xRRGGBB).
constexpr std::uint32_t kClassic[] = {
    0xD4D0C8, 0x3A6EA5, 0x0A246A, 0x808080, 0xD4D0C8, 0xFFFFFF, 0x000000, 0x000000,
    0x000000, 0xFFFFFF, 0xD4D0C8, 0xD4D0C8, 0x808080, 0x0A246A, 0xFFFFFF, 0xD4D0C8,
    0x808080, 0x808080, 0x000000, 0xD4D0C8, 0xFFFFFF, 0x404040, 0xD4D0C8, 0x000000,
    0xFFFFE1, 0xB5B5B5, 0x0000FF, 0xA6CAF0, 0xC0C0C0,
};
}  // namespace

std::uint32_t ResolveColor(OLE_COLOR color) {
  std::uint32_t rgb = 0;
  if (color & 0x80000000u) {
    const std::uint32_t index = color & 0xFFu;
    rgb = index < std::size(kClassic) ? kClassic[index] : 0;
  } else {
    // Red sits in the low byte: 0x000000FF becomes 0xFF0000, and bits 24 to 30 are dropped.
    rgb = ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
  }
  return 0xFF000000u | rgb;
}

}  // namespace norrik::forms
