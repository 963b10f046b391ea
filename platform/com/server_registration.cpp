#include "platform/com/server_registration.h"

#include <string>

namespace norrik {

HRESULT RegisterInprocServer(HMODULE module, const char* script, const TypeLibDesc& lib) {
  const HRESULT hr = UpdateRegistryFromScript(module, script, true);
  if (FAILED(hr)) return hr;
  const std::u16string path = ModuleFileName(module);
  return RegisterTypeLib(lib, path.c_str());
}

HRESULT UnregisterInprocServer(HMODULE module, const char* script, const TypeLibDesc& lib) {
  const HRESULT libResult = UnRegisterTypeLib(lib);
  const HRESULT hr = UpdateRegistryFromScript(module, script, false);
  return FAILED(hr) ? hr : libResult;
}

}  // namespace norrik
