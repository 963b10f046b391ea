// libscalewright.so as a client meets it: registered on a fresh platform root, created by ProgID,
// called early and late bound, with its error objects and its exports.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "platform/com/atlbase.h"
#include "platform/com/combase.h"
#include "platform/com/messages.h"
#include "platform/com/oleauto.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"
#include "testing/program_runner.h"
#include "testing/registry_text.h"
#include "testing/temp_root.h"
#include "unitconv/scalewright.h"

// Lets a test make the next BSTR allocations fail. The library's own calls reach this definition
// because the test program exports it; every other call goes on to the real one.
namespace {
std::atomic<int> g_failBstrAllocations{0};
}
extern "C" __attribute__((visibility("default"))) BSTR SysAllocString(const OLECHAR* psz) {
  if (g_failBstrAllocations.load() > 0) {
    --g_failBstrAllocations;
    return nullptr;
  }
  using Real = BSTR (*)(const OLECHAR*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "SysAllocString"));
  return real(psz);
}

namespace {

constexpr LONG U(EUnits u) { return static_cast<LONG>(u); }

std::string LibraryPath() { return norrik::testing::BinPath("libscalewright.so"); }

template <class Fn>
Fn Export(void* library, const char* name) {
  return reinterpret_cast<Fn>(dlsym(library, name));
}

struct ErrorObject {
  std::u16string description, source;
  GUID iid{};
};

// Takes the thread's error object.
bool TakeError(ErrorObject* out) {
  CComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) != S_OK || !info) return false;
  CComBSTR description, source;
  info->GetDescription(&description);
  info->GetSource(&source);
  info->GetGUID(&out->iid);
  out->description = description.m_str ? std::u16string(description.m_str) : u"";
  out->source = source.m_str ? std::u16string(source.m_str) : u"";
  return true;
}

class ConverterServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_root = new norrik::testing::TempRoot;
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    s_library = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(s_library, nullptr) << dlerror();
    ASSERT_EQ(Export<PFN_DllRegisterServer>(s_library, "DllRegisterServer")(), S_OK);
  }
  static void TearDownTestSuite() {
    CoUninitialize();
    delete s_root;
    s_root = nullptr;
  }

  void SetUp() override {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Lumetra.Scalewright.1", &clsid), S_OK);
    ASSERT_EQ(clsid, CLSID_Scalewright);
    ASSERT_EQ(m_converter.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    SetErrorInfo(0, nullptr);
  }

  // Calls a member by DISPID with the arguments in reverse order, as Invoke takes them.
  HRESULT Invoke(DISPID id, VARIANT* args, UINT count, VARIANT* result, EXCEPINFO* excep) {
    DISPPARAMS params{args, nullptr, count, 0};
    UINT argErr = 0;
    return m_converter->Invoke(id, IID_NULL, 0x409, DISPATCH_METHOD, &params, result, excep,
                               &argErr);
  }

  CComPtr<IScalewright2> m_converter;
  static inline norrik::testing::TempRoot* s_root = nullptr;
  static inline void* s_library = nullptr;
};

TEST_F(ConverterServer, ConvertsAndTranslatesThroughTheInterface) {
  double value = 0;
  ASSERT_EQ(m_converter->Convert(1, EUnits::kft, EUnits::ft, &value), S_OK);
  EXPECT_EQ(value, 1000);

  EUnits unit = EUnits::m;
  ASSERT_EQ(m_converter->UnitFromName(CComBSTR(u"km"), &unit), S_OK);
  EXPECT_EQ(unit, EUnits::km);
  ASSERT_EQ(m_converter->UnitFromName(CComBSTR(u"MW"), &unit), S_OK);
  EXPECT_EQ(unit, EUnits::MW_);

  CComBSTR name;
  ASSERT_EQ(m_converter->NameFromUnit(static_cast<EUnits>(170000), &name), S_OK);
  EXPECT_EQ(std::u16string(name.m_str), u"hour");

  ASSERT_EQ(m_converter->ConvertAndScale(1500, EUnits::W, EUnits::mW, &unit, &value), S_OK);
  EXPECT_EQ(unit, EUnits::kW);
  EXPECT_DOUBLE_EQ(value, 1.5);
}

