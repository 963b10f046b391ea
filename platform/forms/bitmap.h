// A picture as the forms' objects keep it: 32-bit ARGB pixels, row by row, top row first.
// Toolkit-free, so that pictures can be drawn, compared and saved without a display.
#pragma once

#include <cstdint>
#include <vector>

namespace norrik::forms {

struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // width * height values 0xAARRGGBB; alpha 0 is transparent

  Bitmap() = default;
  Bitmap(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0) {}
  bool Empty() const { return width <= 0 || height <= 0; }
  // The pixel at (x, y); out-of-range reads give transparent and writes are dropped.
  std::uint32_t At(int x, int y) const {
    return Inside(x, y) ? pixels[static_cast<std::size_t>(y) * width + x] : 0;
  }
  void Set(int x, int y, std::uint32_t argb) {
    if (Inside(x, y)) pixels[static_cast<std::size_t>(y) * width + x] = argb;
  }
  bool operator==(const Bitmap&) const = default;

 private:
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

}  // namespace norrik::forms
