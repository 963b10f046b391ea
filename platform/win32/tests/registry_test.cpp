/*
 * Checks registry calls made through handles against hives kept as .reg text, and checks the key
 * tree and the text reader and writer directly. Registry tests start by making a TempRoot, under
 * whose registry folder the hive files appear, so a test sees just the keys it made itself.
 * Results are often checked twice: through the API, and by parsing or comparing the hive file,
 * which is what another process would read. Tests about concurrency fork real processes or start a
 * thread, and a forked child reports back through its exit status alone. RegistryTree tests use no
 * root and work on RegNode trees in memory.
 */
#include "platform/win32/registry.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/debug.h"
#include "platform/win32/registry_tree.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

namespace {

using norrik::testing::TempRoot;

// Gives the bytes in which string values are stored: low byte first, then a two-byte terminator.
// For example, u"ab" becomes 61 00 62 00 00 00. The empty string still yields two zero bytes, so
// empty text and empty binary data stay distinct.
std::vector<BYTE> Wide(std::u16string_view s) {
  std::vector<BYTE> out;
  for (char16_t c : s) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// Creates the key, or opens it if it is there already; several tests rely on the second use to
// reopen a key. A function that returns a value can't use ASSERT, so a failure is recorded here
// and the test goes on. The caller has to close the handle.
HKEY Create(HKEY root, const char16_t* path) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  return key;
}

// Asks for the size first and then reads into a buffer of exactly that size, so a size reported
// too small shows up as a failing second call. If the first call fails, its status is returned and
// data keeps its old content.
LSTATUS Query(HKEY key, const char16_t* name, DWORD& type, std::vector<BYTE>& data) {
  DWORD size = 0;
  LSTATUS st = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  if (st != ERROR_SUCCESS) return st;
  data.assign(size, 0);
  return RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
}

// Reads in binary mode so that comparisons are byte for byte. A file that can't be opened gives an
// empty string rather than an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::u16string EnumKeyName(HKEY key, DWORD index) {
  char16_t name[256];
  DWORD cch = 256;
  if (RegEnumKeyExW(key, index, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return u"<none>";
  return std::u16string(name, cch);
}

struct ValueCase {
  const char* label;
  const char16_t* name;
  DWORD type;
  std::vector<BYTE> data;
};

// The same table is checked against the open handle and against the hive file, so a fault in
// writing or parsing the text can't hide behind the copy in memory.
TEST(Registry, ValuesOfEveryTypeSurviveTheHiveFile) {
  TempRoot root;
  std::vector<BYTE> longBinary;
  // Since 7 is odd, the first 256 products take on all 256 byte values, so no byte is left
  // untested in the long blob.
  for (int i = 0; i < 300; ++i) longBinary.push_back(static_cast<BYTE>(i * 7));
  // The empty name stands for a key's default value. The list gives its length, 8, explicitly
  // because it contains zeros: "one", zero, "two", zero. Wide then adds the last zero that closes
  // the list.
  const ValueCase cases[] = {
      {"plain text", u"", REG_SZ, Wide(u"Lumetra Scalewright Class")},
      {"quotes and backslashes", u"Path \"q\"", REG_SZ, Wide(u"C:\\Program Files\\\"x\"\\")},
      {"non-ASCII text", u"Größe", REG_SZ, Wide(u"μs → °C")},
      {"line break in text", u"Multi line", REG_SZ, Wide(u"a\r\nb")},
      {"unpaired surrogate in text", u"Lone", REG_SZ, Wide(std::u16string{u'a', char16_t(0xD800), u'b'})},
      {"empty text", u"Empty", REG_SZ, Wide(u"")},
      {"expandable text", u"Expand", REG_EXPAND_SZ, Wide(u"%SystemRoot%\\x")},
      {"string list", u"List", REG_MULTI_SZ, Wide(std::u16string(u"one\0two\0", 8))},
      {"number", u"Count", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {"long binary", u"Blob", REG_BINARY, longBinary},
      {"empty binary", u"Nothing", REG_BINARY, {}},
  };
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Lumetra\\Values");
  for (const auto& c : cases)
    ASSERT_EQ(RegSetValueExW(key, c.name, 0, c.type, c.data.data(), c.data.size()), ERROR_SUCCESS)
        << c.label;

  // The file is read while the key is still open: a finished set call must already have reached
  // the disk, without waiting for a close.
  norrik::RegNode parsed;
  std::string error;
  ASSERT_TRUE(norrik::ParseRegText(ReadFile(root.path() + "/registry/HKLM.reg"),
                                   u"HKEY_LOCAL_MACHINE", parsed, &error))
      << error;
  const norrik::RegNode* fromFile =
      parsed.FindSubkey(u"SOFTWARE")->FindSubkey(u"Lumetra")->FindSubkey(u"Values");
  ASSERT_NE(fromFile, nullptr);
  for (const auto& c : cases) {
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(Query(key, c.name, type, data), ERROR_SUCCESS) << c.label;
    EXPECT_EQ(type, c.type) << c.label;
    EXPECT_EQ(data, c.data) << c.label;
    const norrik::RegValue* v = fromFile->FindValue(c.name);
    ASSERT_NE(v, nullptr) << c.label;
    EXPECT_EQ(v->type, c.type) << c.label;
    EXPECT_EQ(v->data, c.data) << c.label;
  }
  RegCloseKey(key);
}

// Text passed without its final zero gets one added on storing, so a reader can rely on finding
// it.
TEST(Registry, StringsWithoutTerminatorAreStoredWithOne) {
  TempRoot root;
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\T");
  const char16_t text[] = u"abc";
  // The 6 bytes cover the three characters and leave out the terminator that the array does have.
  // What comes back is 8 bytes long.
  ASSERT_EQ(RegSetValueExW(key, u"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 6), ERROR_SUCCESS);
  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_EQ(Query(key, u"v", type, data), ERROR_SUCCESS);
  EXPECT_EQ(data, Wide(u"abc"));
  RegCloseKey(key);
}

// Look-ups ignore case for key and value names alike, while enumeration gives back the spelling
// used at creation.
TEST(Registry, NamesIgnoreCaseAndKeepTheirCase) {
  TempRoot root;
  HKEY key = Create(HKEY_CLASSES_ROOT, u"CLSID\\{AD4E0572-5cf5-4EEE-902D-ED3D9D3CBE44}");
  DWORD one = 1;
  ASSERT_EQ(RegSetValueExW(key, u"ThreadingModel", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4),
            ERROR_SUCCESS);
  RegCloseKey(key);

  // Opens the key by a path in which both parts are spelt in other cases than the stored ones.
  HKEY again = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"clsid\\{ad4e0572-5CF5-4eee-902d-ed3d9d3cbe44}", 0,
                          KEY_READ, &again),
            ERROR_SUCCESS);
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_EQ(Query(again, u"THREADINGMODEL", type, data), ERROR_SUCCESS);

  // Setting through another spelling replaces the value, and the name takes the new spelling
  // only when the caller gives one; creating through another spelling keeps the key's case.
  HKEY sameKey = Create(HKEY_CLASSES_ROOT, u"CLSID\\{AD4E0572-5CF5-4EEE-902D-ED3D9D3CBE44}");
  RegCloseKey(sameKey);
  HKEY clsid = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &clsid), ERROR_SUCCESS);
  // The second Create differed from the first in "5CF5" against "5cf5". Finding the first spelling
  // at index 0 and nothing at index 1 shows that it opened the old key instead of adding a
  // sibling.
  EXPECT_EQ(EnumKeyName(clsid, 0), u"{AD4E0572-5cf5-4EEE-902D-ED3D9D3CBE44}");
  EXPECT_EQ(EnumKeyName(clsid, 1), u"<none>");
  char16_t name[64];
  DWORD cch = 64;
  // The value was just read as THREADINGMODEL, yet its stored name is unchanged.
  ASSERT_EQ(RegEnumValueW(again, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, cch), u"ThreadingModel");
  RegCloseKey(clsid);
  RegCloseKey(again);
}

// Index order is name order, not the order of creation. The names mix cases because a plain
// comparison of character codes would put "Alpha" and "Delta" before "beta".
TEST(Registry, SubkeysAndValuesEnumerateInNameOrderIgnoringCase) {
  TempRoot root;
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Order");
  for (const char16_t* sub : {u"beta", u"Alpha", u"gamma", u"Delta"}) RegCloseKey(Create(key, sub));
  DWORD v = 0;
  // The unnamed default value takes part in the enumeration and sorts first, since an empty name
  // is less than any other.
  for (const char16_t* name : {u"zeta", u"Eta", u"", u"theta"})
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);

