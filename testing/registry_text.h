// Reading what registration left in HKEY_CLASSES_ROOT of the current platform root.
#pragma once

#include <string>

namespace norrik::testing {

// The text of value `name` (the default value when null) of HKCR\`path`, or "<missing>" when
// the key or the value does not exist or is not a text (REG_SZ or REG_EXPAND_SZ); what
// norrik::RegReadText reads.
std::u16string ReadRegText(const std::u16string& path, const char16_t* name = nullptr);

// Whether HKCR\`path` exists (norrik::RegKeyExists).
bool RegKeyExists(const std::u16string& path);

}  // namespace norrik::testing
