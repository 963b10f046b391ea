#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "platform/win32/paths.h"
#include "testing/temp_root.h"

namespace {

using norrik::FileCanBeOpenedForReading;
using norrik::MapPath;
using norrik::MapPathUtf8;
using norrik::testing::TempRoot;

class PathMapping : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.Write("drive_c/Program Files/Lumetra/Bin/Cadastre.exe", "x");
    root_.Write("drive_c/Program Files/Lumetra/Data/products.xml", "<p/>");
    root_.MakeFolder("drive_c/Program Files/Lumetra/Empty Folder");
    root_.Write("drive_d/Ünïcode/Fïle.TXT", "x");
  }
  std::string C(const std::string& rest) const { return root_.path() + "/drive_c/" + rest; }
  TempRoot root_;
};

TEST_F(PathMapping, DriveLettersBackslashesAndCaseMapToTheFilesThatExist) {
  struct Case {
    const char* text;
    std::string expected;
  } cases[] = {
      {"C:\\Program Files\\Lumetra\\Bin\\Cadastre.exe", C("Program Files/Lumetra/Bin/Cadastre.exe")},
      {"c:\\PROGRAM FILES\\lumetra\\bin\\CADASTRE.EXE", C("Program Files/Lumetra/Bin/Cadastre.exe")},
      {"C:/Program Files/Lumetra/Data/PRODUCTS.xml", C("Program Files/Lumetra/Data/products.xml")},
      // A trailing separator stays; a doubled one does not matter.
      {"C:\\Program Files\\\\lumetra\\bin\\", C("Program Files/Lumetra/Bin/")},
      // The part that does not exist keeps the spelling it was given.
      {"C:\\program files\\Lumetra\\New\\Sub\\x.ini", C("Program Files/Lumetra/New/Sub/x.ini")},
      {"C:", root_.path() + "/drive_c"},
      {"C:\\", root_.path() + "/drive_c"},
      // Letters beyond ASCII fold too (Latin-1).
      {"D:\\ÜNÏCODE\\fÏLE.txt", root_.path() + "/drive_d/Ünïcode/Fïle.TXT"},
      // A text rooted with a backslash names the root of the system drive.
      {"\\Program Files\\lumetra", C("Program Files/Lumetra")},
  };
  for (const auto& c : cases) EXPECT_EQ(MapPathUtf8(c.text), c.expected) << c.text;
  EXPECT_EQ(MapPath(u"C:\\PROGRAM FILES\\LUMETRA"), C("Program Files/Lumetra"));
}

// On Windows "C:\.." is "C:\": no number of ".." leaves a drive's folder, whatever the drive.
TEST_F(PathMapping, DotDotStopsAtTheRootOfEveryDrive) {
  root_.Write("outside/P.xml", "<p/>");
  struct Case {
    const char* text;
    std::string expected;
  } cases[] = {
      {"C:\\..\\..\\..\\outside\\P.xml", C("outside/P.xml")},
      {"C:..\\outside\\P.xml", C("outside/P.xml")},
      {"C:/../outside/P.xml", C("outside/P.xml")},
      {"\\..\\..\\outside", C("outside")},
      {"C:\\..", root_.path() + "/drive_c"},
      {"C:\\..\\", root_.path() + "/drive_c"},
      {"D:\\..\\..\\drive_c\\x", root_.path() + "/drive_d/drive_c/x"},
      {"z:\\..\\..", root_.path() + "/drive_z"},
      {"A:\\..\\etc\\passwd", root_.path() + "/drive_a/etc/passwd"},
      // Inside a drive ".." and "." go up and stay as Windows has them.
      {"C:\\Program Files\\Lumetra\\Bin\\..\\.\\Data\\products.xml", C("Program Files/Lumetra/Data/products.xml")},
      {"C:\\Program Files\\..\\..\\Program Files\\Lumetra\\", C("Program Files/Lumetra/")},
      {"c:\\program files\\lumetra\\..\\..\\..\\PROGRAM FILES", C("Program Files")},
  };
  for (const auto& c : cases) EXPECT_EQ(MapPathUtf8(c.text), c.expected) << c.text;
}

TEST_F(PathMapping, PosixAndRelativeTextsStayWhatTheySay) {
  std::string absolute = root_.path() + "/drive_c/Program Files/Lumetra/Bin/Cadastre.exe";
  EXPECT_EQ(MapPathUtf8(absolute), absolute);
  EXPECT_EQ(MapPathUtf8("/"), "/");
  EXPECT_EQ(MapPathUtf8("..\\Bin\\"), "../Bin/");
  EXPECT_EQ(MapPathUtf8("relative\\file.txt"), "relative/file.txt");
}