  std::vector<std::u16string> keys, values;
  for (DWORD i = 0;; ++i) {
    std::u16string n = EnumKeyName(key, i);
    if (n == u"<none>") break;
    keys.push_back(n);
  }
  // The status is looked at directly here, so that just ERROR_NO_MORE_ITEMS ends the loop and any
  // other failure stops the test.
  for (DWORD i = 0;; ++i) {
    char16_t name[32];
    DWORD cch = 32;
    LSTATUS st = RegEnumValueW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (st == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(st, ERROR_SUCCESS);
    values.emplace_back(name, cch);
  }
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"beta", u"Delta", u"gamma"}));
  EXPECT_EQ(values, (std::vector<std::u16string>{u"", u"Eta", u"theta", u"zeta"}));

  // The longest names are counted in characters without a terminator: 5 for "Alpha" and 5 for
  // "theta". The longest data is counted in bytes, 4 for a DWORD.
  DWORD subkeys = 0, nValues = 0, maxSub = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &maxSub, nullptr, &nValues,
                             &maxName, &maxData, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 4u);
  EXPECT_EQ(nValues, 4u);
  EXPECT_EQ(maxSub, 5u);
  EXPECT_EQ(maxName, 5u);
  EXPECT_EQ(maxData, 4u);
  RegCloseKey(key);
}

// Subkeys written in any order (here in reverse, in mixed case, in one batch) enumerate in name
// order ignoring case, by index, before and after the hive is read back, and after removals.
TEST(Registry, ManySiblingsWrittenInAnyOrderEnumerateInNameOrder) {
  TempRoot root;
  // Many more than one block of subkeys holds, so enumeration by index has to cross from block to
  // block.
  constexpr int kKeys = 3000;
  HKEY parent = Create(HKEY_CURRENT_USER, u"Software\\Many");
  std::vector<std::u16string> names;
  {
    // The batch gathers the 3000 creations into one commit. The inner scope ends it before the
    // checks below, which then look at committed state.
    norrik::RegistryBatch batch;
    for (int i = kKeys - 1; i >= 0; --i) {
      // Odd numbers get "k" and even ones "K", so a comparison that minded case would split the
      // names into two groups.
      std::u16string name = (i % 2 ? u"k" : u"K") + norrik::Utf8ToUtf16(std::to_string(i));
      names.push_back(name);
      RegCloseKey(Create(parent, name.c_str()));
    }
    ASSERT_EQ(batch.Commit(), ERROR_SUCCESS);
  }
  // Sorted with the tree's own comparison. The digits compare as text, so "K10" comes before "K2".
  std::sort(names.begin(), names.end(), [](const std::u16string& a, const std::u16string& b) {
    return norrik::CompareNoCase(a, b) < 0;
  });
  // Opens the key anew at each use, then checks the count, the name at each index and that the
  // index just past the end gives nothing. An ASSERT that fails in here leaves the lambda, not the
  // test.
  auto expectOrder = [&](const std::vector<std::u16string>& expected) {
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Many");
    DWORD count = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(count, expected.size());
    for (DWORD i = 0; i < count; ++i) ASSERT_EQ(EnumKeyName(key, i), expected[i]) << i;
    EXPECT_EQ(EnumKeyName(key, count), u"<none>");
    RegCloseKey(key);
  };
  expectOrder(names);
  // Another process's view: the hive read back from its file.
  norrik::RegNode reread;
  std::string error;
  ASSERT_TRUE(norrik::ParseRegText(ReadFile(root.path() + "/registry/HKCU.reg"), u"HKEY_CURRENT_USER", reread, &error))
      << error;
  // Both steps use a spelling other than the stored one, so the look-up in a parsed tree is tested
  // for ignoring case as well.
  const norrik::RegNode* many = reread.FindSubkey(u"software") ? reread.FindSubkey(u"software")->FindSubkey(u"MANY")
                                                               : nullptr;
  ASSERT_NE(many, nullptr);
  ASSERT_EQ(many->Subkeys().size(), names.size());
  EXPECT_EQ(many->Subkeys()[0]->Name(), names[0]);
  EXPECT_EQ(many->Subkeys()[names.size() - 1]->Name(), names.back());
  // Removals from the middle and both ends.
  for (const std::u16string& gone : {names[names.size() / 2], names.front(), names.back()})
    ASSERT_EQ(RegDeleteKeyW(parent, gone.c_str()), ERROR_SUCCESS);
  // Dropping the first name moves the others down by one, so the middle one, at index 1500 of
  // names, is now at 1499. That is where the minus one comes from.
  std::vector<std::u16string> left(names.begin() + 1, names.end() - 1);
  left.erase(left.begin() + static_cast<std::ptrdiff_t>(names.size() / 2 - 1));
  expectOrder(left);
  RegCloseKey(parent);
}

// A buffer that is too small gives ERROR_MORE_DATA and the size to try again with, for value data
// as well as for key names.
TEST(Registry, SmallBuffersReportTheSizeNeeded) {
  TempRoot root;
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Sizes\\LongSubkeyName");
  RegCloseKey(key);
  key = Create(HKEY_LOCAL_MACHINE, u"Sizes");
  std::vector<BYTE> text = Wide(u"twelve chars");
  RegSetValueExW(key, u"v", 0, REG_SZ, text.data(), text.size());

  // "twelve chars" takes 12 characters and a terminator at 2 bytes each, so 26 bytes are asked for
  // against the 4 on offer.
  BYTE small[4];
  DWORD size = sizeof small;
  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, text.size());

  char16_t name[4];
  DWORD cch = 4;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // The name has 14 characters, and the size needed counts the terminator too. A successful call
  // reports the length without it, so the two results must not be mixed up.
  EXPECT_EQ(cch, 15u);
  RegCloseKey(key);
}

