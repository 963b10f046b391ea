/*
 * Decodes a bitmap or icon held in memory into 32-bit ARGB pixels, and shrinks a picture by
 * averaging. DecodePictureFile picks the format from the first bytes; both paths end in DecodeDib,
 * the icon path after it has chosen one directory entry and narrowed the reader to that entry's
 * bytes. Reader's number reads don't check bounds, so a range must pass Has before it is read. A
 * failure gives nullopt and no partial picture.
 */
#include "platform/forms/picture_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace norrik::forms {
namespace {

// Little-endian reads that refuse to go past the end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : m_bytes(bytes) {}
  bool Has(std::size_t offset, std::size_t count) const {
    // Subtracting, rather than adding offset and count, keeps a huge count from wrapping round and
    // passing; the first test keeps the difference from going below zero.
    return offset <= m_bytes.size() && count <= m_bytes.size() - offset;
  }
  std::uint32_t U8(std::size_t at) const { return static_cast<unsigned char>(m_bytes[at]); }
  std::uint32_t U16(std::size_t at) const { return U8(at) | U8(at + 1) << 8; }
  std::uint32_t U32(std::size_t at) const { return U16(at) | U16(at + 2) << 16; }
  std::string_view Bytes() const { return m_bytes; }

 private:
  std::string_view m_bytes;
};

constexpr std::uint32_t kBiRgb = 0;

// Bytes in one stored row of `width` pixels of `bits` each: rows are padded to four bytes.
std::size_t RowBytes(std::size_t width, std::size_t bits) { return (width * bits + 31) / 32 * 4; }

// The device-independent bitmap at `at`. In an icon (`icon`) the header's height counts the
// image and its AND mask, and the mask (1 bit a pixel, set: transparent) follows the image.
std::optional<Bitmap> DecodeDib(const Reader& r, std::size_t at, bool icon, std::size_t pixelsAt = 0) {
  if (!r.Has(at, 40)) return std::nullopt;
  const std::uint32_t headerSize = r.U32(at);
  if (headerSize < 40 || !r.Has(at, headerSize)) return std::nullopt;
  const auto width = static_cast<std::int32_t>(r.U32(at + 4));
  auto height = static_cast<std::int32_t>(r.U32(at + 8));
  const std::uint32_t planes = r.U16(at + 12);
  const std::uint32_t bits = r.U16(at + 14);
  const std::uint32_t compression = r.U32(at + 16);
  std::uint32_t colours = r.U32(at + 32);
  if (planes != 1 || compression != kBiRgb) return std::nullopt;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return std::nullopt;
  bool topDown = false;
  if (icon) {
    // A 32 by 32 icon stores 64 here, so an odd height can't be halved into image and mask.
    if (height <= 0 || height % 2 != 0) return std::nullopt;
    height /= 2;
  } else if (height < 0) {
    // INT32_MIN has no positive counterpart; negating it would overflow.
    if (height == INT32_MIN) return std::nullopt;
    height = -height;
    topDown = true;
  }
  if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) return std::nullopt;
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);

  std::vector<std::uint32_t> palette;
  std::size_t next = at + headerSize;
  if (bits <= 8) {
    const std::uint32_t most = 1u << bits;
    // Zero means a full palette: 2, 16 or 256 entries for 1, 4 or 8 bits.
    if (colours == 0) colours = most;
    if (colours > most) return std::nullopt;
    if (!r.Has(next, std::size_t{colours} * 4)) return std::nullopt;
    for (std::uint32_t i = 0; i < colours; ++i, next += 4)
      palette.push_back(0xFF000000u | r.U8(next + 2) << 16 | r.U8(next + 1) << 8 | r.U8(next));
  }
  // A bitmap file states where its pixels start, which may be beyond the end of the palette.
  if (pixelsAt != 0) next = pixelsAt;
  const std::size_t row = RowBytes(w, bits);
  if (!r.Has(next, row * h)) return std::nullopt;
  const std::size_t maskAt = next + row * h;
  const std::size_t maskRow = RowBytes(w, 1);
  const bool hasMask = icon && r.Has(maskAt, maskRow * h);
  // Below 32 bits the mask is the only source of transparency; a 32-bit icon can do without it
  // because it may carry alpha.
  if (icon && bits < 32 && !hasMask) return std::nullopt;

  Bitmap out(width, height);
  bool anyAlpha = false;
  for (std::size_t y = 0; y < h; ++y) {
    // Rows are stored bottom first unless the height was negative, so output row 0 then comes from
    // stored row h - 1.
    const std::size_t src = next + (topDown ? y : h - 1 - y) * row;
    for (std::size_t x = 0; x < w; ++x) {
      std::uint32_t argb = 0;
      if (bits == 32) {
        const std::size_t p = src + x * 4;
        argb = r.U8(p + 3) << 24 | r.U8(p + 2) << 16 | r.U8(p + 1) << 8 | r.U8(p);
        anyAlpha = anyAlpha || (argb >> 24) != 0;
      } else if (bits == 24) {
        const std::size_t p = src + x * 3;
        argb = 0xFF000000u | r.U8(p + 2) << 16 | r.U8(p + 1) << 8 | r.U8(p);
      } else {
        const std::size_t bit = x * bits;
        // The leftmost pixel is in the highest bits. At 4 bits, x = 3 starts at bit 12: byte 1,
        // shifted by 8 - 4 - 4 = 0, gives its low half.
        const std::uint32_t index = r.U8(src + bit / 8) >> (8 - bits - bit % 8) & ((1u << bits) - 1);
        // A palette shorter than the full range leaves some indexes without a colour; one such
        // pixel refuses the picture.
        if (index >= palette.size()) return std::nullopt;
        argb = palette[index];
      }
      out.Set(static_cast<int>(x), static_cast<int>(y), argb);
    }
  }
  // A 32-bit image whose alpha is all zero is an old-style one: opaque, or shaped by its mask.
  if (bits == 32 && !anyAlpha)
    for (std::uint32_t& p : out.pixels) p |= 0xFF000000u;
  // This must follow the step that makes pixels opaque, which would otherwise turn the cleared
  // pixels black.
  if (hasMask && (bits < 32 || !anyAlpha)) {
    for (std::size_t y = 0; y < h; ++y) {
      const std::size_t src = maskAt + (h - 1 - y) * maskRow;
      for (std::size_t x = 0; x < w; ++x)
        if (r.U8(src + x / 8) >> (7 - x % 8) & 1) out.Set(static_cast<int>(x), static_cast<int>(y), 0);
    }
  }
  return out;
}

