#include <gtest/gtest.h>

#include <string>

#include "platform/com/combase.h"
#include "platform/com/guid.h"
#include "platform/com/registrar.h"
#include "testing/temp_root.h"
#include "platform/win32/text.h"

namespace {

using norrik::testing::TempRoot;

constexpr GUID kClass1 = {0xAD4E0572, 0x5CF5, 0x4EEE, {0x90, 0x2D, 0xED, 0x3D, 0x9D, 0x3C, 0xBE, 0x44}};
constexpr GUID kClass2 = {0x2EA23FF1, 0x4A79, 0x4899, {0xA2, 0x9B, 0x9F, 0xA8, 0x90, 0x6E, 0x5E, 0x61}};

constexpr const char* kProgIds = R"(HKCR
{
	Lumetra.Scalewright.1 = s 'Lumetra Scalewright Class' { CLSID = s '{AD4E0572-5CF5-4EEE-902D-ED3D9D3CBE44}' }
	Lumetra.Scalewright.2 = s 'Lumetra Scalewright Class' { CLSID = s '{2EA23FF1-4A79-4899-A29B-9FA8906E5E61}' }
	Lumetra.Scalewright = s 'Lumetra Scalewright Class'
	{
		CLSID = s '{AD4E0572-5CF5-4EEE-902D-ED3D9D3CBE44}'
		CurVer = s 'Lumetra.Scalewright.2'
	}
	Loop.A { CurVer = s 'Loop.B' CLSID = s '{AD4E0572-5CF5-4EEE-902D-ED3D9D3CBE44}' }
	Loop.B { CurVer = s 'Loop.A' }
	Broken.1 { CLSID = s 'not a guid' }
	Dangling { CurVer = s 'Nowhere.1' CLSID = s '{AD4E0572-5CF5-4EEE-902D-ED3D9D3CBE44}' }
	NoRemove CLSID
	{
		{AD4E0572-5CF5-4EEE-902D-ED3D9D3CBE44} { ProgID = s 'Lumetra.Scalewright.1' }
	}
}
)";

TEST(ProgId, LookupsFollowCurVerToTheCurrentVersion) {
  TempRoot root;
  ASSERT_EQ(norrik::RegistrarRun(kProgIds, true), S_OK);
  struct Case {
    const char16_t* progId;
    HRESULT hr;
    GUID clsid;
  };
  const Case cases[] = {
      {u"Lumetra.Scalewright.1", S_OK, kClass1},
      {u"lumetra.scalewright", S_OK, kClass2},
      {u"Loop.A", S_OK, kClass1},  // a CurVer loop ends; the name's own CLSID answers
      {u"Dangling", S_OK, kClass1},
      {u"Broken.1", CO_E_CLASSSTRING, {}},
      {u"Not.Registered", CO_E_CLASSSTRING, {}},
      {u"", CO_E_CLASSSTRING, {}},
  };
  for (const auto& c : cases) {
    CLSID clsid{};
    std::string label = norrik::Utf16ToUtf8(c.progId);
    EXPECT_EQ(CLSIDFromProgID(c.progId, &clsid), c.hr) << label;
    if (c.hr == S_OK) {
      EXPECT_EQ(clsid, c.clsid) << label;
    }
  }
}

TEST(ProgId, ProgIdOfARegisteredClass) {
  TempRoot root;
  ASSERT_EQ(norrik::RegistrarRun(kProgIds, true), S_OK);
  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(kClass1, &progId), S_OK);
  EXPECT_EQ(std::u16string(progId), u"Lumetra.Scalewright.1");
  CoTaskMemFree(progId);
  EXPECT_EQ(ProgIDFromCLSID(kClass2, &progId), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(progId, nullptr);
}

TEST(ProgId, ClsidFromStringTakesBracedGuidsAndProgIds) {
  TempRoot root;
  ASSERT_EQ(norrik::RegistrarRun(kProgIds, true), S_OK);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromString(u"{ad4e0572-5cf5-4eee-902d-ed3d9d3cbe44}", &clsid), S_OK);
  EXPECT_EQ(clsid, kClass1);
  EXPECT_EQ(CLSIDFromString(u"Lumetra.Scalewright.2", &clsid), S_OK);
  EXPECT_EQ(clsid, kClass2);
  EXPECT_EQ(CLSIDFromString(u"{AD4E0572-5CF5-4EEE-902D-ED3D9D3CBE4}", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromString(u"AD4E0572-5CF5-4EEE-902D-ED3D9D3CBE44", &clsid), CO_E_CLASSSTRING);
  IID iid{};
  EXPECT_EQ(IIDFromString(u"{2EA23FF1-4A79-4899-A29B-9FA8906E5E61}", &iid), S_OK);
  EXPECT_EQ(iid, kClass2);
  EXPECT_EQ(IIDFromString(u"Lumetra.Scalewright.2", &iid), E_INVALIDARG);
}

TEST(ProgId, GuidStringsAreUpperCaseWithBraces) {
  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(kClass1, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"{AD4E0572-5CF5-4EEE-902D-ED3D9D3CBE44}");
  CoTaskMemFree(text);

  OLECHAR buf[39];
  EXPECT_EQ(StringFromGUID2(kClass2, buf, 39), 39);
  EXPECT_EQ(std::u16string(buf), u"{2EA23FF1-4A79-4899-A29B-9FA8906E5E61}");
  EXPECT_EQ(StringFromGUID2(kClass2, buf, 38), 0);
}

}  // namespace