// Covers a missing key, a key whose default value was never set, a missing named value and a
// handle that has been closed already.
TEST(Registry, MissingKeysAndValuesAreNotFound) {
  TempRoot root;
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"NoSuchKey", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // A failed open leaves the caller's handle null, so code that closes the handle when it is not
  // null stays correct.
  EXPECT_EQ(key, nullptr);
  key = Create(HKEY_CLASSES_ROOT, u"Present");
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_EQ(Query(key, nullptr, type, data), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(key, u"absent"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A second close of the same handle is reported as an error rather than ignored.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

// Deleting a single key works by path but refuses a key that still has subkeys; deleting a tree
// takes them all along.
TEST(Registry, DeleteKeyRefusesAKeyWithSubkeysAndDeleteTreeDoesNot) {
  TempRoot root;
  RegCloseKey(Create(HKEY_CLASSES_ROOT, u"Outer\\Inner\\Deepest"));
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Outer"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Outer\\Inner\\Deepest"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Outer\\Inner\\Deepest"), ERROR_FILE_NOT_FOUND);

  // "Outer" and "Outer\Inner" outlived the removal of their deepest key. The tree is given a child
  // again so that the next call has something below it to remove.
  RegCloseKey(Create(HKEY_CLASSES_ROOT, u"Outer\\Inner\\Again"));
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"OUTER"), ERROR_SUCCESS);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Outer", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"Outer"), ERROR_FILE_NOT_FOUND);
}

// With a null subkey the call acts on the handle's own key: subkeys and values go, but the key and
// its handle stay usable.
TEST(Registry, DeleteTreeWithoutSubkeyEmptiesTheKeyAndKeepsIt) {
  TempRoot root;
  HKEY key = Create(HKEY_CURRENT_USER, u"Holder");
  RegCloseKey(Create(key, u"Child"));
  DWORD v = 3;
  RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
  ASSERT_EQ(RegDeleteTreeW(key, nullptr), ERROR_SUCCESS);
  // Starting from 9 makes sure that the zeros found below were written by the call.
  DWORD subkeys = 9, values = 9;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 0u);
  EXPECT_EQ(values, 0u);
  RegCloseKey(key);
}

