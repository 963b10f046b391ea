#include "shell/mainwindow/controls/resources.h"

#include <cmath>
#include <string>

#include "platform/com/comdef.h"
#include "platform/forms/forms_errors.h"
#include "platform/win32/text.h"

namespace {

using norrik::forms::Bitmap;

constexpr std::uint32_t kBorder = 0xFF404040;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;

// A 16 x 16 state icon: a round badge in `fill` with a white `glyph`.
Bitmap StateIcon(std::uint32_t fill, char glyph) {
  Bitmap b(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const double d = std::hypot(x - 7.5, y - 7.5);
      if (d <= 7.5) b.Set(x, y, d > 6.6 ? kBorder : fill);
    }
  auto dot = [&](int x, int y) { b.Set(x, y, kWhite); };
  for (int i = 0; i < 8; ++i) {
    switch (glyph) {
      case 'v':  // a tick
        if (i < 3) dot(4 + i, 8 + i), dot(4 + i, 7 + i);
        else dot(4 + i, 13 - i), dot(4 + i, 12 - i);
        break;
      case 'x':
        dot(4 + i, 4 + i), dot(11 - i, 4 + i);
        break;
      case '>':  // a play triangle
        for (int y = 4 + i / 2; y <= 11 - i / 2; ++y) dot(5 + i, y);
        break;
      case '?':
        if (i < 5) dot(5 + i, 4);
        if (i < 3) dot(10, 5 + i);
        if (i < 2) dot(8, 8 + i);
        dot(8, 12);
        break;
      case '-':
        dot(4 + i, 7), dot(4 + i, 8);
        break;
      case 'o':
        break;
    }
  }
  return b;
}

// A theme logo: the maker's mark on the side panel, 110 x 35.
Bitmap Logo(LONG theme) {
  static constexpr std::uint32_t kInk[] = {0xFF1F3F8F, 0xFF1F5F66, 0xFF1F6622, 0xFF4F2F7F,
                                           0xFF7F3F0F, 0xFF7F1F1F, 0xFF5F5A2A};
  const std::uint32_t ink = kInk[(theme % 7 + 7) % 7];
  Bitmap b(110, 35);
  // A wave under a bar: a plain mark that reads at any size.
  for (int x = 4; x < 106; ++x) {
    const int y = 17 + static_cast<int>(std::lround(8 * std::sin((x - 4) / 102.0 * 2 * 3.14159265)));
    for (int t = -1; t <= 1; ++t) b.Set(x, y + t, ink);
    b.Set(x, 31, ink), b.Set(x, 32, ink);
  }
  return b;
}

}  // namespace

bool ResPictureExists(LONG id) {
  return (id >= 5000 && id <= 5006 && id != 5004) || (id >= 10000 && id <= 10006);
}

Bitmap LoadResPicture(LONG id) {
  switch (id) {
    case 5000: return StateIcon(0xFF2E9E3E, 'v');  // Ready
    case 5001: return StateIcon(0xFFC82828, 'x');  // Not in working order
    case 5002: return StateIcon(0xFF8C8C8C, '?');  // Unknown
    case 5003: return StateIcon(0xFF2858C8, '>');  // Running
    case 5005: return StateIcon(0xFFD4D0C8, 'o');  // Empty
    case 5006: return StateIcon(0xFFB0B0B0, '-');  // Undefined
    default: break;
  }
  if (id >= 10000 && id <= 10006) return Logo(id - 10000);
  const std::u16string text =
      u"Resource with identifier '" + norrik::Utf8ToUtf16(std::to_string(id)) + u"' not found";
  norrik::ThrowComError(norrik::forms::FormsError(326), GUID_NULL, u"Wrenchbay6", text);
}

std::u16string LoadResString(LONG id) {
  static const char16_t* const kStates[] = {u"Ready",   u"Not in working order. Please contact Lumetra.",
                                            u"Unknown", u"Running", u"Locked", u"Empty", u"Undefined"};
  static const char16_t* const kThemes[] = {u"Blue", u"Teal", u"Green", u"Magenta", u"Orange", u"Red", u"Ocher"};
  if (id >= 5000 && id <= 5006) return kStates[id - 5000];
  if (id >= 2000 && id <= 2006) return kThemes[id - 2000];
  return {};
}
