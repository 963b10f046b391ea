#include "selector/tree_pictures.h"

#include <cmath>
#include <cstdint>

#include "selector/branchpicker.h"

namespace branchpicker {

namespace {

using norrik::forms::Bitmap;

constexpr int kSize = 24;
constexpr double kCentre = kSize / 2.0;

// Colours of the 16-colour palette, opaque.
constexpr std::uint32_t kBlack = 0xFF000000, kGray = 0xFF808080, kWhite = 0xFFFFFFFF;
// The group pictures' muted tints: light fills with darker outlines of the same hue.
constexpr std::uint32_t kDarkGray = 0xFF5A5A5A, kStone = 0xFFD8D4CC, kStoneEdge = 0xFF7A756C,
                        kSlate = 0xFFCAD3DE, kSlateEdge = 0xFF5F6B7A, kSage = 0xFFCFDACB,
                        kSageEdge = 0xFF66745F, kClay = 0xFFE2CFCA, kClayEdge = 0xFF80665E;

double Distance(int x, int y, double cx, double cy) {
  return std::hypot(x + 0.5 - cx, y + 0.5 - cy);
}

// A disc of radius r with a rim of the given colour, around the picture's centre.
void Disc(Bitmap& b, double r, std::uint32_t fill, std::uint32_t rim) {
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const double d = Distance(x, y, kCentre, kCentre);
      if (d <= r) b.Set(x, y, d > r - 1.2 ? rim : fill);
    }
}

// A small closed folder, 16 pixels wide, in a muted tint with a darker outline: the group
// nodes stay quiet beside the check and option pictures the user acts on.
Bitmap Folder(std::uint32_t fill, std::uint32_t outline) {
  Bitmap b(kSize, kSize);
  constexpr int left = 4, right = 19, tabRight = 10, tabTop = 6, top = 8, bottom = 17;
  for (int y = tabTop; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) {
      const bool inTab = y < top && x <= tabRight;
      if (y < top && !inTab) continue;
      const bool edge = x == left || x == right || y == bottom || y == tabTop || (y == top && x >= tabRight) ||
                        (inTab && x == tabRight);
      b.Set(x, y, edge ? outline : fill);
    }
  return b;
}

// A small grey chevron pointing down: a group that is open.
Bitmap Chevron() {
  Bitmap b(kSize, kSize);
  for (int i = 0; i < 5; ++i)
    for (int thick = 0; thick < 2; ++thick) {
      b.Set(7 + i, 9 + i + thick, kDarkGray);
      b.Set(16 - i, 9 + i + thick, kDarkGray);
    }
  return b;
}

// A white square with a grey frame, optionally crossed.
Bitmap Square(bool crossed) {
  Bitmap b(kSize, kSize);
  constexpr int low = 5, high = 18;
  for (int y = low; y <= high; ++y)
    for (int x = low; x <= high; ++x)
      b.Set(x, y, x == low || x == high || y == low || y == high ? kGray : kWhite);
  if (crossed)
    for (int i = low + 3; i <= high - 3; ++i) {
      b.Set(i, i, kBlack);
      b.Set(i, low + high - i, kBlack);
    }
  return b;
}

// A white circle with a grey rim, optionally with a black dot.
Bitmap Circle(bool dotted) {
  Bitmap b(kSize, kSize);
  Disc(b, 7.5, kWhite, kGray);
  if (dotted) Disc(b, 3.2, kBlack, kBlack);
  return b;
}

}  // namespace

Bitmap DrawTreePicture(std::u16string_view key) {
  if (key == u"Theme1") return Folder(kStone, kStoneEdge);
  if (key == u"Theme2") return Folder(kSlate, kSlateEdge);
  if (key == u"Theme3") return Folder(kSage, kSageEdge);
  if (key == u"Theme4") return Folder(kClay, kClayEdge);
  if (key == u"Node") return Chevron();
  if (key == u"CheckFalse") return Square(false);
  if (key == u"CheckTrue") return Square(true);
  if (key == u"OptionFalse") return Circle(false);
  if (key == u"OptionTrue") return Circle(true);
  return Bitmap();
}

HRESULT FillTreeImages(norrik::forms::ImageList& list) {
  for (const char16_t* key : kTreeImageKeys) {
    const HRESULT hr = list.Add(key, DrawTreePicture(key));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace branchpicker