// A handle doesn't keep its key alive. After the deletion, setting, reading, creating below it and
// enumerating all say ERROR_KEY_DELETED, which tells callers more than "not found" would. The
// handle must still be closed, and closing it succeeds.
TEST(Registry, HandlesOfDeletedKeysReportTheDeletion) {
  TempRoot root;
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Doomed");
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Doomed"), ERROR_SUCCESS);
  DWORD v = 1, type = 0;
  std::vector<BYTE> data;
  EXPECT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_KEY_DELETED);
  EXPECT_EQ(Query(key, u"v", type, data), ERROR_KEY_DELETED);
  HKEY child = nullptr;
  EXPECT_EQ(RegCreateKeyExW(key, u"Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
            ERROR_KEY_DELETED);
  char16_t name[8];
  DWORD cch = 8;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// The disposition speaks of the last key on the path. The second call spells the path in lower
// case and must find the same key.
TEST(Registry, CreateReportsWhetherTheKeyIsNew) {
  TempRoot root;
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"A\\B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"a\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  RegCloseKey(key);
}

// The hive is a text file split into lines and encoded in UTF-8, in which a line break within a
// name or half a surrogate pair has no plain written form. Such names are refused when creating,
// opening and setting.
TEST(Registry, NamesThatCannotBeStoredAsWrittenAreRefused) {
  TempRoot root;
  const char16_t high = 0xD800, low = 0xDC00;
  // Names are built from separate parts because a lone surrogate can't be written as a universal
  // character name in a literal.
  struct Case {
    const char* label;
    std::u16string name;
  } cases[] = {
      {"line feed", u"bad\nname"},
      {"carriage return and line feed", u"bad\r\nname"},
      {"high surrogate at the end", std::u16string(u"bad") + high},
      {"high surrogate before a letter", std::u16string(u"a") + high + u"b"},
      {"low surrogate alone", std::u16string(u"a") + low},
      {"surrogates in the wrong order", std::u16string(u"a") + low + high},
  };
  HKEY good = Create(HKEY_LOCAL_MACHINE, u"Good");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, c.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    // Opening gives ERROR_INVALID_PARAMETER too, not ERROR_FILE_NOT_FOUND: the name is checked
    // before it is looked up.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, c.name.c_str(), 0, KEY_READ, &key),
              ERROR_INVALID_PARAMETER);
    DWORD v = 0;
    EXPECT_EQ(RegSetValueExW(good, c.name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
              ERROR_INVALID_PARAMETER);
  }
  // "Good" fills index 0. A key at index 1 would mean that one of the refused names had been
  // stored after all.
  EXPECT_EQ(EnumKeyName(HKEY_LOCAL_MACHINE, 1), u"<none>");
  DWORD values = 99;
  ASSERT_EQ(RegQueryInfoKeyW(good, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 0u);

  // A character outside the basic plane (a surrogate pair) is stored as written.
  const std::u16string paired = std::u16string(u"smile ") + char16_t(0xD83D) + char16_t(0xDE00);
  HKEY key = Create(HKEY_LOCAL_MACHINE, paired.c_str());
  DWORD v = 1;
  ASSERT_EQ(RegSetValueExW(key, paired.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  RegCloseKey(key);
  RegCloseKey(good);
  norrik::RegNode parsed;
  ASSERT_TRUE(norrik::ParseRegText(ReadFile(root.path() + "/registry/HKLM.reg"), u"HKEY_LOCAL_MACHINE",
                                   parsed, nullptr));
  // Finding the key and the value in the parsed file shows that the pair survived the way to UTF-8
  // and back as one character.
  const norrik::RegNode* fromFile = parsed.FindSubkey(paired);
  ASSERT_NE(fromFile, nullptr);
  EXPECT_EQ(fromFile->Name(), paired);
  ASSERT_NE(fromFile->FindValue(paired), nullptr);
  EXPECT_EQ(fromFile->FindValue(paired)->name, paired);
}

// The narrow forms convert names and string data to one byte per character, here U+00E9 to E9, and
// leave other data as it is.
TEST(Registry, AnsiFormsConvertNamesAndStrings) {
  TempRoot root;
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\Enum\\Caf\u00e9");
  std::vector<BYTE> text = Wide(u"GPIB \u00e9t\u00e9");
  RegSetValueExW(key, u"Desc", 0, REG_SZ, text.data(), text.size());
  DWORD n = 7;
  RegSetValueExW(key, u"N", 0, REG_DWORD, reinterpret_cast<BYTE*>(&n), 4);
  RegCloseKey(key);

  HKEY a = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\Enum", 0, KEY_READ, &a), ERROR_SUCCESS);
  char name[200];
  DWORD cch = sizeof name;
  ASSERT_EQ(RegEnumKeyExA(a, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // The length leaves out the terminator, but the buffer has one: the next open passes the same
  // buffer as a plain C string.
  EXPECT_EQ(std::string(name, cch), "Caf\xe9");
  HKEY sub = nullptr;
  ASSERT_EQ(RegOpenKeyExA(a, name, 0, KEY_READ, &sub), ERROR_SUCCESS);
  BYTE data[200];
  DWORD size = sizeof data, type = 0;
  // The count was overwritten with the length of the last name, so it has to be set back to the
  // capacity before each further call.
  cch = sizeof name;
  ASSERT_EQ(RegEnumValueA(sub, 0, name, &cch, nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name, cch), "Desc");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // The size is that of the converted text: 8 characters and the terminator make 9 bytes, not the
  // 18 stored.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), std::string("GPIB \xe9t\xe9\0", 9));
  size = sizeof data;
  // "n" finds the value named "N". A DWORD keeps its 4 bytes, the lowest first, so the 7 is in
  // data[0].
  ASSERT_EQ(RegQueryValueExA(sub, "n", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(data[0], 7);
  RegCloseKey(sub);
  RegCloseKey(a);
}

// A hive that can't be parsed must not be taken for an empty one, or the next write would replace
// the user's file with next to nothing.
TEST(Registry, MalformedHiveIsReportedAndLeftAlone) {
  TempRoot root;
  RegCloseKey(Create(HKEY_CURRENT_USER, u"x"));
  std::string file = root.path() + "/registry/HKCU.reg";
  // The file exists by now because of the Create above. The stream is a temporary, so it is
  // flushed and closed at the end of this statement, before the next registry call reads the file.
  std::ofstream(file, std::ios::trunc) << "[HKEY_CURRENT_USER\\x]\n\"v\"=dword:nothex\n";
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"x", 0, KEY_READ, &key), ERROR_BADDB);
  // Creating a key would mean writing the hive, so this is the call that could have destroyed the
  // text. It fails, and the file stays the same byte for byte.
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"y", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_BADDB);
  EXPECT_EQ(ReadFile(file), "[HKEY_CURRENT_USER\\x]\n\"v\"=dword:nothex\n");
}

TEST(Registry, ChangesByAnotherProcessAreSeen) {
  TempRoot root;
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Shared");
  DWORD type = 0;
  std::vector<BYTE> data;
  // Each round: this process reads (and keeps) one version; another process writes two more of
  // the same size in quick succession, so the file system may hand the first version's inode
  // number and timestamp out again. The new content must still be seen.
  for (DWORD round = 0; round < 10; ++round) {
    // Each round uses three numbers of its own: in round 2 this process writes 6 and the child
    // writes 7 and then 8. A stale read thus shows a number that can't be mistaken for the
    // expected one.
    DWORD mine = round * 3;
    ASSERT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&mine), 4), ERROR_SUCCESS);
    ASSERT_EQ(Query(key, u"v", type, data), ERROR_SUCCESS);
    pid_t child = fork();
    if (child == 0) {
      // The child opens its own handle, as an unrelated process would have to.
      HKEY k = Create(HKEY_LOCAL_MACHINE, u"Shared");
      bool ok = true;
      for (DWORD next : {round * 3 + 1, round * 3 + 2})
        ok = ok && RegSetValueExW(k, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&next), 4) == ERROR_SUCCESS;
      // Ends the child at once, without unwinding: the destructor of root doesn't run here, and
      // the child doesn't go on with the parent's tests.
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(Query(key, u"v", type, data), ERROR_SUCCESS);
    // The last number is 29, so it fits the lowest byte and the other three are zero.
    EXPECT_EQ(data, (std::vector<BYTE>{static_cast<BYTE>(round * 3 + 2), 0, 0, 0})) << round;
  }
  RegCloseKey(key);
}

// Both children change the same hive file under different parents. If one wrote back a tree it had
// read before the other's last write, keys of the other would be missing at the end.
TEST(Registry, TwoProcessesWritingAtOnceLoseNothing) {
  TempRoot root;
  constexpr int kWrites = 60;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    if (children[c] == 0) {
      int failures = 0;
      for (int i = 0; i < kWrites; ++i) {
        // Two letters encode the number so that name order is number order: 0 gives "KAa", 25
        // "KAz" and 27 "KBb". With 60 writes the first letter goes no further than C.
        std::u16string path = u"Writers\\P" + std::u16string(1, u'0' + c) + u"\\K" +
                              std::u16string(1, u'A' + i / 26) + std::u16string(1, u'a' + i % 26);
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr) != ERROR_SUCCESS) {
          ++failures;
          // Goes on after a failure and counts it; the parent sees a nonzero exit status if there
          // was even one.
          continue;
        }
        DWORD v = static_cast<DWORD>(i);
        if (RegSetValueExW(key, u"i", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != ERROR_SUCCESS)
          ++failures;
        RegCloseKey(key);
      }
      _exit(failures == 0 ? 0 : 1);
    }
  }
  // Both children have to be finished before the counts are taken, or keys still to be written
  // would look lost.
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int c = 0; c < 2; ++c) {
    HKEY key = nullptr;
    std::u16string path = u"Writers\\P" + std::u16string(1, u'0' + c);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD subkeys = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr);
    EXPECT_EQ(subkeys, static_cast<DWORD>(kWrites));
    // Because the names sort in number order, the key at index i must hold the value i. That
    // checks the contents along with the count.
    for (DWORD i = 0; i < subkeys; ++i) {
      HKEY sub = nullptr;
      ASSERT_EQ(RegOpenKeyExW(key, EnumKeyName(key, i).c_str(), 0, KEY_READ, &sub), ERROR_SUCCESS);
      DWORD type = 0;
      std::vector<BYTE> data;
      EXPECT_EQ(Query(sub, u"i", type, data), ERROR_SUCCESS);
      EXPECT_EQ(data, (std::vector<BYTE>{static_cast<BYTE>(i), 0, 0, 0}));
      RegCloseKey(sub);
    }
    RegCloseKey(key);
  }
}