TEST_F(ConverterServer, InterfacesShareOneIdentityAndSupportErrorInfo) {
  CComPtr<IUnknown> unknown;
  CComPtr<IScalewright> first;
  CComPtr<IDispatch> dispatch;
  ASSERT_EQ(m_converter->QueryInterface(&unknown), S_OK);
  ASSERT_EQ(m_converter->QueryInterface(&first), S_OK);
  ASSERT_EQ(m_converter->QueryInterface(&dispatch), S_OK);
  EXPECT_EQ(static_cast<void*>(first.p), static_cast<void*>(m_converter.p));
  EXPECT_EQ(static_cast<void*>(dispatch.p), static_cast<void*>(m_converter.p));
  EXPECT_EQ(static_cast<void*>(unknown.p), static_cast<void*>(m_converter.p));

  CComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(m_converter->QueryInterface(&support), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IScalewright), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IScalewright2), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
}

TEST_F(ConverterServer, ImpossibleConversionReportsTheLibraryMessage) {
  struct Case {
    LONG from, to;
    const char16_t* description;
  } cases[] = {
      {U(EUnits::m), U(EUnits::g), u"Impossible to convert \"m\" to \"g\"."},
      {70003, U(EUnits::g), u"Impossible to convert \"70003\" to \"g\"."},
      {U(EUnits::uV), 1000, u"Impossible to convert \"\u00B5V\" to \"1000\"."},
  };
  for (const Case& c : cases) {
    double value = 42;
    EXPECT_EQ(m_converter->Convert(1, static_cast<EUnits>(c.from), static_cast<EUnits>(c.to), &value),
              SCALEWRIGHT_E_IMPOSSIBLE);
    EXPECT_EQ(value, 42);
    ErrorObject e;
    ASSERT_TRUE(TakeError(&e));
    EXPECT_EQ(e.description, c.description);
    EXPECT_EQ(e.source, u"Lumetra.Scalewright.1");
    EXPECT_EQ(e.iid, IID_IScalewright);
  }

  EUnits unit = EUnits::m;
  double value = 0;
  EXPECT_EQ(m_converter->ConvertAndScale(1, EUnits::A, EUnits::V, &unit, &value),
            SCALEWRIGHT_E_IMPOSSIBLE);
  ErrorObject e;
  ASSERT_TRUE(TakeError(&e));
  EXPECT_EQ(e.description, u"Impossible to convert \"A\" to \"V\".");
  EXPECT_EQ(e.iid, IID_IScalewright2);
}

TEST_F(ConverterServer, BadArgumentsCarryTheSystemText) {
  double value = 0;
  EUnits unit = EUnits::W;
  CComBSTR name;
  struct Case {
    const char* what;
    HRESULT hr;
    HRESULT expected;
  } cases[] = {
      {"class 27", m_converter->Convert(1, static_cast<EUnits>(270000), EUnits::m, &value),
       E_INVALIDARG},
      {"negative code", m_converter->Convert(1, EUnits::m, static_cast<EUnits>(-3), &value),
       E_INVALIDARG},
      {"no result place", m_converter->Convert(1, static_cast<EUnits>(-1), EUnits::m, nullptr),
       E_POINTER},
      {"empty name", m_converter->UnitFromName(CComBSTR(u""), &unit), E_INVALIDARG},
      {"null name", m_converter->UnitFromName(nullptr, &unit), E_INVALIDARG},
      {"unknown name", m_converter->UnitFromName(CComBSTR(u"furlong"), &unit), E_INVALIDARG},
      {"no unit place", m_converter->UnitFromName(CComBSTR(u"km"), nullptr), E_POINTER},
      {"code without symbol", m_converter->NameFromUnit(static_cast<EUnits>(1000), &name),
       E_INVALIDARG},
      {"no name place", m_converter->NameFromUnit(EUnits::m, nullptr), E_POINTER},
  };
  // Each call above replaced the thread's error object; check the codes, then one text each.
  for (const Case& c : cases) EXPECT_EQ(c.hr, c.expected) << c.what;
  EXPECT_EQ(unit, EUnits::W) << "failed look-ups leave the unit alone";
  EXPECT_EQ(name.m_str, nullptr);

  for (HRESULT expected : {E_INVALIDARG, E_POINTER}) {
    const HRESULT hr = expected == E_POINTER ? m_converter->NameFromUnit(EUnits::m, nullptr)
                                             : m_converter->UnitFromName(CComBSTR(u"furlong"), &unit);
    ASSERT_EQ(hr, expected);
    ErrorObject e;
    ASSERT_TRUE(TakeError(&e));
    EXPECT_FALSE(e.description.empty());
    // The system's text as the converter hands it on: with the line break that ends it.
    EXPECT_EQ(e.description, norrik::SystemMessageText(expected) + u"\r\n");
    EXPECT_EQ(e.source, u"Lumetra.Scalewright.1");
    EXPECT_EQ(e.iid, IID_IScalewright);
  }
}

