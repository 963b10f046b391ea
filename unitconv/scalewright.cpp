#include "unitconv/scalewright.h"

#include <cstdio>
#include <string>

#include "platform/com/messages.h"
#include "platform/com/oleauto.h"
#include "platform/com/server_registration.h"
#include "platform/win32/text.h"
#include "unitconv/conversion.h"
#include "unitconv/unit_symbols.h"

CComModule _Module;

// Defined here, where the class's IDispatch is made, so that its address is a constant there.
constexpr GUID LIBID_Scalewright = MakeGuid("{B35942F3-B1EE-4DB8-BD59-E6DDC88C556A}");

namespace {

const norrik::MessageEntry kMessages[] = {
    {static_cast<DWORD>(SCALEWRIGHT_E_IMPOSSIBLE),
     "Impossible to convert \"%1!s!\" to \"%2!s!\".%0"},
};

// HKEY_CLASSES_ROOT entries of the class: both ProgIDs and the class key. Unregistering removes
// the ProgIDs and the class key but never the CLSID key itself.
constexpr char kRegistryScript[] = R"(HKCR
{
  Lumetra.Scalewright.1 = s 'Lumetra Scalewright Class'
  {
    CLSID = s '{AD4E0572-5CF5-4EEE-902D-ED3D9D3CBE44}'
  }
  Lumetra.Scalewright = s 'Lumetra Scalewright Class'
  {
    CLSID = s '{AD4E0572-5CF5-4EEE-902D-ED3D9D3CBE44}'
    CurVer = s 'Lumetra.Scalewright.1'
  }
  NoRemove CLSID
  {
    ForceRemove {AD4E0572-5CF5-4EEE-902D-ED3D9D3CBE44} = s 'Lumetra Scalewright Class'
    {
      ProgID = s 'Lumetra.Scalewright.1'
      VersionIndependentProgID = s 'Lumetra.Scalewright'
      ForceRemove 'Programmable'
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Both'
      }
      'TypeLib' = s '{B35942F3-B1EE-4DB8-BD59-E6DDC88C556A}'
    }
  }
}
)";

// What the library does when it is loaded and unloaded: its module and its message table.
struct LibraryLifetime {
  LibraryLifetime() {
    _Module.Init(NorrikThisModule(), &LIBID_Scalewright);
    norrik::RegisterMessageTable(NorrikThisModule(), kMessages, std::size(kMessages));
  }
  ~LibraryLifetime() {
    norrik::UnregisterMessageTable(NorrikThisModule());
    _Module.Term();
  }
};
const LibraryLifetime g_lifetime;

// Sets the thread's error object for `hr` with the text of the library's message table or, failing
// that, the system's, the inserts (ANSI) filled in. Without a text, `hr` goes back unreported.
// Returns `hr`.
template <class... Inserts>
HRESULT ReportError(const IID& iid, HRESULT hr, Inserts... inserts) {
  const void* args[] = {static_cast<const void*>(inserts)..., nullptr};
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                FORMAT_MESSAGE_FROM_SYSTEM;
  if constexpr (sizeof...(inserts) == 0) flags |= FORMAT_MESSAGE_IGNORE_INSERTS;
  char* text = nullptr;
  const DWORD length =
      FormatMessageA(flags, NorrikThisModule(), static_cast<DWORD>(hr),
                     MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text), 0,
                     sizeof...(inserts) == 0 ? nullptr : args);
  if (length == 0 || !text) return hr;
  const std::u16string description = norrik::AnsiToUtf16(std::string_view(text, length));
  LocalFree(text);
  return AtlReportError(CLSID_Scalewright, description.c_str(), iid, hr);
}

// The unit's symbol in ANSI, or its code in decimal when it has none.
std::string UnitNameForReport(LONG code) {
  const char16_t* symbol = nullptr;
  if (SUCCEEDED(scalewright::FindUnitName(code, &symbol))) return norrik::Utf16ToAnsi(symbol);
  char buffer[100];
  std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(code));
  return buffer;
}

HRESULT ReportImpossibleConversion(const IID& iid, EUnits from, EUnits to) {
  const std::string fromName = UnitNameForReport(static_cast<LONG>(from));
  const std::string toName = UnitNameForReport(static_cast<LONG>(to));
  return ReportError(iid, SCALEWRIGHT_E_IMPOSSIBLE, fromName.c_str(), toName.c_str());
}

}  // namespace

HRESULT CScalewright::Convert(double Value, EUnits Current, EUnits New, double* NewValue) {
  const HRESULT hr = scalewright::ConvertUnits(Value, static_cast<LONG>(Current),
                                               static_cast<LONG>(New), NewValue);
  if (hr == E_FAIL) return ReportImpossibleConversion(IID_IScalewright, Current, New);
  if (FAILED(hr)) return ReportError(IID_IScalewright, hr);
  return hr;
}

HRESULT CScalewright::UnitFromName(BSTR Name, EUnits* Unit) {
  const UINT length = SysStringLen(Name);
  if (length == 0) return ReportError(IID_IScalewright, E_INVALIDARG);
  LONG code = 0;
  const HRESULT hr = scalewright::FindUnitByName(std::u16string_view(Name, length),
                                                 Unit ? &code : nullptr);
  if (FAILED(hr)) return ReportError(IID_IScalewright, hr);
  *Unit = static_cast<EUnits>(code);
  return hr;
}

HRESULT CScalewright::NameFromUnit(EUnits Unit, BSTR* Name) {
  if (!Name) return ReportError(IID_IScalewright, E_POINTER);
  const char16_t* symbol = nullptr;
  const HRESULT hr = scalewright::FindUnitName(static_cast<LONG>(Unit), &symbol);
  if (FAILED(hr)) return ReportError(IID_IScalewright, hr);
  // A failed allocation must not pass as success with a null name.
  *Name = SysAllocString(symbol);
  if (!*Name) return ReportError(IID_IScalewright, E_OUTOFMEMORY);
  return S_OK;
}

HRESULT CScalewright::ConvertAndScale(double Value, EUnits Current, EUnits New,
                                      EUnits* NewUnit, double* NewValue) {
  const HRESULT hr = scalewright::ConvertAndScaleUnits(Value, static_cast<LONG>(Current),
                                                       static_cast<LONG>(New), NewUnit, NewValue);
  if (hr == E_FAIL) return ReportImpossibleConversion(IID_IScalewright2, Current, New);
  if (FAILED(hr)) return ReportError(IID_IScalewright2, hr);
  return hr;
}

// ---- Exports of the in-process server ------------------------------------------------------

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_Scalewright) return CLASS_E_CLASSNOTAVAILABLE;
  return CreateClassFactory<CScalewright>(riid, ppv);
}

STDAPI DllCanUnloadNow() { return _Module.GetLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
  return norrik::RegisterInprocServer(NorrikThisModule(), kRegistryScript, kScalewrightLib);
}

STDAPI DllUnregisterServer() {
  return norrik::UnregisterInprocServer(NorrikThisModule(), kRegistryScript, kScalewrightLib);
}
