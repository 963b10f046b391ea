// Registration of the model server: the AppID script (100) and the two class scripts (101 for
// the installed products, 127 for the unit types), run through the registrar into the registry
// of the platform root with %MODULE% = the full path of the running program.
#pragma once

#include <cstdio>

#include "modelserver/cadastre/model_interfaces.h"
#include "platform/com/types.h"

inline constexpr GUID APPID_Cadastre = MakeGuid("{7749D642-A8BD-11D4-8560-00D0B7834D49}");
inline constexpr CLSID CLSID_CadastreInstalledProducts =
    MakeGuid("{7749D64E-A8BD-11D4-8560-00D0B7834D49}");
inline constexpr CLSID CLSID_CadastreUnitTypes = MakeGuid("{2EA23FF1-4A79-4899-A29B-9FA8906E5E61}");

// Runs script 100 (its result ignored), then 101 and 127, in register or unregister mode, with
// %MODULE% = `module`'s full path, then registers or removes the type library CadastreLib 1.5.
// Returns the first failure of the class scripts or of the type library, else S_OK.
HRESULT UpdateServerRegistry(HMODULE module, bool bRegister);

// The process exit code for a registration (`bRegister`) or unregistration that gave `hr`: 0 when
// it succeeded; else 1, after writing "Cadastre: registration failed: 0x%08X <text>" (or
// "unregistration failed") with the system's text of `hr` as one line to `err`. An exit status
// keeps only 8 bits, so the HRESULT itself is never the exit code: a failure whose low byte is 0
// would read as success.
int RegistrationExitCode(HRESULT hr, bool bRegister, std::FILE* err);