// The source is read from the registry: a class this process unregisters reports none, and one
// it registers again reports its ProgID, however many errors came before.
TEST_F(ConverterServer, ErrorSourceFollowsTheLibrarysOwnRegistration) {
  auto failingCallSource = [this] {
    EUnits unit = EUnits::m;
    EXPECT_EQ(m_converter->UnitFromName(CComBSTR(u"furlong"), &unit), E_INVALIDARG);
    ErrorObject e;
    EXPECT_TRUE(TakeError(&e));
    return e.source;
  };
  auto registration = [](const char* entry) {
    return Export<PFN_DllRegisterServer>(s_library, entry)();
  };
  EXPECT_EQ(failingCallSource(), u"Lumetra.Scalewright.1");
  EXPECT_EQ(failingCallSource(), u"Lumetra.Scalewright.1");
  ASSERT_EQ(registration("DllUnregisterServer"), S_OK);
  EXPECT_EQ(failingCallSource(), u"");
  EXPECT_EQ(failingCallSource(), u"");
  ASSERT_EQ(registration("DllRegisterServer"), S_OK);
  EXPECT_EQ(failingCallSource(), u"Lumetra.Scalewright.1");
}

TEST_F(ConverterServer, NameThatCannotBeAllocatedIsOutOfMemory) {
  BSTR name = nullptr;
  g_failBstrAllocations = 1;
  const HRESULT hr = m_converter->NameFromUnit(EUnits::km, &name);
  g_failBstrAllocations = 0;
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  EXPECT_EQ(name, nullptr);
}

TEST_F(ConverterServer, LateBoundCallsMatchEarlyBoundOnes) {
  CComPtr<IDispatch> dispatch;
  ASSERT_EQ(m_converter->QueryInterface(&dispatch), S_OK);
  UINT count = 0;
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  for (auto [text, expected] : {std::pair{u"Convert", 1}, std::pair{u"unitfromname", 2},
                                std::pair{u"NameFromUnit", 3}, std::pair{u"ConvertAndScale", 4}}) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(text)};
    DISPID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0x409, &id), S_OK);
    EXPECT_EQ(id, expected);
  }

  // ConvertAndScale(0.0009, W, kW, NewUnit): 900 µW.
  LONG newUnit = 0;
  VARIANT args[4];
  for (VARIANT& a : args) VariantInit(&a);
  args[3].vt = VT_R8;
  args[3].dblVal = 0.0009;
  args[2].vt = VT_I4;
  args[2].lVal = U(EUnits::W);
  args[1].vt = VT_I4;
  args[1].lVal = U(EUnits::kW);
  args[0].vt = VT_BYREF | VT_I4;
  args[0].plVal = &newUnit;
  CComVariant result;
  ASSERT_EQ(Invoke(4, args, 4, &result, nullptr), S_OK);
  EUnits earlyUnit = EUnits::m;
  double earlyValue = 0;
  ASSERT_EQ(m_converter->ConvertAndScale(0.0009, EUnits::W, EUnits::kW, &earlyUnit, &earlyValue),
            S_OK);
  EXPECT_EQ(newUnit, U(earlyUnit));
  EXPECT_EQ(newUnit, U(EUnits::uW));
  ASSERT_EQ(result.vt, VT_R8);
  EXPECT_EQ(result.dblVal, earlyValue);

  // A failing call comes back as an exception carrying the error object.
  VARIANT convertArgs[3];
  for (VARIANT& a : convertArgs) VariantInit(&a);
  convertArgs[2].vt = VT_R8;
  convertArgs[2].dblVal = 1;
  convertArgs[1].vt = VT_I4;
  convertArgs[1].lVal = U(EUnits::m);
  convertArgs[0].vt = VT_I4;
  convertArgs[0].lVal = U(EUnits::g);
  EXCEPINFO excep{};
  CComVariant ignored;
  ASSERT_EQ(Invoke(1, convertArgs, 3, &ignored, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, SCALEWRIGHT_E_IMPOSSIBLE);
  EXPECT_EQ(std::u16string(excep.bstrDescription ? excep.bstrDescription : u""),
            u"Impossible to convert \"m\" to \"g\".");
  norrik::ClearExcepInfo(excep);
}

