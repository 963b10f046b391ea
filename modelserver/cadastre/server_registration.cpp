/*
 * Writes or removes the server's COM registration and turns the outcome into a process exit
 * status. One routine serves both directions: the same registrar scripts run in the same order
 * with a flag choosing the mode, and the type library follows. Both class scripts point at the
 * AppID key of the first script and at one type library, so those GUIDs must stay in step across
 * the scripts.
 */
#include "modelserver/cadastre/server_registration.h"

#include <string>

#include "modelserver/cadastre/cadastre_typelib.h"

#include "platform/com/messages.h"
#include "platform/com/registrar.h"
#include "platform/win32/text.h"

namespace {

// NoRemove keeps the AppID key, shared with other servers, when unregistering.
constexpr const char kAppIdScript[] = R"(HKCR
{
  NoRemove AppID
  {
    {7749D642-A8BD-11D4-8560-00D0B7834D49} = s 'Cadastre'
    'Cadastre.EXE'
    {
      val AppID = s '{7749D642-A8BD-11D4-8560-00D0B7834D49}'
    }
  }
}
)";

// ForceRemove clears an old class key before rewriting it, so no stale values survive; the CLSID
// parent is shared and stays.
constexpr const char kInstalledProductsScript[] = R"(HKCR
{
  Lumetra.Cadastre.InstalledProductCollection.1 = s 'Lumetra InstalledProductCollection Class'
  {
    CLSID = s '{7749D64E-A8BD-11D4-8560-00D0B7834D49}'
  }
  Lumetra.Cadastre.InstalledProductCollection = s 'Lumetra InstalledProductCollection Class'
  {
    CLSID = s '{7749D64E-A8BD-11D4-8560-00D0B7834D49}'
    CurVer = s 'Lumetra.Cadastre.InstalledProductCollection.1'
  }
  NoRemove CLSID
  {
    ForceRemove {7749D64E-A8BD-11D4-8560-00D0B7834D49} = s 'Lumetra InstalledProductCollection Class'
    {
      val AppID = s '{7749D642-A8BD-11D4-8560-00D0B7834D49}'
      ProgID = s 'Lumetra.Cadastre.InstalledProductCollection.1'
      VersionIndependentProgID = s 'Lumetra.Cadastre.InstalledProductCollection'
      ForceRemove 'Programmable'
      LocalServer32 = s '%MODULE%'
      'TypeLib' = s '{7749D641-A8BD-11D4-8560-00D0B7834D49}'
    }
  }
}
)";

constexpr const char kUnitTypesScript[] = R"(HKCR
{
  Cadastre.UnitTypeCollection.1 = s 'UnitTypeCollection Class'
  {
    CLSID = s '{2EA23FF1-4A79-4899-A29B-9FA8906E5E61}'
  }
  Cadastre.UnitTypeCollection = s 'UnitTypeCollection Class'
  {
    CLSID = s '{2EA23FF1-4A79-4899-A29B-9FA8906E5E61}'
    CurVer = s 'Cadastre.UnitTypeCollection.1'
  }
  NoRemove CLSID
  {
    ForceRemove {2EA23FF1-4A79-4899-A29B-9FA8906E5E61} = s 'UnitTypeCollection Class'
    {
      val AppID = s '{7749D642-A8BD-11D4-8560-00D0B7834D49}'
      ProgID = s 'Cadastre.UnitTypeCollection.1'
      VersionIndependentProgID = s 'Cadastre.UnitTypeCollection'
      ForceRemove 'Programmable'
      LocalServer32 = s '%MODULE%'
      'TypeLib' = s '{7749D641-A8BD-11D4-8560-00D0B7834D49}'
    }
  }
}
)";

}  // namespace

HRESULT UpdateServerRegistry(HMODULE module, bool bRegister) {
  norrik::UpdateRegistryFromScript(module, kAppIdScript, bRegister);
  HRESULT hr = norrik::UpdateRegistryFromScript(module, kInstalledProductsScript, bRegister);
  // Stopping here skips the unit types and the type library; nothing already done is rolled back.
  if (FAILED(hr)) return hr;
  hr = norrik::UpdateRegistryFromScript(module, kUnitTypesScript, bRegister);
  if (FAILED(hr)) return hr;
  // The type library embedded in the program comes last, as the server registers it.
  if (bRegister) return norrik::RegisterCadastreTypeLib(norrik::ModuleFileName(module).c_str());
  return norrik::UnregisterCadastreTypeLib();
}

int RegistrationExitCode(HRESULT hr, bool bRegister, std::FILE* err) {
  // Success codes other than S_OK, such as S_FALSE, also give 0.
  if (SUCCEEDED(hr)) return 0;
  const std::string text = norrik::Utf16ToAnsi(norrik::SystemMessageText(hr));
  // With no system text the separating space is dropped too, so the line ends right after the
  // eight hex digits.
  std::fprintf(err, "Cadastre: %s failed: 0x%08X%s%.*s\n",
               bRegister ? "registration" : "unregistration", static_cast<unsigned>(hr),
               text.empty() ? "" : " ", static_cast<int>(text.size()), text.data());
  std::fflush(err);
  return 1;
}
