// One-way password hashes: salted yescrypt at the library's default cost, as crypt(3) text.
#pragma once

#include <string>

#include "platform/win32/wintypes.h"

namespace Hullplan {

// The hash of `password` with a fresh random salt; an empty password gives the empty text.
// Throws `_com_error` (E_FAIL) when no salt or hash can be made.
NORRIK_API std::u16string HashPassword(const std::u16string& password);

// Whether `password` hashes to `hash` (the comparison takes the same time wherever the texts
// differ). An empty hash or password never matches; nor does a hash crypt(3) cannot read.
NORRIK_API bool PasswordMatches(const std::u16string& password, const std::u16string& hash);

}  // namespace Hullplan
