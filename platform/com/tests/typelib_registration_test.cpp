#include <gtest/gtest.h>

#include <string>

#include "platform/com/typeinfo.h"
#include "platform/win32/registry.h"
#include "testing/temp_root.h"
#include "testing/registry_text.h"

namespace {

std::u16string Text(const char16_t* path, const char16_t* name = nullptr) {
  return norrik::testing::ReadRegText(path, name);
}
bool Exists(const char16_t* path) { return norrik::testing::RegKeyExists(path); }

using norrik::testing::TempRoot;

constexpr GUID kLibId = {0x7749D641, 0xA8BD, 0x11D4, {0x85, 0x60, 0x00, 0xD0, 0xB7, 0x83, 0x4D, 0x49}};

const norrik::InterfaceDesc kBasicApp = {
    u"IERBasicApp", {0x05D8E0A0, 0xA8EA, 0x11D4, {0x85, 0x60, 0x00, 0xD0, 0xB7, 0x83, 0x4D, 0x49}},
    nullptr, nullptr, 0, u"Lumetra IERBasicApp Interface", norrik::kIfDual | norrik::kIfOleAutomation};
const norrik::InterfaceDesc kProduct = {
    u"IERInstalledProduct", {0x7749D64F, 0xA8BD, 0x11D4, {0x85, 0x60, 0x00, 0xD0, 0xB7, 0x83, 0x4D, 0x49}},
    nullptr, nullptr, 0, u"Lumetra IERInstalledProduct Interface",
    norrik::kIfDual | norrik::kIfOleAutomation};
const norrik::InterfaceDesc* const kInterfaces[] = {&kBasicApp, &kProduct};

norrik::TypeLibDesc Library(WORD major, WORD minor) {
  return {u"CadastreLib", kLibId, major, minor, 0, u"Lumetra Cadastre 1.5 Type Library",
          kInterfaces, 2, nullptr, 0, nullptr, 0};
}

constexpr const char16_t* kLibKey = u"TypeLib\\{7749D641-A8BD-11D4-8560-00D0B7834D49}";
constexpr const char16_t* kProductKey = u"Interface\\{7749D64F-A8BD-11D4-8560-00D0B7834D49}";

TEST(TypeLibRegistration, RegisterWritesLibraryAndInterfacesAndUnregisterRemovesThem) {
  TempRoot root;
  const auto lib = Library(1, 5);
  EXPECT_EQ(norrik::CheckTypeLibRegistered(kLibId, 1, 5), TYPE_E_LIBNOTREGISTERED);
  ASSERT_EQ(norrik::RegisterTypeLib(lib, u"/opt/norrik/bin/cadastre"), S_OK);

  EXPECT_EQ(norrik::CheckTypeLibRegistered(kLibId, 1, 5), S_OK);
  EXPECT_EQ(norrik::CheckTypeLibRegistered(kLibId, 1, 4), TYPE_E_LIBNOTREGISTERED);
  std::u16string v = std::u16string(kLibKey) + u"\\1.5";
  EXPECT_EQ(Text(v.c_str()), u"Lumetra Cadastre 1.5 Type Library");
  EXPECT_EQ(Text((v + u"\\0\\win32").c_str()), u"/opt/norrik/bin/cadastre");
  EXPECT_EQ(Text((v + u"\\FLAGS").c_str()), u"0");
  EXPECT_EQ(Text((v + u"\\HELPDIR").c_str()), u"/opt/norrik/bin");
  EXPECT_EQ(Text(kProductKey), u"IERInstalledProduct");
  std::u16string product = kProductKey;
  EXPECT_EQ(Text((product + u"\\ProxyStubClsid32").c_str()), u"{00020424-0000-0000-C000-000000000046}");
  EXPECT_EQ(Text((product + u"\\ProxyStubClsid").c_str()), u"{00020424-0000-0000-C000-000000000046}");
  EXPECT_EQ(Text((product + u"\\TypeLib").c_str()), u"{7749D641-A8BD-11D4-8560-00D0B7834D49}");
  EXPECT_EQ(Text((product + u"\\TypeLib").c_str(), u"Version"), u"1.5");

  ASSERT_EQ(norrik::UnRegisterTypeLib(lib), S_OK);
  EXPECT_EQ(norrik::CheckTypeLibRegistered(kLibId, 1, 5), TYPE_E_LIBNOTREGISTERED);
  EXPECT_FALSE(Exists(kLibKey));
  EXPECT_FALSE(Exists(kProductKey));
  EXPECT_TRUE(Exists(u"Interface"));
  EXPECT_EQ(norrik::UnRegisterTypeLib(lib), TYPE_E_REGISTRYACCESS);
}

TEST(TypeLibRegistration, UnregisterKeepsOtherVersionsAndTheirInterfaces) {
  TempRoot root;
  ASSERT_EQ(norrik::RegisterTypeLib(Library(1, 5), u"/old/cadastre"), S_OK);
  // The newer version registers the same interfaces and takes them over.
  ASSERT_EQ(norrik::RegisterTypeLib(Library(1, 10), u"/new/cadastre"), S_OK);
  EXPECT_EQ(Text((std::u16string(kProductKey) + u"\\TypeLib").c_str(), u"Version"), u"1.a");

  ASSERT_EQ(norrik::UnRegisterTypeLib(Library(1, 5)), S_OK);
  EXPECT_EQ(norrik::CheckTypeLibRegistered(kLibId, 1, 10), S_OK);
  EXPECT_TRUE(Exists(kProductKey));
  ASSERT_EQ(norrik::UnRegisterTypeLib(Library(1, 10)), S_OK);
  EXPECT_FALSE(Exists(kLibKey));
  EXPECT_FALSE(Exists(kProductKey));
}

}  // namespace
