/*
 * Writes registry values through the Win32 calls and checks what norrik::RegReadText and
 * norrik::RegKeyExists answer for them. SetValue stores raw bytes, mostly built by Bytes, so a
 * test decides itself whether a text is stored with its terminator. The text test compares against
 * a table of expected results, the key test against what RegOpenKeyExW does with the same path.
 * Both create their TempRoot before the first registry call.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/registry.h"
#include "testing/temp_root.h"

namespace {

using norrik::testing::TempRoot;

// Creates the key if needed, so two calls with one path put two values in the same key; a null
// name sets the default value. Returns void because ASSERT_EQ needs it: a failed assertion leaves
// only this helper, and the calling test runs on.
void SetValue(HKEY root, const char16_t* path, const char16_t* name, DWORD type,
              const std::vector<BYTE>& data) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Copies the text's bytes without adding a terminator: u"named" gives 10 bytes, while "abc" with
// an appended NUL gives 8.
std::vector<BYTE> Bytes(std::u16string_view text) {
  const auto* p = reinterpret_cast<const BYTE*>(text.data());
  return std::vector<BYTE>(p, p + text.size() * sizeof(char16_t));
}

TEST(RegistryText, ReadsTextValuesAndNothingElse) {
  TempRoot root;
  SetValue(HKEY_CLASSES_ROOT, u"Kind\\Plain", nullptr, REG_SZ, Bytes(std::u16string(u"abc") + u'\0'));
  SetValue(HKEY_CLASSES_ROOT, u"Kind\\Plain", u"Named", REG_SZ, Bytes(u"named"));  // NUL added
  SetValue(HKEY_CLASSES_ROOT, u"Kind\\Expand", nullptr, REG_EXPAND_SZ, Bytes(u"%ROOT%\\x"));
  SetValue(HKEY_CLASSES_ROOT, u"Kind\\Empty", nullptr, REG_SZ, {});
  // Joined from std::u16string parts because a plain literal would end at its first NUL when
  // turned into a view; this way all 12 units, 24 bytes, are stored.
  SetValue(HKEY_CLASSES_ROOT, u"Kind\\Cut", nullptr, REG_SZ,
           Bytes(std::u16string(u"first") + u'\0' + u"second"));
  SetValue(HKEY_CLASSES_ROOT, u"Kind\\Number", nullptr, REG_DWORD, {1, 0, 0, 0});
  SetValue(HKEY_CLASSES_ROOT, u"Kind\\List", nullptr, REG_MULTI_SZ, Bytes(u"a"));
  const std::u16string longText(5000, u'x');
  SetValue(HKEY_CLASSES_ROOT, u"Kind\\Long", nullptr, REG_SZ, Bytes(longText));
  HKEY kind = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Kind", 0, KEY_READ, &kind), ERROR_SUCCESS);

  struct Case {
    HKEY hive;
    const char16_t* subKey;
    const char16_t* valueName;
    // Tells a value that is present but empty (u"") from one that yields no text at all (nullopt).
    std::optional<std::u16string> expected;
  };
  const Case cases[] = {
      {HKEY_CLASSES_ROOT, u"Kind\\Plain", nullptr, u"abc"},
      {HKEY_CLASSES_ROOT, u"Kind\\Plain", u"", u"abc"},  // empty name: the default value
      {HKEY_CLASSES_ROOT, u"KIND\\plain", u"NAMED", u"named"},  // names ignore case
      {HKEY_CLASSES_ROOT, u"Kind\\Expand", nullptr, u"%ROOT%\\x"},  // not expanded
      {HKEY_CLASSES_ROOT, u"Kind\\Empty", nullptr, u""},
      {HKEY_CLASSES_ROOT, u"Kind\\Cut", nullptr, u"first"},  // up to the first NUL
      {HKEY_CLASSES_ROOT, u"Kind\\Long", nullptr, longText},  // no length limit
      {kind, u"Plain", nullptr, u"abc"},                        // below an open key
      {HKEY_CLASSES_ROOT, u"Kind\\Number", nullptr, std::nullopt},  // not a text
      {HKEY_CLASSES_ROOT, u"Kind\\List", nullptr, std::nullopt},
      {HKEY_CLASSES_ROOT, u"Kind\\Plain", u"Missing", std::nullopt},
      {HKEY_CLASSES_ROOT, u"Kind", nullptr, std::nullopt},  // a key without a default value
      {HKEY_CLASSES_ROOT, u"Kind\\Missing", nullptr, std::nullopt},
      {HKEY_LOCAL_MACHINE, u"Kind\\Plain", nullptr, std::nullopt},  // another hive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.subKey, c.subKey + std::char_traits<char16_t>::length(c.subKey)));
    EXPECT_EQ(norrik::RegReadText(c.hive, c.subKey, c.valueName), c.expected);
  }
  RegCloseKey(kind);
}

TEST(RegistryText, KeyExistsAnswersAsOpeningForReadingWould) {
  TempRoot root;
  // Only the child is named; its parent Present comes into being with it.
  SetValue(HKEY_CLASSES_ROOT, u"Present\\Child", nullptr, REG_SZ, Bytes(u"x"));
  const char16_t* paths[] = {u"Present", u"present\\CHILD", u"Present\\Child\\", u"",
                             u"Missing", u"Present\\Missing"};
  for (const char16_t* path : paths) {
    HKEY key = nullptr;
    bool opens = RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (key) RegCloseKey(key);
    EXPECT_EQ(norrik::RegKeyExists(HKEY_CLASSES_ROOT, path), opens);
  }
  // Fixed answers besides the comparison, which would also hold if both calls refused every path.
  EXPECT_TRUE(norrik::RegKeyExists(HKEY_CLASSES_ROOT, u"Present\\Child"));
  EXPECT_FALSE(norrik::RegKeyExists(HKEY_CLASSES_ROOT, u"Present\\Missing"));
}

}  // namespace
