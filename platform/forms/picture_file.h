// Pictures read from files: the icon (.ico) and bitmap (.bmp) formats the platform's products
// ship for their applications. Toolkit-free, so that the shell model can read them without a
// display.
//
// Supported: uncompressed device-independent bitmaps of 1, 4, 8, 24 and 32 bits a pixel (a
// BITMAPINFOHEADER or a larger header), in a bitmap file or as an icon's image with its mask.
// An icon gives the image whose width is nearest to `preferredSize` (the larger and the deeper
// on a tie). Anything else (compressed data, embedded PNG, a truncated or inconsistent file)
// is refused: the reader never reads past the bytes it was given. A picture is kept at the size
// it is drawn: ScaledToFit makes a large one small once, when it is read.
#pragma once

#include <optional>
#include <string_view>

#include "platform/forms/bitmap.h"
#include "platform/win32/wintypes.h"

namespace norrik::forms {

// The largest side of a picture the reader accepts, in pixels.
inline constexpr int kMaxPictureSide = 1024;

// The picture `bytes` hold, or nullopt when they hold no picture the reader supports.
NORRIK_API std::optional<Bitmap> DecodePictureFile(std::string_view bytes, int preferredSize = 32);

// `picture` made to fit a square of `side` pixels (side >= 1): a larger one is scaled down with
// its proportions kept (its longer side becomes `side`, the other at least 1 pixel), each pixel
// the average of the pixels it covers, weighted by their opacity; one that fits is given as it is.
NORRIK_API Bitmap ScaledToFit(const Bitmap& picture, int side);

}  // namespace norrik::forms
