#include <gtest/gtest.h>

#include <map>
#include <string>

#include "modelserver/cadastre/server_registration.h"
#include "platform/com/atlbase.h"
#include "platform/com/registrar.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"
#include "testing/registry_text.h"

using norrik::testing::TempRoot;

namespace {

// The whole tree below `key` as "path=type:data" lines, sorted.
void Dump(HKEY key, const std::u16string& path, std::map<std::u16string, std::u16string>& out) {
  for (DWORD i = 0;; ++i) {
    char16_t name[512];
    DWORD cchName = 512;
    BYTE data[4096];
    DWORD cbData = sizeof(data);
    DWORD type = 0;
    if (RegEnumValueW(key, i, name, &cchName, nullptr, &type, data, &cbData) != ERROR_SUCCESS) break;
    std::u16string value(reinterpret_cast<const char16_t*>(data), cbData / 2);
    out[path + u"@" + name] = value;
  }
  for (DWORD i = 0;; ++i) {
    char16_t name[512];
    DWORD cchName = 512;
    if (RegEnumKeyExW(key, i, name, &cchName, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    out[path + u"\\" + name] = u"";
    HKEY sub = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) == ERROR_SUCCESS) {
      Dump(sub, path + u"\\" + name, out);
      RegCloseKey(sub);
    }
  }
}

std::map<std::u16string, std::u16string> Snapshot() {
  std::map<std::u16string, std::u16string> out;
  Dump(HKEY_CLASSES_ROOT, u"HKCR", out);
  return out;
}

void CreateKey(const char16_t* path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace

TEST(ServerRegistration, RegistersAppIdAndBothClassesWithTheModulePath) {
  TempRoot root;
  ASSERT_EQ(UpdateServerRegistry(NorrikThisModule(), true), S_OK);
  std::u16string module = norrik::ModuleFileName(NorrikThisModule());
  EXPECT_EQ(norrik::testing::ReadRegText(u"AppID\\{7749D642-A8BD-11D4-8560-00D0B7834D49}"), u"Cadastre");
  EXPECT_EQ(norrik::testing::ReadRegText(u"AppID\\Cadastre.EXE", u"AppID"), u"{7749D642-A8BD-11D4-8560-00D0B7834D49}");
  const char16_t* products = u"CLSID\\{7749D64E-A8BD-11D4-8560-00D0B7834D49}";
  EXPECT_EQ(norrik::testing::ReadRegText(products), u"Lumetra InstalledProductCollection Class");
  EXPECT_EQ(norrik::testing::ReadRegText(products, u"AppID"), u"{7749D642-A8BD-11D4-8560-00D0B7834D49}");
  EXPECT_EQ(norrik::testing::ReadRegText(u"CLSID\\{7749D64E-A8BD-11D4-8560-00D0B7834D49}\\LocalServer32"), module);
  EXPECT_EQ(norrik::testing::ReadRegText(u"CLSID\\{7749D64E-A8BD-11D4-8560-00D0B7834D49}\\ProgID"),
            u"Lumetra.Cadastre.InstalledProductCollection.1");
  EXPECT_EQ(norrik::testing::ReadRegText(u"CLSID\\{7749D64E-A8BD-11D4-8560-00D0B7834D49}\\TypeLib"),
            u"{7749D641-A8BD-11D4-8560-00D0B7834D49}");
  EXPECT_TRUE(norrik::testing::RegKeyExists(u"CLSID\\{7749D64E-A8BD-11D4-8560-00D0B7834D49}\\Programmable"));
  EXPECT_EQ(norrik::testing::ReadRegText(u"Lumetra.Cadastre.InstalledProductCollection\\CurVer"),
            u"Lumetra.Cadastre.InstalledProductCollection.1");
  EXPECT_EQ(norrik::testing::ReadRegText(u"CLSID\\{2EA23FF1-4A79-4899-A29B-9FA8906E5E61}"), u"UnitTypeCollection Class");
  EXPECT_EQ(norrik::testing::ReadRegText(u"Cadastre.UnitTypeCollection.1\\CLSID"),
            u"{2EA23FF1-4A79-4899-A29B-9FA8906E5E61}");
  EXPECT_EQ(norrik::testing::ReadRegText(u"CLSID\\{2EA23FF1-4A79-4899-A29B-9FA8906E5E61}\\VersionIndependentProgID"),
            u"Cadastre.UnitTypeCollection");
  EXPECT_EQ(norrik::testing::ReadRegText(u"CLSID\\{2EA23FF1-4A79-4899-A29B-9FA8906E5E61}", u"ThreadingModel"), u"<missing>");
}

TEST(ServerRegistration, UnregistrationLeavesTheRegistryAsItWasKeepingTheSharedRoots) {
  TempRoot root;
  CreateKey(u"AppID\\{00000000-1111-2222-3333-444444444444}");
  CreateKey(u"CLSID\\{00000000-1111-2222-3333-555555555555}\\InprocServer32");
  // The type library's shared roots, present on any installed system, stay too.
  CreateKey(u"Interface\\{00000000-1111-2222-3333-666666666666}");
  CreateKey(u"TypeLib\\{00000000-1111-2222-3333-777777777777}");
  auto before = Snapshot();
  ASSERT_EQ(UpdateServerRegistry(NorrikThisModule(), true), S_OK);
  EXPECT_NE(Snapshot(), before);
  // Registering twice changes nothing further.
  auto once = Snapshot();
  ASSERT_EQ(UpdateServerRegistry(NorrikThisModule(), true), S_OK);
  EXPECT_EQ(Snapshot(), once);
  ASSERT_EQ(UpdateServerRegistry(NorrikThisModule(), false), S_OK);
  EXPECT_EQ(Snapshot(), before);
}

TEST(ServerRegistration, RegistrationPublishesTheTypeLibrary) {
  TempRoot root;
  ASSERT_EQ(UpdateServerRegistry(NorrikThisModule(), true), S_OK);
  EXPECT_EQ(norrik::testing::ReadRegText(u"TypeLib\\{7749D641-A8BD-11D4-8560-00D0B7834D49}\\1.5"),
            u"Lumetra Cadastre 1.5 Type Library");
  EXPECT_EQ(norrik::testing::ReadRegText(u"Interface\\{7749D64D-A8BD-11D4-8560-00D0B7834D49}"),
            u"IERInstalledProductCollection");
  ASSERT_EQ(UpdateServerRegistry(NorrikThisModule(), false), S_OK);
  EXPECT_EQ(norrik::testing::ReadRegText(u"TypeLib\\{7749D641-A8BD-11D4-8560-00D0B7834D49}\\1.5"), u"<missing>");
}


namespace {

// What RegistrationExitCode writes for `hr`, and its exit code.
std::pair<int, std::string> ExitOf(HRESULT hr, bool bRegister) {
  std::FILE* err = std::tmpfile();
  int code = RegistrationExitCode(hr, bRegister, err);
  std::rewind(err);
  std::string text;
  for (int c; (c = std::fgetc(err)) != EOF;) text += static_cast<char>(c);
  std::fclose(err);
  return {code, text};
}

}  // namespace

TEST(RegistrationExitCode, ZeroOnlyOnSuccessElseOneWithTheHResultOnOneLine) {
  struct Case {
    HRESULT hr;
    bool bRegister;
    int code;
    const char* text;
  } cases[] = {
      {S_OK, true, 0, ""},
      {S_FALSE, false, 0, ""},
      {E_ACCESSDENIED, true, 1, "Cadastre: registration failed: 0x80070005 Access is denied.\n"},
      {TYPE_E_REGISTRYACCESS, false, 1,
       "Cadastre: unregistration failed: 0x8002801C Error accessing the OLE registry.\n"},
      // Failures whose low byte is 0: an exit status of the HRESULT cut to 8 bits reads 0.
      {static_cast<HRESULT>(0x80070100u), true, 1, "Cadastre: registration failed: 0x80070100"},
      {static_cast<HRESULT>(0x80040200u), false, 1, "Cadastre: unregistration failed: 0x80040200"},
  };
  for (const Case& c : cases) {
    auto [code, text] = ExitOf(c.hr, c.bRegister);
    EXPECT_EQ(code, c.code) << std::hex << c.hr;
    EXPECT_TRUE(text.starts_with(c.text)) << text;
    if (c.code) {
      EXPECT_TRUE(text.ends_with("\n")) << text;
      EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    }
  }
}