// A reader that opens the hive file at any moment must find a complete version, old or new. The
// test reads the file directly, without going through the API and whatever locking it does.
TEST(Registry, ReadersNeverSeeAHalfWrittenHive) {
  TempRoot root;
  HKEY key = Create(HKEY_CLASSES_ROOT, u"Big");
  std::vector<BYTE> blob(32 * 1024, 0xAB);
  RegSetValueExW(key, u"blob", 0, REG_BINARY, blob.data(), blob.size());
  // The name sorts after "Big", so its section comes last in the file. A file cut short would lack
  // it even if the blob before it parsed.
  RegCloseKey(Create(HKEY_CLASSES_ROOT, u"ZZ Last"));
  std::string file = root.path() + "/registry/HKCR.reg";

  pid_t writer = fork();
  if (writer == 0) {
    for (int i = 0; i < 20; ++i) {
      // Sizes switch between 32768 and 36864 bytes, so a file overwritten in place would show a
      // remainder of the longer version or a missing end.
      std::vector<BYTE> next(32 * 1024 + (i % 2) * 4096, static_cast<BYTE>(i));
      if (RegSetValueExW(key, u"blob", 0, REG_BINARY, next.data(), next.size()) != ERROR_SUCCESS) _exit(1);
    }
    _exit(0);
  }
  int badReads = 0;
  int status = 0;
  // With WNOHANG the call gives 0 while the writer is still running, so the reads overlap its
  // writes. The limit of 400 bounds the loop if the writer is slow.
  for (int i = 0; i < 400 && waitpid(writer, &status, WNOHANG) == 0; ++i) {
    norrik::RegNode parsed;
    if (!norrik::ParseRegText(ReadFile(file), u"HKEY_CLASSES_ROOT", parsed, nullptr) ||
        !parsed.FindSubkey(u"ZZ Last") || !parsed.FindSubkey(u"Big")->FindValue(u"blob"))
      ++badReads;
  }
  if (waitpid(writer, &status, 0) < 0) status = 0;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(badReads, 0);
  RegCloseKey(key);
}

// Compares the export with its exact text, which pins down the header, the blank lines and the
// order of the sections.
TEST(Registry, ExportedTextReadsBackToTheSameTree) {
  TempRoot root;
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Exported");
  RegCloseKey(Create(key, u"Empty Child"));
  std::vector<BYTE> text = Wide(u"x");
  // A null name sets the default value, which the text writes as @ in place of a quoted name.
  RegSetValueExW(key, nullptr, 0, REG_SZ, text.data(), text.size());
  RegCloseKey(key);

  std::string exported;
  // The path is given in lower case, but the section lines show the stored spelling and start from
  // the hive's full name.
  ASSERT_EQ(norrik::RegExportKey(HKEY_CURRENT_USER, u"software\\exported", exported), ERROR_SUCCESS);
  EXPECT_EQ(exported,
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Software\\Exported]\n@=\"x\"\n\n"
            "[HKEY_CURRENT_USER\\Software\\Exported\\Empty Child]\n\n");
}

TEST(Registry, BatchShowsItsChangesOnlyToItsOwnThreadUntilCommitted) {
  TempRoot root;
  RegCloseKey(Create(HKEY_CLASSES_ROOT, u"Before"));
  std::string file = root.path() + "/registry/HKCR.reg";
  // Looks from a new thread, since the calling thread would see its own batch. The time limit
  // turns a look-up held up by the open batch into a recorded failure.
  auto seenElsewhere = [](const char16_t* path) {
    auto other = std::async(std::launch::async, [path] {
      HKEY key = nullptr;
      LSTATUS st = RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key);
      if (st == ERROR_SUCCESS) RegCloseKey(key);
      return st == ERROR_SUCCESS;
    });
    EXPECT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return other.get();
  };
  {
    // There is no call to Commit in this block: leaving the scope commits the batch, as the two
    // checks after it show.
    norrik::RegistryBatch batch;
    for (const char16_t* path : {u"Pending\\A", u"Pending\\B"}) RegCloseKey(Create(HKEY_CLASSES_ROOT, path));
    ASSERT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Before"), ERROR_SUCCESS);
    // The batch's own thread works with the pending state, so code that creates a key and then
    // opens it needs no special case inside a batch.
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Pending\\B", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_FALSE(seenElsewhere(u"Pending"));
    EXPECT_TRUE(seenElsewhere(u"Before"));
    // Nothing pending may reach the file early, or other processes would see half of the batch.
    EXPECT_EQ(ReadFile(file).find("Pending"), std::string::npos);
  }
  EXPECT_TRUE(seenElsewhere(u"Pending\\A"));
  EXPECT_FALSE(seenElsewhere(u"Before"));
}

// After Discard, leaving the scope writes nothing: the key created in the batch is absent and the
// one deleted in it is still there.
TEST(Registry, DiscardedBatchChangesNothing) {
  TempRoot root;
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Kept"));
  {
    norrik::RegistryBatch batch;
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Dropped"));
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Kept");
    batch.Discard();
  }
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Dropped", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Kept", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

// `levels` key names joined by backslashes: `first`, then "k" for each level below it.
std::u16string ChainPath(std::size_t levels, std::u16string_view first = u"k") {
  // For 3 levels and u"a" the result is a\k\k. The first name sets the chains apart, so that
  // several of them can stand side by side in one hive.
  std::u16string path(first);
  for (std::size_t i = 1; i < levels; ++i) path += u"\\k";
  return path;
}

// The depth limit of 512 levels counts from the hive, whichever handle the path starts at, and the
// name limit of 255 counts characters of one name. Each limit is tested at its last allowed value
// and one past it.
TEST(Registry, KeyPathsKeepTheRegistrysLimits) {
  TempRoot root;
  const std::u16string longName(norrik::kMaxKeyNameLength, u'n');
  struct Case {
    const char* label;
    std::size_t handleLevels;  // levels opened first, 0 for the hive itself
    std::u16string path;       // the whole path below the hive
    LSTATUS expected;
  } cases[] = {
      {"512 levels", 0, ChainPath(512, u"a"), ERROR_SUCCESS},
      {"513 levels", 0, ChainPath(513, u"b"), ERROR_INVALID_PARAMETER},
      {"512 levels through a handle", 200, ChainPath(512, u"c"), ERROR_SUCCESS},
      {"513 levels through a handle at 512", 512, ChainPath(513, u"d"), ERROR_INVALID_PARAMETER},
      {"513 levels through a handle at 100", 100, ChainPath(513, u"e"), ERROR_INVALID_PARAMETER},
      {"name of 255 characters", 0, u"f\\" + longName, ERROR_SUCCESS},
      {"name of 256 characters", 0, u"g\\" + longName + u"n", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HKEY base = HKEY_LOCAL_MACHINE;
    std::u16string sub = c.path;
    if (c.handleLevels > 0) {
      // Moves cut to just behind the separator that follows the last level to be opened first.
      // With "c\k\k" and 2 levels it goes to 2 and then 4: the handle is opened on "c\k", and "k"
      // is left as the path below it.
      std::size_t cut = 0;
      for (std::size_t i = 0; i < c.handleLevels; ++i) cut = sub.find(u'\\', cut) + 1;
      base = Create(HKEY_LOCAL_MACHINE, sub.substr(0, cut - 1).c_str());
      ASSERT_NE(base, nullptr);
      sub.erase(0, cut);
    }
    HKEY key = nullptr;
    // The whole depth is what counts: at 512 levels the handle needs just one more short name,
    // "k", to be refused.
    EXPECT_EQ(RegCreateKeyExW(base, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              c.expected);
    if (key) RegCloseKey(key);
    key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(base, sub.c_str(), 0, KEY_READ, &key), c.expected);
    if (key) RegCloseKey(key);
    // A refused path leaves nothing behind, not even the levels that would have fitted.
    DWORD subkeys = 99;
    // Which place to look at depends on the start: a handle's own key must have gained no subkeys.
    if (c.expected != ERROR_SUCCESS && base != HKEY_LOCAL_MACHINE) {
      ASSERT_EQ(RegQueryInfoKeyW(base, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr),
                ERROR_SUCCESS);
      EXPECT_EQ(subkeys, 0u);
    } else if (c.expected != ERROR_SUCCESS) {
      // The first character is the name of the chain's top key and differs from case to case, so
      // its absence shows that nothing of this path was made.
      EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, c.path.substr(0, 1).c_str(), 0, KEY_READ, &key),
                ERROR_FILE_NOT_FOUND);
    }
    if (base != HKEY_LOCAL_MACHINE) RegCloseKey(base);
  }

  // The deepest key holds values, reads back from the file, and goes with its tree.
  HKEY deepest = Create(HKEY_LOCAL_MACHINE, ChainPath(512, u"a").c_str());
  DWORD v = 5;
  ASSERT_EQ(RegSetValueExW(deepest, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  RegCloseKey(deepest);
  norrik::RegNode parsed;
  ASSERT_TRUE(norrik::ParseRegText(ReadFile(root.path() + "/registry/HKLM.reg"), u"HKEY_LOCAL_MACHINE",
                                   parsed, nullptr));
  const norrik::RegNode* node = parsed.FindSubkey(u"a");
  // The walk starts at level 1, so 511 steps lead to level 512. It stops at the first missing key
  // and leaves the null for the check below.
  for (int i = 1; i < 512 && node; ++i) node = node->FindSubkey(u"k");
  ASSERT_NE(node, nullptr);
  EXPECT_NE(node->FindValue(u"v"), nullptr);
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"a"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"a", 0, KEY_READ, &deepest), ERROR_FILE_NOT_FOUND);
}

