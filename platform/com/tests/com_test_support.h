// Small helpers shared by the COM layer's tests: variants that clear themselves, an apartment
// for the test's thread.
#pragma once

#include <string>

#include "platform/com/combase.h"
#include "platform/com/oleauto.h"
#include "platform/win32/registry.h"

namespace norrik::testing {

inline std::u16string Text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

inline VARIANT I4(LONG v) { VARIANT x; VariantInit(&x); x.vt = VT_I4; x.lVal = v; return x; }
inline VARIANT R8(double v) { VARIANT x; VariantInit(&x); x.vt = VT_R8; x.dblVal = v; return x; }
inline VARIANT Str(const char16_t* s) {
  VARIANT x; VariantInit(&x); x.vt = VT_BSTR; x.bstrVal = SysAllocString(s); return x;
}
inline VARIANT Bytes(std::initializer_list<BYTE> bytes) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_ARRAY | VT_UI1;
  x.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  BYTE* data = nullptr;
  SafeArrayAccessData(x.parray, reinterpret_cast<void**>(&data));
  for (BYTE b : bytes) *data++ = b;
  SafeArrayUnaccessData(x.parray);
  return x;
}

// Writes the default value of HKCR\<path> (creating the key); true on success.
inline bool SetClassesRootDefault(const std::u16string& path, const std::u16string& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  LSTATUS st = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return st == ERROR_SUCCESS;
}

// Joins the multithreaded apartment for the life of the holder.
class ScopedApartment {
 public:
  ScopedApartment() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~ScopedApartment() { CoUninitialize(); }
  ScopedApartment(const ScopedApartment&) = delete;
  ScopedApartment& operator=(const ScopedApartment&) = delete;
};

}  // namespace norrik::testing
