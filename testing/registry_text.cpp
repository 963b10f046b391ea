/*
 * Forwards to the platform's registry readers with the hive fixed, so a failed read becomes a
 * string tests can compare.
 */
#include "testing/registry_text.h"

#include "platform/win32/registry.h"

namespace norrik::testing {

std::u16string ReadRegText(const std::u16string& path, const char16_t* name) {
  return norrik::RegReadText(HKEY_CLASSES_ROOT, path, name).value_or(u"<missing>");
}

bool RegKeyExists(const std::u16string& path) {
  return norrik::RegKeyExists(HKEY_CLASSES_ROOT, path);
}

}  // namespace norrik::testing