// A section beyond a limit costs just that section, not the hive: its values are dropped with it,
// a message names its line, and reading goes on with the next.
TEST(Registry, HiveSectionsBeyondTheLimitsAreReportedAndTheRestRead) {
  TempRoot root;
  const std::string chain100000 = norrik::Utf16ToUtf8(ChainPath(100000, u"Deep"));
  const std::string chain512 = norrik::Utf16ToUtf8(ChainPath(512, u"Limit"));
  // The file is put in place before the first registry call of the test, so the open below is what
  // reads and reports it.
  root.Write("registry/HKLM.reg",
             "Windows Registry Editor Version 5.00\n\n"
             "[HKEY_LOCAL_MACHINE\\Before]\n\"v\"=dword:00000001\n\n"                      // line 3
             "[HKEY_LOCAL_MACHINE\\" + chain100000 + "]\n\"lost\"=\"deep\"\n\n"              // line 6
             "[HKEY_LOCAL_MACHINE\\Long\\" + std::string(256, 'n') + "]\n\"lost\"=\"long\"\n\n"  // line 9
             "[HKEY_LOCAL_MACHINE\\" + chain512 + "]\n\"kept\"=dword:00000002\n\n"           // line 12
             "[HKEY_LOCAL_MACHINE\\After]\n\"v\"=dword:00000003\n");                        // line 15
  std::vector<std::string> reports;
  {
    // Capturing covers the first open, during which the hive is read. The texts are copied out
    // before the capture ends with its scope.
    norrik::DebugOutputCapture capture;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"After", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    reports = capture.Texts();
  }
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[0].find("HKLM.reg line 6: key nested deeper than 512 levels"), std::string::npos)
      << reports[0];
  EXPECT_NE(reports[1].find("HKLM.reg line 9: key name longer than 255 characters"), std::string::npos)
      << reports[1];
  // The key with exactly 512 levels has to survive among the refused ones, along with the ordinary
  // sections before and after them.
  for (const std::u16string& kept : {std::u16string(u"Before"), std::u16string(u"After"), ChainPath(512, u"Limit")}) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kept.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  HKEY key = nullptr;
  // Refusing a section leaves out its upper levels as well: neither "Deep" nor "Long" exists,
  // though both names would have been allowed.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Deep", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Long", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);

  // The next write stores what was read: the refused sections are gone from the file.
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"New"));
  std::string text = ReadFile(root.path() + "/registry/HKLM.reg");
  EXPECT_EQ(text.find("lost"), std::string::npos);
  EXPECT_NE(text.find("\"kept\"=dword:00000002"), std::string::npos);
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\New]"), std::string::npos);
}

// Runs `work` on a thread with a small stack, so that a walk that recursed with the depth of
// a tree would overflow it.
void OnSmallStack(const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer that pthread_create wants.
  // The work is passed by address, which holds because the thread is joined before this function
  // returns and the caller's object goes away.
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// A recursive copy, write or destructor would need a stack frame for each level. At 100000 levels
// the 256 KiB stack would leave less than 3 bytes for each.
TEST(RegistryTree, TreesOfAnyDepthAreCopiedWrittenAndFreedWithoutRecursion) {
  OnSmallStack([] {
    // Copying and freeing: far deeper than any hive holds.
    auto tree = std::make_unique<norrik::RegNode>();
    norrik::RegNode* node = tree.get();
    // Each step goes down into the child just added, so the result is a single chain with the
    // value at its far end.
    for (int i = 0; i < 100000; ++i) node = &node->AddSubkey(u"k");
    node->SetValue({u"v", REG_DWORD, {1, 0, 0, 0}});
    std::unique_ptr<norrik::RegNode> copy = tree->Clone();
    // The original is freed before the copy is walked, so nodes shared between the two would show
    // up here.
    tree.reset();
    const norrik::RegNode* walk = copy.get();
    int depth = 0;
    while (!walk->Subkeys().empty()) {
      walk = walk->Subkeys()[0];
      ++depth;
    }
    EXPECT_EQ(depth, 100000);
    EXPECT_NE(walk->FindValue(u"v"), nullptr);
    copy->Clear();
    EXPECT_TRUE(copy->Subkeys().empty());

    // Writing: each section names its whole path, so the text grows with the square of the
    // depth; a few thousand levels are enough to tell a walk from a recursion.
    norrik::RegNode chain;
    node = &chain;
    // At two characters for each level, the paths of 4000 levels add up to about 16 MB of text;
    // 100000 levels would need about 10 GB.
    for (int i = 0; i < 4000; ++i) node = &node->AddSubkey(u"k");
    std::string text;
    norrik::WriteRegText(chain, u"HKEY_CURRENT_USER", text);
    std::size_t sections = 0;
    // A section starts with a bracket at the beginning of a line. The 4000 keys and the hive's own
    // section make 4001.
    for (std::size_t pos = 0; (pos = text.find("\n[", pos)) != std::string::npos; ++pos) ++sections;
    EXPECT_EQ(sections, 4001u);
    const std::string deepest =
        "\n[HKEY_CURRENT_USER" + norrik::Utf16ToUtf8(u"\\" + ChainPath(4000)) + "]\n\n";
    // Compares just the tail of the text: the deepest key must come last, with its path complete.
    EXPECT_TRUE(text.size() > deepest.size() && text.compare(text.size() - deepest.size(), deepest.size(), deepest) == 0);
  });
}

// Temporary files carry the process id of their writer. A write removes those of its own hive
// whose process is gone and leaves alone the files of live writers, of other hives and with names
// that hold no process id.
TEST(Registry, WritesRemoveTemporaryFilesOfWritersThatDied) {
  TempRoot root;
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"x"));
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  // Waiting also reaps the child. Until then its id would still belong to an existing, though
  // finished, process and could pass for a live writer.
  waitpid(dead, nullptr, 0);
  // A writer that is still alive: a child that waits until its pipe closes.
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  pid_t live = fork();
  if (live == 0) {
    // The child gives up its copy of the write end. If it kept it, the read below would never see
    // the pipe close and the child would never exit.
    close(hold[1]);
    char c;
    while (read(hold[0], &c, 1) < 0) {
    }
    _exit(0);
  }
  close(hold[0]);
  ASSERT_GT(live, 0);
  const std::string folder = root.path() + "/registry/";
  auto temp = [&](const char* hive, const std::string& id) { return folder + hive + ".reg." + id + ".tmp"; };
  const std::string deadLm = temp("HKLM", std::to_string(dead));
  const std::string liveLm = temp("HKLM", std::to_string(live));
  const std::string deadCu = temp("HKCU", std::to_string(dead));
  const std::string notAWriter = temp("HKLM", "backup");
  // The streams are temporaries that close at once, so all four files are complete before the next
  // registry write looks at the folder.
  for (const std::string& file : {deadLm, liveLm, deadCu, notAWriter}) std::ofstream(file) << "partial";

  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"y"));
  EXPECT_NE(access(deadLm.c_str(), F_OK), 0);
  EXPECT_EQ(access(liveLm.c_str(), F_OK), 0);
  EXPECT_EQ(access(deadCu.c_str(), F_OK), 0);  // another hive's: its own next write removes it
  EXPECT_EQ(access(notAWriter.c_str(), F_OK), 0);
  RegCloseKey(Create(HKEY_CURRENT_USER, u"y"));
  EXPECT_NE(access(deadCu.c_str(), F_OK), 0);

  // Closing the last write end makes the child's read return 0, and the child exits. Waiting for
  // it then keeps it from outliving the test.
  close(hold[1]);
  waitpid(live, nullptr, 0);
}

}  // namespace

