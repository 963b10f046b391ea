// Registration of CadastreLib, and dispatch before and after it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "modelserver/cadastre/tests/expected_interfaces.h"
#include "modelserver/cadastre/tests/recording_objects.h"
#include "modelserver/cadastre/tests/registered_typelib.h"
#include "platform/win32/registry.h"
#include "testing/registry_text.h"

namespace {

constexpr char16_t kLibKey[] = u"TypeLib\\{7749D641-A8BD-11D4-8560-00D0B7834D49}";

using norrik::testing::ReadRegText;
bool KeyExists(const std::u16string& path) { return norrik::testing::RegKeyExists(path); }
std::u16string DefaultValue(const std::u16string& path) { return ReadRegText(path); }

std::u16string Wide(const std::string& s) { return {s.begin(), s.end()}; }

using CadastreTypeLibRegistration = FreshPlatformRoot;

TEST_F(CadastreTypeLibRegistration, RegisteringWritesTheLibraryAndEveryInterfaceAndUnregisteringRemovesThem) {
  ASSERT_EQ(norrik::RegisterCadastreTypeLib(kServerPath), S_OK);
  EXPECT_EQ(norrik::CheckTypeLibRegistered(LIBID_CadastreLib, 1, 5), S_OK);
  EXPECT_EQ(DefaultValue(std::u16string(kLibKey) + u"\\1.5"), u"Lumetra Cadastre 1.5 Type Library");
  EXPECT_EQ(DefaultValue(std::u16string(kLibKey) + u"\\1.5\\0\\win32"), kServerPath);
  for (const expected::Interface& itf : expected::Interfaces())
    EXPECT_EQ(DefaultValue(u"Interface\\" + Wide(itf.iid)), Wide(itf.name));

  ASSERT_EQ(norrik::UnregisterCadastreTypeLib(), S_OK);
  EXPECT_EQ(norrik::CheckTypeLibRegistered(LIBID_CadastreLib, 1, 5), TYPE_E_LIBNOTREGISTERED);
  EXPECT_FALSE(KeyExists(kLibKey));
  for (const expected::Interface& itf : expected::Interfaces())
    EXPECT_FALSE(KeyExists(u"Interface\\" + Wide(itf.iid))) << itf.name;
}

TEST_F(CadastreTypeLibRegistration, RegisteringWithoutAPathIsRefused) {
  EXPECT_EQ(norrik::RegisterCadastreTypeLib(nullptr), E_INVALIDARG);
  EXPECT_EQ(norrik::CheckTypeLibRegistered(LIBID_CadastreLib, 1, 5), TYPE_E_LIBNOTREGISTERED);
}

// Runs in a process of its own (a process keeps a library once it found it) and exits with the
// number of checks that failed, removing the process's own root.
[[noreturn]] void CheckDispatchBeforeAndAfterRegistration(norrik::testing::TempRoot& root) {
  int failures = 0;
  auto check = [&](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "failed: %s\n", what);
      ++failures;
    }
  };
  recording::Made obj = recording::Make(IID_IERComponent);
  std::u16string name = u"Name";
  LPOLESTR names[] = {name.data()};
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  for (int attempt = 0; attempt < 2; ++attempt) {
    DISPID id = 0;
    VARIANT result;
    VariantInit(&result);
    ITypeInfo* info = nullptr;
    UINT count = 0;
    check(obj.dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id) == TYPE_E_LIBNOTREGISTERED,
          "GetIDsOfNames fails while the library is not registered");
    check(obj.dispatch->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                               nullptr) == TYPE_E_LIBNOTREGISTERED,
          "Invoke fails while the library is not registered");
    check(obj.dispatch->GetTypeInfo(0, 0, &info) == TYPE_E_LIBNOTREGISTERED && info == nullptr,
          "GetTypeInfo fails while the library is not registered");
    check(obj.dispatch->GetTypeInfoCount(&count) == S_OK && count == 1, "GetTypeInfoCount is 1");
    check(result.vt == VT_EMPTY && obj.record->slot == 0, "no member ran");
  }
  BSTR text = nullptr;
  check(static_cast<IERComponent*>(obj.dispatch)->get_Name(&text) == S_OK && text != nullptr,
        "the vtable call works without the library");
  SysFreeString(text);

  check(norrik::RegisterCadastreTypeLib(kServerPath) == S_OK, "registration");
  DISPID id = 0;
  VARIANT result;
  VariantInit(&result);
  check(obj.dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id) == S_OK && id == 1,
        "GetIDsOfNames looks again and succeeds once the library is registered");
  check(obj.dispatch->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                             nullptr) == S_OK &&
            result.vt == VT_BSTR,
        "Invoke succeeds once the library is registered");
  VariantClear(&result);
  obj.dispatch->Release();
  root.ExitRemoving(failures);
}

// Runs in a process of its own: with only an older 1.x of the library registered (as an earlier
// installation left it), dispatch works; exits with the number of checks that failed, removing
// the process's own root.
[[noreturn]] void CheckDispatchWithAnOlderMinorVersion(norrik::testing::TempRoot& root) {
  int failures = 0;
  HKEY key = nullptr;
  std::u16string version = std::u16string(kLibKey) + u"\\1.2";
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, version.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    std::fprintf(stderr, "failed: the version key\n");
    root.ExitRemoving(1);
  }
  RegCloseKey(key);
  recording::Made obj = recording::Make(IID_IERComponent);
  std::u16string name = u"Name";
  LPOLESTR names[] = {name.data()};
  DISPID id = 0;
  if (obj.dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id) != S_OK || id != 1) {
    std::fprintf(stderr, "failed: GetIDsOfNames with version 1.2 registered\n");
    ++failures;
  }
  obj.dispatch->Release();
  root.ExitRemoving(failures);
}

TEST_F(CadastreTypeLibRegistration, AnyRegisteredOneDotVersionServesDispatch) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CheckDispatchWithAnOlderMinorVersion(root_), ::testing::ExitedWithCode(0), "");
}

TEST_F(CadastreTypeLibRegistration, DispatchFailsUntilTheLibraryIsRegisteredWhileVtableCallsWork) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CheckDispatchBeforeAndAfterRegistration(root_), ::testing::ExitedWithCode(0), "");
}

}  // namespace
