#include "testing/registry_text.h"

#include "platform/win32/registry.h"

namespace norrik::testing {

std::u16string ReadRegText(const std::u16string& path, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<missing>";
  char16_t buffer[512] = {};
  DWORD type = 0;
  DWORD size = sizeof buffer - sizeof(char16_t);
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  const bool text = type == REG_SZ || type == REG_EXPAND_SZ;
  return status == ERROR_SUCCESS && text ? std::u16string(buffer) : u"<missing>";
}

bool RegKeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace norrik::testing