// The reader takes the path a section shares with the one before as written; spellings that
// differ only in case, names longer in UTF-8 than in characters, and the hive's own name in
// another case must read as they always did.
TEST(RegistryTree, SectionsReadAsTheyAreNamedWhateverTheirSpelling) {
  const std::string ae = "\xC3\xA4", AE = "\xC3\x84";  // a-umlaut, lower and upper case
  // In UTF-8 these names take 400 and 512 bytes. The first is over 255 in bytes but within the
  // limit in characters, so a limit counted in bytes would wrongly refuse it.
  std::string e200, e256;
  for (int i = 0; i < 200; ++i) e200 += "\xC3\xA9";  // 200 characters, 400 bytes
  for (int i = 0; i < 256; ++i) e256 += "\xC3\xA9";
  const std::string text = "Windows Registry Editor Version 5.00\n\n"
                           "[HKEY_CURRENT_USER\\Soft\\" + ae + "]\n\"v\"=dword:00000001\n\n"
                           "[hkey_current_user\\SOFT\\" + AE + "\\Child]\n\n"
                           "[HKEY_CURRENT_USER\\soft\\zeta]\n\n"
                           "[HKEY_CURRENT_USER\\Soft\\Alpha]\n\n"
                           "[HKEY_CURRENT_USER\\Soft\\" + e200 + "]\n\n"
                           "[HKEY_CURRENT_USER\\Soft\\" + e256 + "]\n\n"
                           "[HKEY_CURRENT_USER\\Soft\\Last]\n\"w\"=dword:00000002\n";
  norrik::RegNode root;
  std::string error;
  std::vector<std::string> skipped;
  ASSERT_TRUE(norrik::ParseRegText(text, u"HKEY_CURRENT_USER", root, &error, &skipped)) << error;
  // The sections spell the key as "Soft", "SOFT" and "soft", and all of them must end up in the
  // same one. The first spelling is the one that stays.
  ASSERT_EQ(root.Subkeys().size(), 1u);
  const norrik::RegNode* soft = root.FindSubkey(u"soft");
  ASSERT_NE(soft, nullptr);
  EXPECT_EQ(soft->Name(), u"Soft");
  std::vector<std::u16string> names;
  for (const auto& [name, sub] : soft->Subkeys()) names.push_back(sub->Name());
  const std::u16string e200Name(200, u'\u00E9');
  // Names outside ASCII sort after "zeta". The name of 256 characters is missing, while "Last",
  // which comes after it in the text, is there.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"Last", u"zeta", u"\u00E4", e200Name}));
  // The key was first named with the lower-case letter, so finding it by the upper-case one shows
  // that case is ignored outside ASCII too. Its value and its child came from sections that spelt
  // it differently.
  const norrik::RegNode* umlaut = soft->FindSubkey(u"\u00C4");
  ASSERT_NE(umlaut, nullptr);
  EXPECT_NE(umlaut->FindValue(u"v"), nullptr);
  EXPECT_NE(umlaut->FindSubkey(u"child"), nullptr);
  EXPECT_NE(soft->FindSubkey(u"LAST")->FindValue(u"W"), nullptr);
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_NE(skipped[0].find("line 14: key name longer than 255 characters"), std::string::npos) << skipped[0];

  // Paths that don't start with the hive's name fail the whole parse, unlike names that are too
  // long, which are skipped. The third text begins with a correct section, so the check has to be
  // made for later sections as well.
  for (const char* bad : {"[]\n", "[\\Soft]\n", "[HKEY_CURRENT_USER\\Soft]\n[HKEY_LOCAL_MACHINE\\Soft]\n"}) {
    norrik::RegNode other;
    EXPECT_FALSE(norrik::ParseRegText(bad, u"HKEY_CURRENT_USER", other, &error)) << bad;
    EXPECT_NE(error.find("key outside the hive"), std::string::npos) << error;
  }
}

