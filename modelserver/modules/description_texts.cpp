/*
 * Converts the number texts of module descriptions without ever reporting an error: text that does
 * not fit yields 0 or the part read so far. Two small scanners do the work, one that clamps to the
 * 32-bit range and one that wraps modulo 2^32, and the public functions choose between them or,
 * for hexadecimal, loop on their own. Results meant for 16 bits all pass through Low16.
 */
#include "modelserver/modules/description_texts.h"

#include <climits>

namespace {

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Gives up to 15 whatever the base, so a caller with a smaller base must refuse larger digits
// itself.
int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

std::size_t SkipBlanks(std::u16string_view text, std::size_t i) {
  while (i < text.size() && IsBlank(text[i])) ++i;
  return i;
}

// The text from `i` as the C library's text-to-long conversion reads it in `base` (2 or 10),
// clamped to the 32-bit range.
LONG ReadLong(std::u16string_view text, std::size_t i, int base) {
  i = SkipBlanks(text, i);
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  // The negative side reaches one further, to 2147483648. INT32_MIN is widened first because its
  // negation does not fit in 32 bits.
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT32_MIN) : INT32_MAX;
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i]);
    if (digit < 0 || digit >= base) break;
    // Growth stops once the limit is passed, so the 64-bit value cannot overflow however long the
    // text is. For 99999999999 it stops at 9999999999 and is then clamped to 2147483647.
    if (magnitude <= limit) magnitude = magnitude * base + digit;
  }
  if (magnitude > limit) magnitude = limit;
  return static_cast<LONG>(negative ? -magnitude : magnitude);
}

SHORT Low16(std::uint32_t value) { return static_cast<SHORT>(static_cast<std::uint16_t>(value)); }

// One "%u" field from `i`: blanks, an optional sign, decimal digits (modulo 2^32). Sets `read`
// when a digit was found and leaves `i` after the number.
std::uint32_t ScanUnsigned(std::u16string_view text, std::size_t& i, bool& read) {
  // Works on a copy of the position, so i stays put when no digit follows.
  std::size_t p = SkipBlanks(text, i);
  bool negative = false;
  if (p < text.size() && (text[p] == u'+' || text[p] == u'-')) negative = text[p++] == u'-';
  std::uint32_t value = 0;
  read = false;
  for (; p < text.size() && text[p] >= u'0' && text[p] <= u'9'; ++p) {
    value = value * 10u + static_cast<std::uint32_t>(text[p] - u'0');
    read = true;
  }
  if (!read) return 0;
  i = p;
  return negative ? 0u - value : value;
}

}  // namespace

LONG HexTextToLong(std::u16string_view text) {
  std::size_t i = SkipBlanks(text, 0);
  if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) i += 2;
  // Each digit shifts the earlier ones up by four bits: "4201" becomes 0x4201, which is 16897.
  std::uint32_t value = 0;
  for (; i < text.size() && DigitValue(text[i]) >= 0; ++i)
    value = (value << 4) | static_cast<std::uint32_t>(DigitValue(text[i]));
  return static_cast<LONG>(value);
}

EepromBitRange ScanBitRange(std::u16string_view text) {
  std::size_t i = 0;
  bool read = false;
  const SHORT first = Low16(ScanUnsigned(text, i, read));
  SHORT second = 0;
  // The hyphen must follow the first number directly. "5 -7" stops at the blank and gives 0-5.
  if (read && i < text.size() && text[i] == u'-') {
    ++i;
    second = Low16(ScanUnsigned(text, i, read));
  }
  // The bounds are compared after the cut to 16 signed bits: "7-4" gives 4-7, but "0-65535" gives
  // -1 to 0.
  return first <= second ? EepromBitRange{first, second} : EepromBitRange{second, first};
}

SHORT ValueOfNodeName(std::u16string_view name) {
  // Only a capital B selects base 2: "B0010" gives 2, while "b0010" is read as decimal and gives
  // 0.
  if (!name.empty() && name[0] == u'B') return Low16(static_cast<std::uint32_t>(ReadLong(name, 1, 2)));
  return Low16(static_cast<std::uint32_t>(ReadLong(name, 0, 10)));
}
