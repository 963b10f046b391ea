#include "platform/com/registrar.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/combase.h"
#include "platform/win32/registry.h"
#include "testing/temp_root.h"
#include "platform/win32/text.h"
#include "testing/registry_text.h"

namespace {

std::u16string Text(const char16_t* path, const char16_t* name = nullptr) {
  return norrik::testing::ReadRegText(path, name);
}
bool Exists(const char16_t* path) { return norrik::testing::RegKeyExists(path); }

using norrik::RegistrarReplacement;
using norrik::RegistrarRun;
using norrik::testing::TempRoot;

constexpr const char* kAppIdScript = R"(HKCR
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

constexpr const char* kClassScript = R"(HKCR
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
			ProgID = s 'Lumetra.Cadastre.InstalledProductCollection.1'
			VersionIndependentProgID = s 'Lumetra.Cadastre.InstalledProductCollection'
			ForceRemove 'Programmable'
			LocalServer32 = s '%MODULE%'
			val AppID = s '{7749D642-A8BD-11D4-8560-00D0B7834D49}'
			'TypeLib' = s '{7749D641-A8BD-11D4-8560-00D0B7834D49}'
		}
	}
}
)";

constexpr const char* kInprocScript = R"(HKCR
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

std::string Export(const char16_t* path) {
  std::string text;
  LSTATUS st = norrik::RegExportKey(HKEY_CLASSES_ROOT, path, text);
  return st == ERROR_SUCCESS ? text : "<missing " + std::to_string(st) + ">";
}

// The text of a value of HKCR\<path>, or "<missing>".
void Put(const char16_t* path, const char16_t* name, std::u16string_view text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  std::u16string copy(text);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(copy.c_str()), (copy.size() + 1) * 2);
  RegCloseKey(key);
}

const RegistrarReplacement kModule[] = {{u"MODULE", u"/opt/norrik/bin/cadastre"}};

TEST(Registrar, ServerScriptsRegisterAndUnregisterLeavingOtherEntries) {
  TempRoot root;
  Put(u"CLSID\\{00000000-0000-0000-0000-0000000000AA}", nullptr, u"Someone else");
  Put(u"AppID\\Other.EXE", u"AppID", u"{00000000-0000-0000-0000-0000000000BB}");
  const std::string before = Export(nullptr);

  ASSERT_EQ(RegistrarRun(kAppIdScript, true), S_OK);
  ASSERT_EQ(RegistrarRun(kClassScript, true, kModule), S_OK);
  ASSERT_EQ(RegistrarRun(kInprocScript, true, kModule), S_OK);

  EXPECT_EQ(Text(u"AppID\\{7749D642-A8BD-11D4-8560-00D0B7834D49}"), u"Cadastre");
  EXPECT_EQ(Text(u"AppID\\Cadastre.EXE", u"AppID"), u"{7749D642-A8BD-11D4-8560-00D0B7834D49}");
  const char16_t* clsidKey = u"CLSID\\{7749D64E-A8BD-11D4-8560-00D0B7834D49}";
  EXPECT_EQ(Text(clsidKey), u"Lumetra InstalledProductCollection Class");
  EXPECT_EQ(Text(clsidKey, u"AppID"), u"{7749D642-A8BD-11D4-8560-00D0B7834D49}");
  EXPECT_EQ(Text(u"CLSID\\{7749D64E-A8BD-11D4-8560-00D0B7834D49}\\LocalServer32"),
            u"/opt/norrik/bin/cadastre");
  EXPECT_EQ(Text(u"CLSID\\{7749D64E-A8BD-11D4-8560-00D0B7834D49}\\TypeLib"),
            u"{7749D641-A8BD-11D4-8560-00D0B7834D49}");
  EXPECT_TRUE(Exists(u"CLSID\\{7749D64E-A8BD-11D4-8560-00D0B7834D49}\\Programmable"));
  EXPECT_EQ(Text(u"Lumetra.Cadastre.InstalledProductCollection\\CurVer"),
            u"Lumetra.Cadastre.InstalledProductCollection.1");
  EXPECT_EQ(Text(u"CLSID\\{AD4E0572-5CF5-4EEE-902D-ED3D9D3CBE44}\\InprocServer32", u"ThreadingModel"),
            u"Both");

  EXPECT_EQ(RegistrarRun(kInprocScript, false, kModule), S_OK);
  EXPECT_EQ(RegistrarRun(kClassScript, false, kModule), S_OK);
  EXPECT_EQ(RegistrarRun(kAppIdScript, false), S_OK);
  EXPECT_EQ(Export(nullptr), before);
}