// A key's subkeys are kept in blocks of a few hundred: whatever the order of additions and
// removals (blocks filled, split and emptied), look-ups ignore case, enumeration by index is in
// name order, and a copy holds the same.
TEST(RegistryTree, SubkeysKeepNameOrderUnderAnyOrderOfChanges) {
  // Enough for several blocks, so the different orders make blocks split at the end, at the front
  // and in the middle.
  constexpr int kKeys = 2000;
  const auto nameLess = [](const std::u16string& a, const std::u16string& b) {
    return norrik::CompareNoCase(a, b) < 0;
  };
  std::vector<std::u16string> ascending;
  for (int i = 0; i < kKeys; ++i) ascending.push_back((i % 3 ? u"k" : u"K") + norrik::Utf8ToUtf16(std::to_string(i)));
  std::sort(ascending.begin(), ascending.end(), nameLess);
  std::vector<std::u16string> descending(ascending.rbegin(), ascending.rend());
  std::vector<std::u16string> outsideIn;  // first, last, second, second to last, ...
  // The two indexes close in on each other. The inner test keeps the middle name from being added
  // twice when the count is odd.
  for (int i = 0, j = kKeys - 1; i <= j; ++i, --j) {
    outsideIn.push_back(ascending[i]);
    if (i != j) outsideIn.push_back(ascending[j]);
  }
  std::vector<std::u16string> strided;  // every 7th name, starting at each offset in turn
  for (int start = 0; start < 7; ++start)
    for (int i = start; i < kKeys; i += 7) strided.push_back(ascending[i]);

  const struct {
    const char* order;
    const std::vector<std::u16string>& names;
  } cases[] = {{"ascending", ascending}, {"descending", descending}, {"outside in", outsideIn}, {"strided", strided}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    norrik::RegNode parent;
    // Each key gets its own name as its default value, which later tells the first keys from the
    // adopted one, which has no values.
    for (const std::u16string& name : c.names) {
      bool created = false;
      parent.AddSubkey(name, &created).SetValue({u"", REG_SZ, Wide(name)});
      ASSERT_TRUE(created);
    }
    bool created = true;
    parent.AddSubkey(u"K0", &created);  // there already, in another case
    EXPECT_FALSE(created);
    // A run of names that fills whole blocks, and every other name after it, go again.
    std::vector<std::u16string> left;
    // Of the 2000 names, the 1200 at indexes 100 to 1299 go in one run, then the 350 even ones
    // from 1300 on. That leaves 450: the first 100 and 350 odd ones.
    for (int i = 0; i < kKeys; ++i) {
      const bool remove = (i >= 100 && i < 1300) || (i >= 1300 && i % 2 == 0);
      if (!remove) {
        left.push_back(ascending[i]);
        continue;
      }
      // Removal is asked for with a capital K, so it has to find keys stored with a small one.
      std::u16string upper = ascending[i];
      for (char16_t& ch : upper) ch = ch == u'k' ? u'K' : ch;
      ASSERT_NE(parent.RemoveSubkey(upper), nullptr) << norrik::Utf16ToUtf8(upper);
    }
    // Removing a key that has gone already gives null and changes nothing.
    EXPECT_EQ(parent.RemoveSubkey(ascending[150]), nullptr);
    // One name comes back, replaced whole and spelt otherwise.
    auto adopted = std::make_unique<norrik::RegNode>(u"K1");
    // "k1" sorts second and was not removed, so adopting "K1" replaces it and the count stays as
    // it is. The spelling and the values are those of the adopted key.
    parent.AdoptSubkey(std::move(adopted));
    std::unique_ptr<norrik::RegNode> copy = parent.Clone();
    const norrik::RegNode* trees[] = {&parent, copy.get()};
    // The copy is put through the same checks as the tree it came from, so a block lost or
    // reordered in cloning would be noticed.
    for (const norrik::RegNode* tree : trees) {
      ASSERT_EQ(tree->Subkeys().size(), left.size());
      std::size_t i = 0;
      for (const auto& [name, sub] : tree->Subkeys()) {
        // Compares without case because the adopted "K1" stands where left still has "k1". The
        // next check holds the iterator and the index operator to the same order, even across
        // blocks.
        ASSERT_TRUE(norrik::EqualsNoCase(sub->Name(), left[i])) << i;
        ASSERT_EQ(tree->Subkeys()[i], sub) << i;
        ++i;
      }
      const norrik::RegNode* one = tree->FindSubkey(u"k1");
      ASSERT_NE(one, nullptr);
      EXPECT_EQ(one->Name(), u"K1");
      EXPECT_EQ(one->FindValue(u""), nullptr);  // the adopted key, not the first
      const norrik::RegNode* last = tree->FindSubkey(left.back());
      ASSERT_NE(last, nullptr);
      EXPECT_NE(last->FindValue(u""), nullptr);
      EXPECT_EQ(tree->FindSubkey(ascending[1200]), nullptr);
    }
  }
}

// Sections in any order read as the keys they name: a key's section after its subkeys', one
// named twice, and a key line that goes on in the next line (a stray backslash joins the two)
// before a section that shares its path.
TEST(RegistryTree, SectionsInAnyOrderReadAsTheKeysTheyName) {
  // The line ending in a backslash is joined with the next one and both the backslash and the
  // break disappear, so the key read is "EF" below B, not F below E. The sections after it then
  // name E\G and E\F, which must not be attached to the joined path.
  const std::string text = "Windows Registry Editor Version 5.00\n\n"
                           "[HKEY_CURRENT_USER\\A\\B\\C]\n\"c\"=dword:00000003\n\n"
                           "[HKEY_CURRENT_USER\\A\\B]\n\"b\"=dword:00000002\n\n"
                           "[HKEY_CURRENT_USER\\A]\n\n"
                           "[HKEY_CURRENT_USER\\A\\B\\C]\n\"c2\"=dword:00000004\n\n"
                           "[HKEY_CURRENT_USER\\A\\B\\D]\n\n"
                           "[HKEY_CURRENT_USER\\A\\Bx]\n\n"
                           "  [HKEY_CURRENT_USER\\A\\B\\E\\\n"
                           "F]\n\n"
                           "[HKEY_CURRENT_USER\\A\\B\\E\\G]\n\n"
                           "[HKEY_CURRENT_USER\\A\\B\\E\\F]\n\"f\"=dword:00000005\n\n"
                           "[HKEY_CURRENT_USER\\A\\A]\n";
  norrik::RegNode root;
  std::string error;
  ASSERT_TRUE(norrik::ParseRegText(text, u"HKEY_CURRENT_USER", root, &error)) << error;
  std::string written;
  norrik::WriteRegText(root, u"HKEY_CURRENT_USER", written);
  // The writer puts a parent before its subkeys and finishes a whole branch before the next
  // sibling, so "Bx" follows all that is below B. Keys without values get a section too, and the
  // two sections of C are merged with their values in the order "c", "c2".
  EXPECT_EQ(written,
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER]\n\n"
            "[HKEY_CURRENT_USER\\A]\n\n"
            "[HKEY_CURRENT_USER\\A\\A]\n\n"
            "[HKEY_CURRENT_USER\\A\\B]\n\"b\"=dword:00000002\n\n"
            "[HKEY_CURRENT_USER\\A\\B\\C]\n\"c\"=dword:00000003\n\"c2\"=dword:00000004\n\n"
            "[HKEY_CURRENT_USER\\A\\B\\D]\n\n"
            "[HKEY_CURRENT_USER\\A\\B\\E]\n\n"
            "[HKEY_CURRENT_USER\\A\\B\\E\\F]\n\"f\"=dword:00000005\n\n"
            "[HKEY_CURRENT_USER\\A\\B\\E\\G]\n\n"
            "[HKEY_CURRENT_USER\\A\\B\\EF]\n\n"
            "[HKEY_CURRENT_USER\\A\\Bx]\n\n");
}
