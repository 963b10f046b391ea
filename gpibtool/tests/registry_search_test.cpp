// The hardware check's registry search on a temporary registry.
#include <gtest/gtest.h>

#include <string>

#include "gpibtool/registry_search.h"
#include "platform/win32/registry.h"
#include "testing/temp_root.h"

namespace {

// The same path as the narrow string in Search(); the two have to be changed together, or the
// tests would write where the search doesn't look.
const char16_t kEnum[] = u"SYSTEM\\ControlSet001\\Enum";

// Creates the key and its missing parents if needed. A failed ASSERT leaves only this helper, so
// the calling test carries on.
void SetValue(const std::u16string& key, const std::u16string& name, DWORD type, const void* data, DWORD size) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(handle, name.c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(handle);
}

void SetText(const std::u16string& key, const std::u16string& name, DWORD type, const std::u16string& text,
             bool terminated = true) {
  // The size is in bytes and c_str() always has a null to include: "xGPIB" is stored as 12 bytes
  // with it and 10 without.
  SetValue(key, name, type, text.c_str(), DWORD((text.size() + (terminated ? 1 : 0)) * sizeof(char16_t)));
}

void MakeKey(const std::u16string& key) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(handle);
}

bool Search() { return FindInRegistry(HKEY_LOCAL_MACHINE, "SYSTEM\\ControlSet001\\Enum", "GPIB"); }

TEST(RegistrySearch, FindsTheWordInNamesAndTextDataOnly) {
  const std::u16string key = std::u16string(kEnum) + u"\\PCI\\VEN_0001\\0000";
  struct Case {
    const char* what;
    std::u16string name;
    DWORD type;
    // REG_SZ is the one type here whose data is searched. The REG_MULTI_SZ row gives its length, 9
    // characters and 2 nulls, because the string would otherwise end at the first null.
    std::u16string data;
    bool found;
  } cases[] = {
      {"REG_SZ data", u"DeviceDesc", REG_SZ, u"PCI-GPIB board", true},
      {"REG_EXPAND_SZ data", u"DeviceDesc", REG_EXPAND_SZ, u"%SystemRoot%\\GPIB", false},
      {"REG_MULTI_SZ data", u"HardwareID", REG_MULTI_SZ, std::u16string(u"ROOT\\GPIB\0\0", 11), false},
      {"value name", u"GPIBSetting", REG_DWORD, std::u16string(2, u'\0'), true},
      {"small letters", u"DeviceDesc", REG_SZ, u"pci-gpib board", false},
      {"unterminated REG_SZ", u"DeviceDesc", REG_SZ, u"xGPIB", true},
  };
  for (const Case& c : cases) {
    // A new registry for each row, so a match left by an earlier one can't be found.
    norrik::testing::TempRoot root;
    // The row is picked by its `what` text; renaming it would turn it into a second terminated
    // case.
    SetText(key, c.name, c.type, c.data, std::string(c.what) != "unterminated REG_SZ");
    EXPECT_EQ(Search(), c.found) << c.what;
  }
}

TEST(RegistrySearch, SubkeyNamesMatchAtAnyDepthAndAMissingKeyIsNoMatch) {
  norrik::testing::TempRoot root;
  EXPECT_FALSE(Search());  // no Enum key at all
  MakeKey(std::u16string(kEnum) + u"\\Root\\LEGACY_BEEP\\0000");
  EXPECT_FALSE(Search());
  MakeKey(std::u16string(kEnum) + u"\\Root\\LEGACY_BEEP\\0000\\Ni GPIB-USB");
  EXPECT_TRUE(Search());
  // The key name found just above doesn't match in small letters.
  EXPECT_FALSE(FindInRegistry(HKEY_LOCAL_MACHINE, "SYSTEM\\ControlSet001\\Enum", "gpib"));
}

TEST(RegistrySearch, OverlongNamesAndDataAreSkippedAndTheWalkGoesOn) {
  norrik::testing::TempRoot root;
  const std::u16string first = std::u16string(kEnum) + u"\\A";
  // Over 200 bytes: skipped, though they hold the word.
  SetText(first, u"Desc", REG_SZ, u"GPIB" + std::u16string(300, u'x'));
  // The word stands at the start, so a search that cut long names to its limit would still find
  // it; they must be skipped whole.
  SetText(first, u"GPIB" + std::u16string(250, u'n'), REG_SZ, u"nothing");
  MakeKey(first + u"\\" + std::u16string(230, u'k') + u"GPIB");
  EXPECT_FALSE(Search());
  // Found in a later value and a later key all the same.
  SetText(first, u"Zed", REG_SZ, u"board GPIB");
  EXPECT_TRUE(Search());
}

TEST(RegistrySearch, ADeepTreeIsWalked) {
  norrik::testing::TempRoot root;
  std::u16string path = kEnum;
  {
    // The batch ends with this block, before Search() reads the tree.
    norrik::RegistryBatch batch;
    // As deep as the registry lets a key be (512 levels, three of them above Enum).
    for (int depth = 0; depth < 509; ++depth) {
      // At depths 0, 100 and so on up to 500, the final "k" is replaced by "a\b", giving a sibling
      // with a child of its own. The "k" keys themselves are all created by the SetText call after
      // the loop.
      path += u"\\k";
      // Dead-end siblings that sort before "k", so the walk leaves and resumes levels.
      if (depth % 100 == 0) MakeKey(path.substr(0, path.size() - 1) + u"a\\b");
    }
    SetText(path, u"Desc", REG_SZ, u"the GPIB board at the bottom");
  }
  EXPECT_TRUE(Search());
}

}  // namespace
