// Registering an in-process server as its DllRegisterServer and DllUnregisterServer do: its
// registry script and its type library, as one step each way.
#pragma once

#include "platform/com/registrar.h"
#include "platform/com/typeinfo.h"

namespace norrik {

// Runs `script` for `module` (UpdateRegistryFromScript, %MODULE% its path), then registers `lib`
// with the module's path. The first failure's result; S_OK.
NORRIK_API HRESULT RegisterInprocServer(HMODULE module, const char* script, const TypeLibDesc& lib);

// Unregisters `lib`, then runs `script` in unregister mode, whatever the first step gave. The
// script's failure, else the type library's result.
NORRIK_API HRESULT UnregisterInprocServer(HMODULE module, const char* script, const TypeLibDesc& lib);

}  // namespace norrik