// A text spelled exactly as the files are is answered in one look; it must map as the walk
// through its components would: doubled separators folded, the exact spelling taken over any
// other spelling that matches ignoring case, and only a regular file readable.
TEST_F(PathMapping, ExactSpellingsMapAsTheComponentWalkDoes) {
  root_.Write("drive_c/Twins/Dup.txt", "a");
  root_.Write("drive_c/Twins/dup.txt", "b");
  struct Case {
    const char* text;
    std::string expected;
  } cases[] = {
      {"C:\\Program Files\\\\Lumetra\\Bin\\Cadastre.exe", C("Program Files/Lumetra/Bin/Cadastre.exe")},
      {"C:\\Twins\\dup.txt", C("Twins/dup.txt")},
      {"C:Program Files/Lumetra\\Bin/Cadastre.exe", C("Program Files/Lumetra/Bin/Cadastre.exe")},
      {"c:\\Twins\\.\\dup.txt", C("Twins/dup.txt")},
      {"C:\\Twins\\Dup.txt", C("Twins/Dup.txt")},
      {"C:\\Twins\\DUP.TXT", C("Twins/Dup.txt")},
      {"C:\\Program Files\\Lumetra\\Bin\\Cadastre.exe\\", C("Program Files/Lumetra/Bin/Cadastre.exe/")},
  };
  for (const auto& c : cases) EXPECT_EQ(MapPathUtf8(c.text), c.expected) << c.text;
  const std::string doubled = root_.path() + "//drive_c//Twins//dup.txt";
  EXPECT_EQ(MapPathUtf8(doubled), C("Twins/dup.txt"));
  EXPECT_TRUE(FileCanBeOpenedForReading(u"C:\\Program Files\\Lumetra\\Bin\\Cadastre.exe"));
  EXPECT_TRUE(FileCanBeOpenedForReading(u"C:\\TWINS\\dup.TXT"));
  EXPECT_FALSE(FileCanBeOpenedForReading(u"C:\\Program Files\\Lumetra\\Empty Folder"));
  EXPECT_FALSE(FileCanBeOpenedForReading(u"C:\\Program Files\\Lumetra\\Bin\\Cadastre.exe\\"));
}

TEST_F(PathMapping, OnlyARegularFileThatOpensCountsAsReadable) {
  EXPECT_TRUE(FileCanBeOpenedForReading(u"C:\\Program Files\\Lumetra\\Bin\\cadastre.EXE"));
  EXPECT_FALSE(FileCanBeOpenedForReading(u"C:\\Program Files\\Lumetra\\Empty Folder"));
  EXPECT_FALSE(FileCanBeOpenedForReading(u"C:\\Program Files\\Lumetra\\Bin\\Missing.exe"));
  EXPECT_FALSE(FileCanBeOpenedForReading(u""));
}

TEST_F(PathMapping, AMappedReadReadsTheFileTheMappingNames) {
  root_.Write("drive_c/Twins/Dup.txt", "a");
  root_.Write("drive_c/Twins/dup.txt", "b");
  root_.MakeFolder("drive_c/Data");
  ASSERT_EQ(symlink((root_.path() + "/drive_c/Data/nowhere.txt").c_str(), C("Data/dangling.txt").c_str()), 0);
  const char16_t* texts[] = {
      u"C:\\Program Files\\Lumetra\\Data\\products.xml",  // as written
      u"C:\\PROGRAM FILES\\lumetra\\DATA\\Products.XML",   // in another case
      u"C:\\Twins\\Dup.txt",                              // each of two spellings
      u"C:\\Twins\\dup.txt",
      u"C:\\TWINS\\DUP.TXT",                              // the first by byte order
      u"C:\\Program Files\\Lumetra\\Data\\..\\Data\\products.xml",
      u"C:\\Program Files\\Lumetra\\Data\\missing.xml",
      u"C:\\Program Files\\Lumetra\\Empty Folder",
      u"C:\\Program Files\\Lumetra\\Data\\products.xml\\",
      u"C:\\Data\\dangling.txt",
      u"C:\\Twins\\Dup.txt\\below.txt",  // a file taken for a folder
  };
  for (const char16_t* text : texts) {
    std::string expected, content = "left over";
    norrik::FileError expectedError, error;
    const bool read = norrik::ReadPlatformFile(MapPath(text), norrik::PlatformFileKind::kDocument, expected,
                                               &expectedError);
    EXPECT_EQ(norrik::ReadMappedFile(text, norrik::PlatformFileKind::kDocument, content, &error), read)
        << MapPath(text);
    EXPECT_EQ(content, expected) << MapPath(text);
    EXPECT_EQ(error.fault, expectedError.fault) << MapPath(text);
    EXPECT_EQ(error.path, expectedError.path) << MapPath(text);
  }
}

TEST_F(PathMapping, TheWindowsFolderIsReportedOnlyWhenItFits) {
  char16_t room[11] = {u'x'};
  EXPECT_EQ(GetWindowsDirectoryW(room, 10), 11u);  // "C:\WINDOWS" needs 11 with its NUL
  EXPECT_EQ(room[0], u'x');
  EXPECT_EQ(GetWindowsDirectoryW(room, 11), 10u);
  EXPECT_EQ(std::u16string(room), u"C:\\WINDOWS");
  EXPECT_EQ(GetWindowsDirectoryW(nullptr, 0), 11u);
}

}  // namespace
