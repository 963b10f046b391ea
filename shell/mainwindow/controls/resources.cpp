#include "shell/mainwindow/controls/resources.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

// ---- the fixed utilities' icons, 32 x 32 ----

// A small pen over a 32 x 32 picture: shapes in one colour each.
struct Canvas {
  Bitmap b{32, 32};
  void Rect(int x0, int y0, int x1, int y1, std::uint32_t c) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) b.Set(x, y, c);
  }
  // The ring between radii `inner` and `outer` round (cx, cy); inner 0 gives a disc.
  void Ring(double cx, double cy, double inner, double outer, std::uint32_t c) {
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const double d = std::hypot(x - cx, y - cy);
        if (d >= inner && d <= outer) b.Set(x, y, c);
      }
  }
  void Line(int x0, int y0, int x1, int y1, std::uint32_t c) {
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= steps; ++i) {
      const double t = steps ? static_cast<double>(i) / steps : 0;
      const int x = static_cast<int>(std::lround(x0 + t * (x1 - x0)));
      const int y = static_cast<int>(std::lround(y0 + t * (y1 - y0)));
      Rect(x, y, x + 1, y + 1, c);
    }
  }
};

constexpr std::uint32_t kInk = 0xFF303030;
constexpr std::uint32_t kSteel = 0xFF6A7F99;
constexpr std::uint32_t kPaper = 0xFFF4F4F0;
constexpr std::uint32_t kAccent = 0xFF2858C8;
constexpr std::uint32_t kWarm = 0xFFE0A020;
constexpr std::uint32_t kGood = 0xFF2E9E3E;

// Whether `id` is one of the fixed utilities' string ids with an icon of its own.
bool IsUtilityIcon(LONG id) {
  switch (id) {
    case 6001: case 6002: case 6004: case 6005: case 6006: case 6007: case 6008:
    case 6010: case 6011: case 6015: case 6017:
      return true;
    default:
      return false;
  }
}

Bitmap UtilityIcon(LONG id) {
  Canvas c;
  switch (id) {
    case 6001:  // Settings: a gear
      for (int k = 0; k < 8; ++k) {
        const double a = k * 3.14159265 / 4;
        const int x = static_cast<int>(std::lround(15.5 + 12 * std::cos(a)));
        const int y = static_cast<int>(std::lround(15.5 + 12 * std::sin(a)));
        c.Rect(x - 2, y - 2, x + 2, y + 2, kSteel);
      }
      c.Ring(15.5, 15.5, 0, 10.5, kSteel);
      c.Ring(15.5, 15.5, 0, 4.5, kWhite);
      break;
    case 6002:  // Passwords: a padlock
      c.Ring(15.5, 12, 5.5, 8.5, kSteel);
      c.Rect(0, 13, 31, 31, 0);
      c.Rect(5, 13, 26, 29, kWarm);
      c.Rect(14, 18, 17, 24, kInk);
      break;
    case 6008:  // Printers: a printer with its sheet
      c.Rect(9, 3, 22, 12, kPaper);
      c.Rect(3, 12, 28, 24, kSteel);
      c.Rect(9, 20, 22, 29, kPaper);
      c.Rect(24, 15, 25, 16, kGood);
      break;
    case 6004:  // Windows Explorer: a folder
      c.Rect(3, 7, 13, 10, kWarm);
      c.Rect(3, 10, 28, 26, kWarm);
      c.Rect(3, 13, 28, 14, 0xFFC08010);
      break;
    case 6005:  // Disk Defragmenter: blocks put in order
      for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
          c.Rect(4 + col * 6, 4 + row * 6, 8 + col * 6, 8 + row * 6, row * 4 + col < 10 ? kAccent : kPaper);
      c.Rect(4, 28, 27, 29, kInk);
      break;
    case 6007:  // Disk Cleanup: a disk and a broom
      c.Ring(13, 18, 0, 10.5, kSteel);
      c.Ring(13, 18, 0, 2.5, kPaper);
      c.Line(18, 4, 28, 26, 0xFF8B5A2B);
      c.Rect(24, 24, 30, 29, kWarm);
      break;
    case 6006:  // System Monitor: a screen with a trace
      c.Rect(2, 4, 29, 24, kInk);
      c.Rect(4, 6, 27, 22, 0xFF0F2F1F);
      c.Line(5, 17, 10, 17, kGood), c.Line(10, 17, 13, 8, kGood), c.Line(13, 8, 17, 20, kGood);
      c.Line(17, 20, 20, 13, kGood), c.Line(20, 13, 25, 13, kGood);
      c.Rect(12, 25, 19, 28, kSteel);
      break;
    case 6010:  // Connect: two plugs meeting
      c.Rect(2, 13, 11, 18, kSteel), c.Rect(11, 10, 14, 21, kAccent);
      c.Rect(20, 13, 29, 18, kSteel), c.Rect(17, 10, 20, 21, kAccent);
      c.Rect(14, 12, 17, 13, kInk), c.Rect(14, 18, 17, 19, kInk);
      break;
    case 6011:  // Touchscreen Calibration: a cross-hair
      c.Ring(15.5, 15.5, 9, 11, 0xFFC82828);
      c.Rect(15, 2, 16, 29, kInk);
      c.Rect(2, 15, 29, 16, kInk);
      break;
    case 6015:  // Instrument Control Configuration: three sliders
      for (int k = 0; k < 3; ++k) {
        c.Rect(7 + k * 8, 4, 8 + k * 8, 27, kInk);
        const int y = k == 1 ? 8 : (k == 0 ? 18 : 13);
        c.Rect(4 + k * 8, y, 11 + k * 8, y + 4, kAccent);
      }
      break;
    case 6017:  // Instrument Control Monitoring: a console with lines of text
      c.Rect(2, 4, 29, 27, kInk);
      c.Rect(4, 8, 27, 25, kPaper);
      c.Rect(4, 5, 27, 6, kAccent);
      for (int k = 0; k < 4; ++k) c.Rect(6, 10 + k * 4, 14 + (k * 5) % 11, 11 + k * 4, kInk);
      break;
  }
  return c.b;
}

}  // namespace

bool ResPictureExists(LONG id) {
  return (id >= 5000 && id <= 5006 && id != 5004) || (id >= 10000 && id <= 10006) || IsUtilityIcon(id);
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
  if (IsUtilityIcon(id)) return UtilityIcon(id);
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
