#include <gtest/gtest.h>

#include <string>

#include "platform/win32/ini.h"
#include "testing/temp_root.h"

namespace {

using norrik::testing::TempRoot;

// Splits a NUL-separated list (ended by a second NUL) into its entries.
template <class Ch>
std::vector<std::basic_string<Ch>> Entries(const Ch* list) {
  std::vector<std::basic_string<Ch>> out;
  while (*list) {
    out.emplace_back(list);
    list += out.back().size() + 1;
  }
  return out;
}

class IniFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.Write("drive_c/Lumetra/Config/Ferrylink.ini",
                "; relay configuration\r\n"
                "[Common]\r\n"
                "  UDP_PORT_BASE = 5000  \r\n"
                "udp_port_base=2\r\n"
                "Negative=-1\r\n"
                "Hex=0x1F\r\n"
                "Junk=55zz\r\n"
                "Empty=\r\n"
                "Quoted=\"  spaced out  \"\r\n"
                "\r\n"
                "[Norrik]\r\n"
                "Models = Norrik-2200 , Tarvo-2710\r\n"
                "second=ignored by the relay\r\n"
                "no equals sign here\r\n"
                "[norrik-2200]\r\n"
                "ID=4660\r\n"
                "[Common]\r\n"
                "UDP_PORT_BASE=1\r\n");
  }
  TempRoot root_;
  const char16_t* file_ = u"C:\\Lumetra\\Config\\Ferrylink.ini";
  const char* fileA_ = "c:\\lumetra\\config\\FERRYLINK.INI";
};

TEST_F(IniFile, IntegersReadAsTheProfileFunctionsReadThem) {
  struct Case {
    const char16_t* section;
    const char16_t* key;
    INT expected;
  } cases[] = {
      {u"Common", u"UDP_PORT_BASE", 5000},   // first section and key of a name win, blanks trimmed
      {u"COMMON", u"udp_port_base", 5000},   // names ignore case
      {u"Common", u"Negative", -1},
      {u"Common", u"Hex", 31},
      {u"Common", u"Junk", 55},
      {u"Common", u"Empty", -1},             // no value: the default
      {u"Common", u"Missing", -1},
      {u"Missing", u"ID", -1},
      {u"Norrik-2200", u"ID", 4660},
  };
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntW(c.section, c.key, -1, file_)), c.expected);
  EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntA("Norrik-2200", "ID", -1, fileA_)), 4660);
  EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntW(u"Common", u"UDP_PORT_BASE", 7, u"C:\\No\\Such.ini")), 7);
}

TEST_F(IniFile, StringsAreTrimmedUnquotedOrDefaulted) {
  char16_t buffer[64];
  EXPECT_EQ(GetPrivateProfileStringW(u"common", u"Quoted", u"", buffer, 64, file_), 14u);
  EXPECT_EQ(std::u16string(buffer), u"  spaced out  ");
  EXPECT_EQ(GetPrivateProfileStringW(u"Common", u"Absent", u"fallback   ", buffer, 64, file_), 8u);
  EXPECT_EQ(std::u16string(buffer), u"fallback");
  EXPECT_EQ(GetPrivateProfileStringW(u"Common", u"Absent", nullptr, buffer, 64, file_), 0u);
  EXPECT_EQ(buffer[0], 0);
  // Cut to the buffer: nSize - 1 characters and a NUL.
  EXPECT_EQ(GetPrivateProfileStringW(u"Norrik", u"Models", u"", buffer, 8, file_), 7u);
  EXPECT_EQ(std::u16string(buffer), u"Norrik-");

  char narrow[64];
  EXPECT_EQ(GetPrivateProfileStringA("NORRIK", "models", "", narrow, 64, fileA_), 24u);
  EXPECT_EQ(std::string(narrow), "Norrik-2200 , Tarvo-2710");
}

TEST_F(IniFile, NullNamesListSectionsOrKeys) {
  char16_t buffer[256];
  GetPrivateProfileStringW(nullptr, nullptr, nullptr, buffer, 256, file_);
  EXPECT_EQ(Entries(buffer), (std::vector<std::u16string>{u"Common", u"Norrik", u"norrik-2200", u"Common"}));
  GetPrivateProfileStringW(u"Norrik", nullptr, nullptr, buffer, 256, file_);
  EXPECT_EQ(Entries(buffer), (std::vector<std::u16string>{u"Models", u"second", u"no equals sign here"}));
  // A list that does not fit ends with two NULs and gives nSize - 2.
  EXPECT_EQ(GetPrivateProfileStringW(nullptr, nullptr, nullptr, buffer, 10, file_), 8u);
  EXPECT_EQ(buffer[8], 0);
  EXPECT_EQ(buffer[9], 0);
}

TEST_F(IniFile, SectionGivesEveryEntryInFileOrder) {
  char buffer[512];
  DWORD n = GetPrivateProfileSectionA("norrik", buffer, sizeof buffer, fileA_);
  EXPECT_EQ(Entries(buffer), (std::vector<std::string>{"Models=Norrik-2200 , Tarvo-2710", "second=ignored by the relay",
                                                        "no equals sign here"}));
  EXPECT_EQ(n, 31u + 1 + 27 + 1 + 19 + 1);
  char16_t wide[16];
  EXPECT_EQ(GetPrivateProfileSectionW(u"Norrik", wide, 16, file_), 14u);
  EXPECT_EQ(wide[14], 0);
  EXPECT_EQ(wide[15], 0);
  EXPECT_EQ(GetPrivateProfileSectionW(u"Nowhere", wide, 16, file_), 0u);
  EXPECT_EQ(wide[0], 0);
}

TEST_F(IniFile, EncodingsAndTheWindowsFolder) {
  // A bare name is looked for in C:\WINDOWS; Windows-1252 text is read as such.
  root_.Write("drive_c/Windows/legacy.ini", "[S\xE9" "ction]\nK=caf\xE9\n");
  char16_t buffer[32];
  GetPrivateProfileStringW(u"s\u00C9ction", u"k", u"", buffer, 32, u"legacy.ini");
  EXPECT_EQ(std::u16string(buffer), u"caf\u00E9");
  root_.Write("drive_c/utf8.ini", "\xEF\xBB\xBF[A]\nK=\xE2\x82\xAC\n");
  GetPrivateProfileStringW(u"A", u"K", u"", buffer, 32, u"C:\\utf8.ini");
  EXPECT_EQ(std::u16string(buffer), u"\u20AC");
  root_.Write("drive_c/utf16.ini", std::string("\xFF\xFE[\0B\0]\0\n\0K\0=\0\xAC\x20", 16));
  GetPrivateProfileStringW(u"B", u"K", u"", buffer, 32, u"C:\\utf16.ini");
  EXPECT_EQ(std::u16string(buffer), u"\u20AC");
  // A folder is not a file.
  root_.MakeFolder("drive_c/folder.ini");
  EXPECT_EQ(GetPrivateProfileStringW(u"A", u"K", u"none", buffer, 32, u"C:\\folder.ini"), 4u);
}

}  // namespace