std::optional<Bitmap> DecodeIcon(const Reader& r, int preferredSize) {
  const std::uint32_t count = r.U16(4);
  if (count == 0 || !r.Has(6, std::size_t{count} * 16)) return std::nullopt;
  // The image nearest the size wanted; on a tie the larger, then the deeper.
  std::optional<std::size_t> best;
  long bestKey[3] = {};
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t e = 6 + std::size_t{i} * 16;
    const long side = r.U8(e) == 0 ? 256 : static_cast<long>(r.U8(e));
    // The distance is negated so that larger is better in all three places. With 32 wanted, sides
    // 16 and 48 both give -16, and 48 wins.
    const long key[3] = {-std::labs(side - preferredSize), side, static_cast<long>(r.U16(e + 6))};
    if (!best || key[0] > bestKey[0] || (key[0] == bestKey[0] && (key[1] > bestKey[1] ||
                                                                   (key[1] == bestKey[1] && key[2] > bestKey[2])))) {
      best = e;
      std::copy(key, key + 3, bestKey);
    }
  }
  const std::uint32_t size = r.U32(*best + 8);
  const std::uint32_t offset = r.U32(*best + 12);
  if (!r.Has(offset, size)) return std::nullopt;
  // Only this image's bytes: its data may not reach into another's.
  const Reader image(r.Bytes().substr(offset, size));
  return DecodeDib(image, 0, true);
}

std::optional<Bitmap> DecodeBitmapFile(const Reader& r) {
  if (!r.Has(0, 14)) return std::nullopt;
  const std::uint32_t pixelsAt = r.U32(10);
  // Pixels can't start before the file header and the smallest info header end. The zero count
  // checks the offset alone; DecodeDib checks the pixels' full range.
  if (pixelsAt < 14 + 40 || !r.Has(pixelsAt, 0)) return std::nullopt;
  return DecodeDib(r, 14, false, pixelsAt);
}

}  // namespace

Bitmap ScaledToFit(const Bitmap& picture, int side) {
  if (side < 1 || picture.Empty() || (picture.width <= side && picture.height <= side)) return picture;
  const std::int64_t w = picture.width, h = picture.height;
  const std::int64_t longer = std::max(w, h);
  // Adding half the longer side rounds to the nearest: 100 by 30 into 32 gives a height of (960 +
  // 50) / 100 = 10.
  const int outW = static_cast<int>(std::max<std::int64_t>(1, (w * side + longer / 2) / longer));
  const int outH = static_cast<int>(std::max<std::int64_t>(1, (h * side + longer / 2) / longer));
  Bitmap out(outW, outH);
  // Each source pixel falls in exactly one target pixel: the sums take one pass over the source.
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(outW) * outH * 5, 0);
  for (std::int64_t y = 0; y < h; ++y) {
    // The target is no larger than the source, so each target row and column gets at least one
    // source pixel and the count divided by below is never zero.
    const std::size_t row = static_cast<std::size_t>(y * outH / h) * outW;
    for (std::int64_t x = 0; x < w; ++x) {
      const std::uint32_t argb = picture.pixels[static_cast<std::size_t>(y * w + x)];
      const std::uint64_t a = argb >> 24;
      std::uint64_t* s = &sums[(row + static_cast<std::size_t>(x * outW / w)) * 5];
      // The five slots are count, alpha sum and the alpha-weighted red, green and blue. One opaque
      // red and one transparent pixel thus average to half-opaque pure red, not to a darker red.
      s[0] += 1;
      s[1] += a;
      s[2] += a * (argb >> 16 & 0xFF);
      s[3] += a * (argb >> 8 & 0xFF);
      s[4] += a * (argb & 0xFF);
    }
  }
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    const std::uint64_t* s = &sums[i * 5];
    if (s[1] == 0) continue;  // wholly transparent
    const auto channel = [&](std::uint64_t weighted) { return static_cast<std::uint32_t>((weighted + s[1] / 2) / s[1]); };
    const auto alpha = static_cast<std::uint32_t>((s[1] + s[0] / 2) / s[0]);
    out.pixels[i] = alpha << 24 | channel(s[2]) << 16 | channel(s[3]) << 8 | channel(s[4]);
  }
  return out;
}

std::optional<Bitmap> DecodePictureFile(std::string_view bytes, int preferredSize) {
  const Reader r(bytes);
  if (r.Has(0, 2) && bytes[0] == 'B' && bytes[1] == 'M') return DecodeBitmapFile(r);
  // The six bytes checked here also cover the image count that DecodeIcon reads first.
  if (r.Has(0, 6) && r.U16(0) == 0 && r.U16(2) == 1) return DecodeIcon(r, preferredSize);
  return std::nullopt;
}

}  // namespace norrik::forms
