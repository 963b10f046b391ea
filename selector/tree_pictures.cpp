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
constexpr std::uint32_t kBlack = 0xFF000000, kMaroon = 0xFF800000, kGreen = 0xFF008000,
                        kOlive = 0xFF808000, kNavy = 0xFF000080, kPurple = 0xFF800080,
                        kGray = 0xFF808080, kRed = 0xFFFF0000, kLime = 0xFF00FF00,
                        kYellow = 0xFFFFFF00, kBlue = 0xFF0000FF, kFuchsia = 0xFFFF00FF,
                        kWhite = 0xFFFFFFFF;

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

// A shaded ball: a disc with a darker rim and a light spot towards the upper left.
Bitmap Ball(std::uint32_t colour, std::uint32_t dark) {
  Bitmap b(kSize, kSize);
  Disc(b, 9.5, colour, dark);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      if (Distance(x, y, kCentre - 3.5, kCentre - 3.5) <= 2.2) b.Set(x, y, kWhite);
  return b;
}

// A triangle pointing down, between rows 6 and 18.
Bitmap Triangle() {
  Bitmap b(kSize, kSize);
  constexpr int top = 6, bottom = 18;
  for (int y = top; y <= bottom; ++y) {
    const double half = 9.0 * (bottom - y) / (bottom - top);
    for (int x = 0; x < kSize; ++x) {
      const double dx = std::fabs(x + 0.5 - kCentre);
      if (dx > half + 0.5) continue;
      const bool edge = y == top || dx > half - 1.0;
      b.Set(x, y, edge ? kOlive : kYellow);
    }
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
  if (key == u"Theme1") return Ball(kFuchsia, kPurple);
  if (key == u"Theme2") return Ball(kBlue, kNavy);
  if (key == u"Theme3") return Ball(kLime, kGreen);
  if (key == u"Theme4") return Ball(kRed, kMaroon);
  if (key == u"Node") return Triangle();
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
