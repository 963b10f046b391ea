// libbranchpickerctl.so as an in-process server: its exports, its registration and its
// version information.
#include <iterator>

#include "platform/com/atlbase.h"
#include "platform/com/server_registration.h"
#include "platform/forms/forms_module.h"
#include "selector/branchpicker.h"
#include "selector/version_info.h"

CComModule _Module;

namespace {

// HKEY_CLASSES_ROOT entries of the control: its ProgID and its class key, marked as a control
// (MiscStatus 131473: recompose on resize, cannot link inside, inside-out, activate when
// visible, set client site first) and carrying the bitmap design tools show for it.
// Unregistering removes both but never the CLSID key itself.
constexpr char kRegistryScript[] = R"(HKCR
{
  BranchpickerCtl.Branchpicker = s 'Lumetra Branchpicker'
  {
    CLSID = s '{3CD4310F-76D6-45A5-91F5-BE35735972EA}'
  }
  NoRemove CLSID
  {
    ForceRemove {3CD4310F-76D6-45A5-91F5-BE35735972EA} = s 'Lumetra Branchpicker'
    {
      ProgID = s 'BranchpickerCtl.Branchpicker'
      ForceRemove 'Programmable'
      ForceRemove 'Control'
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
      'MiscStatus' = s '0'
      {
        '1' = s '131473'
      }
      'ToolboxBitmap32' = s '%MODULE%, 30000'
      'TypeLib' = s '{F919DEA6-0783-4490-B087-FD1973333616}'
      'Version' = s '4.0'
    }
  }
}
)";

struct LibraryLifetime {
  LibraryLifetime() { _Module.Init(NorrikThisModule(), &LIBID_BranchpickerCtl); }
  ~LibraryLifetime() { _Module.Term(); }
};
const LibraryLifetime g_lifetime;

}  // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_Branchpicker) return CLASS_E_CLASSNOTAVAILABLE;
  return CreateClassFactory<CBranchpicker>(riid, ppv);
}

// The nodes a client may still hold are made by the forms library, which goes with this one.
STDAPI DllCanUnloadNow() {
  return _Module.GetLockCount() == 0 && norrik::forms::FormsCanUnloadNow() == S_OK ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer() {
  return norrik::RegisterInprocServer(NorrikThisModule(), kRegistryScript, kBranchpickerLib);
}

STDAPI DllUnregisterServer() {
  return norrik::UnregisterInprocServer(NorrikThisModule(), kRegistryScript, kBranchpickerLib);
}

extern "C" NORRIK_API const NorrikVersionInfo* NorrikGetVersionInfo() {
  static const NorrikVersionInfo info = {u"1.00.0007", u"1.00.0007", u"Lumetra Branchpicker", true};
  return &info;
}
