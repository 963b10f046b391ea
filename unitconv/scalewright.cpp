#include "unitconv/scalewright.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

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

// The text of `hr` (the library's message table, then the system's) with the ANSI `inserts`
// filled in, or without inserts when `inserts` is null; empty when there is none.
std::u16string MessageText(HRESULT hr, const void* const* inserts = nullptr) {
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                FORMAT_MESSAGE_FROM_SYSTEM;
  if (!inserts) flags |= FORMAT_MESSAGE_IGNORE_INSERTS;
  char* text = nullptr;
  const DWORD length =
      FormatMessageA(flags, NorrikThisModule(), static_cast<DWORD>(hr),
                     MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text), 0,
                     inserts);
  std::u16string description;
  if (length != 0 && text) description = norrik::AnsiToUtf16(std::string_view(text, length));
  if (text) LocalFree(text);
  return description;
}

// The texts of the codes the converter reports without inserts. Both tables they come from are
// fixed while the library is loaded (its own is registered at load, the system's is built in),
// so they are formatted once, at load, instead of on every failing call.
class PlainMessages {
 public:
  void Load() {
    for (Entry& e : m_entries) e.text = MessageText(e.hr);
  }
  // The text of `hr`, or null when it is not one of them or had none.
  const std::u16string* Find(HRESULT hr) const {
    for (const Entry& e : m_entries)
      if (e.hr == hr) return e.text.empty() ? nullptr : &e.text;
    return nullptr;
  }

 private:
  struct Entry {
    HRESULT hr;
    std::u16string text;
  };
  Entry m_entries[3] = {{E_INVALIDARG, {}}, {E_POINTER, {}}, {E_OUTOFMEMORY, {}}};
};

// The source of the converter's error objects: the ProgID the registry names for its class
// (empty when none). Reading the registry costs far more than the failing call itself, so a
// ProgID once found is kept while the library stays loaded, as its type library is once found
// (IDispatchImpl). It is forgotten when this library registers or unregisters itself, so a
// process that removes the class reports an empty source from then on; a look-up that finds
// nothing is not kept, so a class registered later is seen at its next error.
class ErrorSource {
 public:
  // The ProgID; the view stays valid while the library is loaded.
  std::u16string_view Get() {
    if (const std::u16string* known = m_current.load(std::memory_order_acquire)) return *known;
    LPOLESTR progId = nullptr;
    if (FAILED(ProgIDFromCLSID(CLSID_Scalewright, &progId)) || !progId) return {};
    std::lock_guard<std::mutex> lock(m_lock);
    try {
      m_found.push_back(std::make_unique<const std::u16string>(progId));
      m_current.store(m_found.back().get(), std::memory_order_release);
    } catch (const std::bad_alloc&) {
      CoTaskMemFree(progId);
      return {};
    }
    CoTaskMemFree(progId);
    return *m_current.load(std::memory_order_relaxed);
  }
  void Forget() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_current.store(nullptr, std::memory_order_release);
  }

 private:
  std::atomic<const std::u16string*> m_current{nullptr};
  std::mutex m_lock;
  // Every text ever found, freed when the library unloads: another thread may still be reading
  // one that was forgotten. Only (un)registration makes the list grow.
  std::vector<std::unique_ptr<const std::u16string>> m_found;
};

PlainMessages g_plainMessages;
ErrorSource g_errorSource;

// What the library does when it is loaded and unloaded: its module and its message table.
struct LibraryLifetime {
  LibraryLifetime() {
    _Module.Init(NorrikThisModule(), &LIBID_Scalewright);
    norrik::RegisterMessageTable(NorrikThisModule(), kMessages, std::size(kMessages));
    g_plainMessages.Load();
  }
  ~LibraryLifetime() {
    norrik::UnregisterMessageTable(NorrikThisModule());
    _Module.Term();
  }
};
const LibraryLifetime g_lifetime;

// Sets the thread's error object: `description`, the interface, and the class's ProgID as source.
HRESULT Report(const IID& iid, HRESULT hr, std::u16string_view description) {
  norrik::SetThreadErrorObject(iid, g_errorSource.Get(), description);
  return hr;
}

// Sets the thread's error object for `hr` with the text of the library's message table or, failing
// that, the system's, the inserts (ANSI) filled in. Without a text, `hr` goes back unreported.
// Returns `hr`.
template <class... Inserts>
HRESULT ReportError(const IID& iid, HRESULT hr, Inserts... inserts) {
  if constexpr (sizeof...(inserts) == 0) {
    if (const std::u16string* text = g_plainMessages.Find(hr)) return Report(iid, hr, *text);
  }
  const void* args[] = {static_cast<const void*>(inserts)..., nullptr};
  const std::u16string text = MessageText(hr, sizeof...(inserts) == 0 ? nullptr : args);
  return text.empty() ? hr : Report(iid, hr, text);
}

// The unit's symbol in ANSI, or its code in decimal when it has none.
std::string UnitNameForReport(LONG code) {
  const char16_t* symbol = nullptr;
  if (SUCCEEDED(scalewright::FindUnitName(code, &symbol))) return norrik::Utf16ToAnsi(symbol);
  char buffer[100];
  std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(code));
  return buffer;
}

[[gnu::noinline]] HRESULT ReportImpossibleConversion(const IID& iid, EUnits from, EUnits to) {
  const std::string fromName = UnitNameForReport(static_cast<LONG>(from));
  const std::string toName = UnitNameForReport(static_cast<LONG>(to));
  return ReportError(iid, SCALEWRIGHT_E_IMPOSSIBLE, fromName.c_str(), toName.c_str());
}

// A failed conversion: E_FAIL (the classes do not convert) as the library's own error, any
// other code with the system's text.
[[gnu::noinline]] HRESULT ReportConversionFailure(const IID& iid, HRESULT hr, EUnits from,
                                                  EUnits to) {
  if (hr == E_FAIL) return ReportImpossibleConversion(iid, from, to);
  return ReportError(iid, hr);
}

}  // namespace

// Every failure is found before converting, so a conversion that succeeds ends the call.
HRESULT CScalewright::Convert(double Value, EUnits Current, EUnits New, double* NewValue) {
  if (!NewValue) [[unlikely]]
    return ReportError(IID_IScalewright, E_POINTER);
  scalewright::ConversionPlan plan;
  const HRESULT hr =
      scalewright::PlanConversion(static_cast<LONG>(Current), static_cast<LONG>(New), &plan);
  if (FAILED(hr)) [[unlikely]]
    return ReportConversionFailure(IID_IScalewright, hr, Current, New);
  return plan.Apply(Value, NewValue);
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
  if (FAILED(hr)) return ReportConversionFailure(IID_IScalewright2, hr, Current, New);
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

// Registration changes what the registry names the class, so the error source read from it is
// forgotten once the change is made.
STDAPI DllRegisterServer() {
  const HRESULT hr =
      norrik::RegisterInprocServer(NorrikThisModule(), kRegistryScript, kScalewrightLib);
  g_errorSource.Forget();
  return hr;
}

STDAPI DllUnregisterServer() {
  const HRESULT hr =
      norrik::UnregisterInprocServer(NorrikThisModule(), kRegistryScript, kScalewrightLib);
  g_errorSource.Forget();
  return hr;
}
