// Conversions between the texts the layer meets: UTF-16 (the platform's), UTF-8 (Linux file
// names and our files) and Windows-1252 (the "ANSI" code page).
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/wintypes.h"

namespace norrik {

// Invalid sequences become U+FFFD.
NORRIK_API std::string Utf16ToUtf8(std::u16string_view s);
NORRIK_API std::u16string Utf8ToUtf16(std::string_view s);
// Utf8ToUtf16 of `s` appended to `out`, for a caller that gathers many texts in one buffer.
NORRIK_API void AppendUtf8AsUtf16(std::u16string& out, std::string_view s);
// Characters Windows-1252 cannot hold become '?'. The five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 controls of the same value, both ways.
NORRIK_API std::string Utf16ToAnsi(std::u16string_view s);
NORRIK_API std::u16string AnsiToUtf16(std::string_view s);
// Length of a NUL-terminated UTF-16 text (0 for null).
NORRIK_API std::size_t WideLength(const char16_t* s);
// Case-insensitive comparison of UTF-16 texts (ASCII and Latin-1 letters fold).
NORRIK_API int CompareNoCase(std::u16string_view a, std::u16string_view b);
NORRIK_API bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

// The C library's wcstol on UTF-16 text, with 32-bit results: skips leading white space, takes
// an optional sign, then digits of `base` (10, 16 with an optional "0x", or 0: "0x" gives 16, a
// leading 0 gives 8, else 10). A value beyond the range gives LONG_MIN or LONG_MAX and sets
// *overflow. *end receives the index after the last digit, or 0 when there was no digit (the
// value is then 0). Any other base gives 0 with *end 0.
NORRIK_API LONG WcsToLong(std::u16string_view s, std::size_t* end = nullptr, int base = 10,
                          bool* overflow = nullptr);
// The same on a NUL-terminated text; a null text gives 0.
NORRIK_API LONG WcsToLong(const char16_t* s, int base = 10);

}  // namespace norrik
