// The program check of a load: inside a scope, the answer for each path is the one
// FileCanBeOpenedForReading gives, however the scope finds it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "modelserver/apps/program_check.h"
#include "platform/win32/paths.h"
#include "testing/temp_root.h"

namespace {

using norrik::model::ProgramCheckScope;

class ProgramCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.Write("drive_c/Apps/tool.exe", "program");
    root_.Write("drive_c/Apps/Mixed.exe", "program");
    root_.Write("drive_c/Apps/sub/inner.exe", "program");
    root_.Write("drive_c/Other/other.exe", "program");
    root_.Write("drive_c/Cased/Bin/cased.exe", "program");
    root_.MakeFolder("drive_c/Apps/folder.exe");
    ASSERT_EQ(mkfifo((root_.path() + "/drive_c/Apps/pipe.exe").c_str(), 0644), 0);
    std::filesystem::create_symlink(root_.path() + "/drive_c/Other/other.exe", root_.path() + "/drive_c/Apps/link.exe");
    std::filesystem::create_symlink(root_.path() + "/drive_c/Apps/folder.exe", root_.path() + "/drive_c/Apps/dirlink.exe");
    root_.Write("drive_c/Apps/locked.exe", "program");
    ASSERT_EQ(chmod((root_.path() + "/drive_c/Apps/locked.exe").c_str(), 0), 0);
  }

  norrik::testing::TempRoot root_;
};

TEST_F(ProgramCheckTest, AScopeAnswersAsTheFileTestDoes) {
  struct Case {
    const char16_t* path;
    bool opens;  // as an unprivileged user sees it (a privileged one also opens locked.exe)
  };
  const Case cases[] = {
      {u"C:\\Apps\\tool.exe", true},
      {u"C:\\Apps\\TOOL.EXE", true},          // the name in another case
      {u"C:\\APPS\\tool.exe", true},          // the folder in another case
      {u"C:\\Cased\\bin\\cased.exe", true},   // a folder below in another case
      {u"C:\\Apps\\mixed.exe", true},
      {u"C:\\Apps\\missing.exe", false},
      {u"C:\\Missing\\tool.exe", false},
      {u"C:\\Apps\\folder.exe", false},       // a folder is no program
      {u"C:\\Apps\\dirlink.exe", false},      // nor a link to one
      {u"C:\\Apps\\pipe.exe", false},         // nor a FIFO (and its open does not wait)
      {u"C:\\Apps\\link.exe", true},          // a link to a program opens that program
      {u"C:\\Apps\\locked.exe", false},
      {u"C:\\Apps\\sub\\inner.exe", true},
      {u"C:\\Apps\\sub\\..\\tool.exe", true},  // through ".."
      {u"C:\\Apps\\.\\tool.exe", true},
      {u"C:\\Other\\other.exe", true},         // another folder, then back
      {u"C:\\Apps\\tool.exe", true},
      {u"C:\\Apps\\", false},                  // the bare folder
      {u"C:\\Apps", false},
      {u"tool.exe", false},                    // relative to the current folder
      {u"", false},
  };
  const bool privileged = geteuid() == 0;
  // A fresh scope for each round, so that every answer is found rather than remembered.
  for (const Case& c : cases) {
    const ProgramCheckScope scope;
    const bool expected = c.opens || (privileged && std::u16string_view(c.path) == u"C:\\Apps\\locked.exe");
    EXPECT_EQ(norrik::FileCanBeOpenedForReading(c.path), expected) << "path #" << (&c - cases);
    EXPECT_EQ(ProgramCheckScope::ProgramExists(c.path), expected) << "path #" << (&c - cases);
  }
  // And all in one scope, one folder after another.
  const ProgramCheckScope scope;
  for (const Case& c : cases) {
    const bool expected = c.opens || (privileged && std::u16string_view(c.path) == u"C:\\Apps\\locked.exe");
    EXPECT_EQ(ProgramCheckScope::ProgramExists(c.path), expected) << "path #" << (&c - cases);
  }
}

TEST_F(ProgramCheckTest, AFolderThatIsNotListedAnswersAlike) {
  // A folder that may be searched but not listed, and one too large to list: what is asked there
  // is found by its open alone.
  for (const std::string folder : {"Hidden", "Large"}) {
    root_.Write("drive_c/" + folder + "/tool.exe", "program");
    root_.MakeFolder("drive_c/" + folder + "/folder.exe");
    ASSERT_EQ(mkfifo((root_.path() + "/drive_c/" + folder + "/pipe.exe").c_str(), 0644), 0);
    std::filesystem::create_symlink(root_.path() + "/drive_c/Other/other.exe",
                                    root_.path() + "/drive_c/" + folder + "/link.exe");
  }
  for (int i = 0; i < 5000; ++i) root_.Write("drive_c/Large/f" + std::to_string(i), "");
  ASSERT_EQ(chmod((root_.path() + "/drive_c/Hidden").c_str(), 0311), 0);
  struct Case {
    const char16_t* path;
    bool opens;
  };
  const Case cases[] = {
      {u"C:\\Hidden\\tool.exe", true},   {u"C:\\Hidden\\folder.exe", false}, {u"C:\\Hidden\\pipe.exe", false},
      {u"C:\\Hidden\\link.exe", true},   {u"C:\\Hidden\\missing.exe", false}, {u"C:\\Large\\tool.exe", true},
      {u"C:\\Large\\folder.exe", false}, {u"C:\\Large\\pipe.exe", false},    {u"C:\\Large\\link.exe", true},
      {u"C:\\Large\\TOOL.EXE", true},    {u"C:\\Large\\missing.exe", false},
  };
  {
    const ProgramCheckScope scope;
    for (const Case& c : cases) EXPECT_EQ(ProgramCheckScope::ProgramExists(c.path), c.opens) << "path #" << (&c - cases);
  }
  ASSERT_EQ(chmod((root_.path() + "/drive_c/Hidden").c_str(), 0755), 0);
}

TEST_F(ProgramCheckTest, AScopeHoldsOneFolderOpenAtMost) {
  // The descriptors of this process that stand for a folder below Many/ (a load of many products
  // must not hold one for each).
  const std::string many = root_.path() + "/drive_c/Many/";
  const auto heldFolders = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ignored;
      const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
      if (target.rfind(many, 0) == 0) ++count;
    }
    return count;
  };
  for (int i = 0; i < 40; ++i) root_.Write("drive_c/Many/F" + std::to_string(i) + "/p.exe", "program");
  {
    const ProgramCheckScope scope;
    for (int i = 0; i < 40; ++i) {
      const std::string number = std::to_string(i);
      const std::u16string path = u"C:\\Many\\F" + std::u16string(number.begin(), number.end()) + u"\\p.exe";
      EXPECT_TRUE(ProgramCheckScope::ProgramExists(path)) << i;
      EXPECT_LE(heldFolders(), 1) << i;
    }
  }
  EXPECT_EQ(heldFolders(), 0);
}

}  // namespace