TEST(Registrar, UnregisteringKeepsNoRemoveRootsItCreated) {
  TempRoot root;
  ASSERT_EQ(RegistrarRun(kAppIdScript, true), S_OK);
  ASSERT_EQ(RegistrarRun(kClassScript, true, kModule), S_OK);
  ASSERT_EQ(RegistrarRun(kClassScript, false, kModule), S_OK);
  ASSERT_EQ(RegistrarRun(kAppIdScript, false), S_OK);
  EXPECT_EQ(Export(nullptr),
            "Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT]\n\n"
            "[HKEY_CLASSES_ROOT\\AppID]\n\n[HKEY_CLASSES_ROOT\\CLSID]\n\n");
  // Unregistering what is not there is not an error.
  EXPECT_EQ(RegistrarRun(kClassScript, false, kModule), S_OK);
}

TEST(Registrar, ForceRemoveReplacesTheWholeClassKey) {
  TempRoot root;
  Put(u"CLSID\\{7749D64E-A8BD-11D4-8560-00D0B7834D49}\\InprocServer32", nullptr, u"stale.so");
  Put(u"CLSID\\{7749D64E-A8BD-11D4-8560-00D0B7834D49}\\Programmable", u"leftover", u"x");
  ASSERT_EQ(RegistrarRun(kClassScript, true, kModule), S_OK);
  EXPECT_FALSE(Exists(u"CLSID\\{7749D64E-A8BD-11D4-8560-00D0B7834D49}\\InprocServer32"));
  EXPECT_EQ(Text(u"CLSID\\{7749D64E-A8BD-11D4-8560-00D0B7834D49}\\Programmable", u"leftover"), u"<missing>");
}

TEST(Registrar, ValueTypesQuotingAndReplacements) {
  TempRoot root;
  const RegistrarReplacement map[] = {{u"MODULE", u"/it's/here"}, {u"Name", u"N"}};
  ASSERT_EQ(RegistrarRun(R"(HKEY_CURRENT_USER
{
	'Software' { 'Types %Name%'
	{
		val Text = s 'it''s 100%% %MODULE%'
		val Expand = e '%%HOME%%\x'
		val Dec = d '4294967295'
		val Hex = d '0x1A'
		val Bytes = b '014AFF'
		val List = m 'one\0two'
	} }
})",
                         true, map),
            S_OK);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\types n", 0, KEY_READ, &key), ERROR_SUCCESS);
  struct Expected {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> data;
  };
  auto wide = [](std::u16string_view s) {
    std::vector<BYTE> out;
    for (char16_t c : s) {
      out.push_back(static_cast<BYTE>(c));
      out.push_back(static_cast<BYTE>(c >> 8));
    }
    return out;
  };
  const Expected expected[] = {
      {u"Text", REG_SZ, wide(std::u16string(u"it's 100% /it's/here") + u'\0')},
      {u"Expand", REG_EXPAND_SZ, wide(std::u16string(u"%HOME%\\x") + u'\0')},
      {u"Dec", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}},
      {u"Hex", REG_DWORD, {0x1A, 0, 0, 0}},
      {u"Bytes", REG_BINARY, {0x01, 0x4A, 0xFF}},
      {u"List", REG_MULTI_SZ, wide(std::u16string(u"one\0two\0\0", 9))},
  };
  for (const auto& e : expected) {
    BYTE data[128];
    DWORD size = sizeof data, type = 0;
    ASSERT_EQ(RegQueryValueExW(key, e.name, nullptr, &type, data, &size), ERROR_SUCCESS)
        << norrik::Utf16ToUtf8(e.name);
    EXPECT_EQ(type, e.type) << norrik::Utf16ToUtf8(e.name);
    EXPECT_EQ(std::vector<BYTE>(data, data + size), e.data) << norrik::Utf16ToUtf8(e.name);
  }
  RegCloseKey(key);
}