TEST_F(ConverterServer, FactoryRefusesOtherClassesAndAggregationWithoutIUnknown) {
  auto getClassObject = Export<PFN_DllGetClassObject>(s_library, "DllGetClassObject");
  ASSERT_NE(getClassObject, nullptr);
  void* p = &p;
  EXPECT_EQ(getClassObject(IID_IScalewright, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(getClassObject(CLSID_Scalewright, IID_IClassFactory, nullptr), E_POINTER);

  CComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(CLSID_Scalewright, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  CComPtr<IUnknown> outer;
  ASSERT_EQ(m_converter->QueryInterface(&outer), S_OK);  // any object serves as the outer one
  EXPECT_EQ(factory->CreateInstance(outer, IID_IScalewright2, &p), CLASS_E_NOAGGREGATION);
  CComPtr<IUnknown> inner;
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
}

TEST_F(ConverterServer, LocksAndObjectsKeepTheLibraryLoaded) {
  auto canUnload = Export<PFN_DllCanUnloadNow>(s_library, "DllCanUnloadNow");
  auto getClassObject = Export<PFN_DllGetClassObject>(s_library, "DllGetClassObject");
  EXPECT_EQ(canUnload(), S_FALSE) << "the fixture holds an object";
  m_converter.Release();
  EXPECT_EQ(canUnload(), S_OK);

  CComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(CLSID_Scalewright, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(canUnload(), S_OK) << "an unlocked factory does not hold the library";
  factory->LockServer(TRUE);
  EXPECT_EQ(canUnload(), S_FALSE);
  factory->LockServer(FALSE);
  EXPECT_EQ(canUnload(), S_OK);
}

TEST_F(ConverterServer, RegistrationWritesAndRemovesItsKeys) {
  const std::u16string classKey = u"CLSID\\{AD4E0572-5CF5-4EEE-902D-ED3D9D3CBE44}";
  EXPECT_EQ(norrik::testing::ReadRegText(u"Lumetra.Scalewright\\CurVer"), u"Lumetra.Scalewright.1");
  EXPECT_EQ(norrik::testing::ReadRegText(u"Lumetra.Scalewright.1\\CLSID"),
            u"{AD4E0572-5CF5-4EEE-902D-ED3D9D3CBE44}");
  EXPECT_EQ(norrik::testing::ReadRegText(classKey + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  EXPECT_EQ(norrik::testing::ReadRegText(classKey + u"\\VersionIndependentProgID"),
            u"Lumetra.Scalewright");
  EXPECT_EQ(norrik::testing::ReadRegText(classKey + u"\\TypeLib"),
            u"{B35942F3-B1EE-4DB8-BD59-E6DDC88C556A}");
  EXPECT_TRUE(norrik::testing::RegKeyExists(classKey + u"\\Programmable"));
  EXPECT_TRUE(norrik::testing::RegKeyExists(u"TypeLib\\{B35942F3-B1EE-4DB8-BD59-E6DDC88C556A}\\1.0"));

  ASSERT_EQ(Export<PFN_DllRegisterServer>(s_library, "DllUnregisterServer")(), S_OK);
  EXPECT_FALSE(norrik::testing::RegKeyExists(u"Lumetra.Scalewright.1"));
  EXPECT_FALSE(norrik::testing::RegKeyExists(u"Lumetra.Scalewright"));
  EXPECT_FALSE(norrik::testing::RegKeyExists(classKey));
  EXPECT_FALSE(norrik::testing::RegKeyExists(u"TypeLib\\{B35942F3-B1EE-4DB8-BD59-E6DDC88C556A}"));
  EXPECT_TRUE(norrik::testing::RegKeyExists(u"CLSID"));

  // Put it back for whatever runs next in this process.
  ASSERT_EQ(Export<PFN_DllRegisterServer>(s_library, "DllRegisterServer")(), S_OK);
}

}  // namespace