TEST(Registrar, DeleteMarkRemovesAKeyWhenRegistering) {
  TempRoot root;
  Put(u"Obsolete.Name\\CLSID", nullptr, u"{00000000-0000-0000-0000-000000000001}");
  ASSERT_EQ(RegistrarRun("HKCR { Delete Obsolete.Name Fresh = s 'x' }", true), S_OK);
  EXPECT_FALSE(Exists(u"Obsolete.Name"));
  EXPECT_EQ(Text(u"Fresh"), u"x");
}

TEST(Registrar, SyntaxErrorsChangeNothing) {
  const char* const broken[] = {
      "HKCR { Key = s 'unterminated }",
      "HKCR { Key { Sub = s 'x' }",
      "HKEY_NOWHERE { Key = s 'x' }",
      "HKCR { Key = q 'x' }",
      "HKCR { Key = d '12abc' }",
      "HKCR { Key = d '4294967296' }",
      "HKCR { Key = b '123' }",
      "HKCR { Key = s '%UNKNOWN%' }",
      "HKCR { Key { val = s 'x' } }",
      "HKCR { val Loose = s 'x' }",
      "HKCR { Good = s 'x' } HKCU",
  };
  for (const char* script : broken) {
    TempRoot root;
    Put(u"Existing", nullptr, u"kept");
    const std::string before = Export(nullptr);
    EXPECT_EQ(RegistrarRun(script, true), DISP_E_EXCEPTION) << script;
    EXPECT_EQ(RegistrarRun(script, false), DISP_E_EXCEPTION) << script;
    EXPECT_EQ(Export(nullptr), before) << script;
  }
}

TEST(Registrar, FailedRegistrationRollsBackWhatItWrote) {
  TempRoot root;
  Put(u"CLSID\\{7749D64E-A8BD-11D4-8560-00D0B7834D49}\\Old", u"v", u"old");
  Put(u"Lumetra.Cadastre.InstalledProductCollection.1", nullptr, u"previous text");
  const std::string before = Export(nullptr);
  // The class script changes HKCR first; the unreadable HKLM hive then fails the run.
  std::ofstream(root.path() + "/registry/HKLM.reg") << "this is not a hive\n";
  std::string script = std::string(kClassScript) + "HKLM { Software { Lumetra = s 'x' } }";
  HRESULT hr = RegistrarRun(script.c_str(), true, kModule);
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_BADDB));
  EXPECT_EQ(Export(nullptr), before);
}

TEST(Registrar, ModuleFileNameNamesTheBinaryThatHoldsTheAddress) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::u16string program = norrik::Utf8ToUtf16(std::string(exe, n));
  static int inThisProgram = 0;
  EXPECT_EQ(norrik::ModuleFileName(&inThisProgram), program);
  EXPECT_EQ(norrik::ModuleFileName(nullptr), program);
  std::string library = norrik::Utf16ToUtf8(
      norrik::ModuleFileName(reinterpret_cast<HMODULE>(&norrik::RegistrarRun)));
  EXPECT_EQ(library.front(), '/');
  EXPECT_NE(library.find("libnorrik-com"), std::string::npos) << library;
}

TEST(Registrar, UpdateRegistryFromScriptWritesTheModulePath) {
  TempRoot root;
  static int marker = 0;
  ASSERT_EQ(norrik::UpdateRegistryFromScript(&marker, kInprocScript, true), S_OK);
  EXPECT_EQ(Text(u"CLSID\\{AD4E0572-5CF5-4EEE-902D-ED3D9D3CBE44}\\InprocServer32"),
            norrik::ModuleFileName(&marker));
  ASSERT_EQ(norrik::UpdateRegistryFromScript(&marker, kInprocScript, false), S_OK);
  EXPECT_FALSE(Exists(u"Lumetra.Scalewright"));
  EXPECT_TRUE(Exists(u"CLSID"));
}

}  // namespace
