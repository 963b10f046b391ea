/*
 * Checks the two text reports, the version data behind the second, and the writing of a report
 * file. The reports are compared line by line with the full expected text, so widths, padding and
 * cut cells are fixed here to the character. The file tests work in a temporary root where C:
 * stands for the folder drive_c, and they expect a failed write to leave a link and its target as
 * they were.
 */
#include "shell/mainwindow/reports.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "platform/win32/text.h"
#include "testing/temp_root.h"

namespace {

// One-digit month, day, hour and minute show that the reports fill up with zeros: 2026-03-07 and
// 09:05.
const ReportTime kTime{2026, 3, 7, 9, 5};

std::vector<std::string> Lines(const std::string& report) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < report.size()) {
    const std::size_t end = report.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
    // EXPECT lets the test run on, so the loop has to end here: npos + 2 wraps round to 1 and the
    // search would start over.
    if (end == std::string::npos) break;
    lines.push_back(report.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

TEST(ReportsTest, ComponentReportIsTheGoldenTextWithCellsCutAndPadded) {
  // The second row overflows each column: 75 letters are cut to 70, the version to 20 characters
  // and the path of 83 to 70. In the third, CR, LF and tab each become one blank, U+00E9 becomes
  // the single byte E9, and U+4E2D becomes a question mark.
  const std::vector<ComponentRow> rows = {
      {u"Wrenchbay6.exe", u"6.0.1.7", u"Application", u"C:\\Program Files\\Lumetra\\Wrenchbay6"},
      {std::u16string(75, u'N'), u"1.2.3.4.5.6.7.8.9.10.11", u"Application Extension",
       u"C:\\" + std::u16string(80, u'p')},
      {u"Caf\u00e9\r\nx\u4e2d.dll", u"", u"Application Extension", u"C:\\Tab\there"},
  };
  const std::string rule = "|=" + std::string(70, '=') + "=|=" + std::string(20, '=') + "=|";
  const std::string dash = "|-" + std::string(70, '-') + "-|-" + std::string(20, '-') + "-|";
  // Both texts have to fit already: a longer one would make the unsigned difference wrap to a huge
  // count.
  auto row = [](const std::string& a, const std::string& b) {
    return "| " + a + std::string(70 - a.size(), ' ') + " | " + b + std::string(20 - b.size(), ' ') + " |";
  };
  const std::vector<std::string> expected = {
      std::string(36, '='),
      "=   Lumetra Norrik-Q7              =",
      "=   List of installed components   =",
      std::string(36, '='),
      "",
      "Date: 2026-03-07",
      "Time: 09:05",
      "",
      rule,
      "| Component " + std::string(60, ' ') + " | Version              |",
      "| Path " + std::string(65, ' ') + " | " + std::string(20, ' ') + " |",
      rule,
      row("Wrenchbay6.exe", "6.0.1.7"),
      row("C:\\Program Files\\Lumetra\\Wrenchbay6", ""),
      dash,
      row(std::string(70, 'N'), "1.2.3.4.5.6.7.8.9.10"),
      row("C:\\" + std::string(67, 'p'), ""),
      dash,
      row("Caf\xe9  x?.dll", ""),
      row("C:\\Tab here", ""),
      dash,
  };
  const std::vector<std::string> lines = Lines(ComponentReport(rows, kTime));
  EXPECT_EQ(lines, expected);
  // 2 + 70 + 3 + 20 + 2 = 97 characters; the table starts at index 8, after the heading, date and
  // time.
  for (std::size_t i = 8; i < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 97u) << i;
}

TEST(ReportsTest, VersionAndKitReportFollowTheKitsServicePacks) {
  // No kit: the default version, no rows.
  VersionInfo none = MakeVersionInfo({});
  EXPECT_EQ(none.appVersion, u"6.0.0.0 (Service Pack 0)");
  EXPECT_TRUE(none.kitRows.empty());
  EXPECT_EQ(Lines(KitReport(none, kTime))[8], "Wrenchbay 6, Version 6.0.0.0 (Service Pack 0)");
  // A service pack of 0 adds nothing to the version of a given kit; only the default without kits
  // spells it out.
  EXPECT_EQ(MakeVersionInfo({{u"Shell", u"6.1.0.0", u"0"}}).appVersion, u"6.1.0.0");
  EXPECT_EQ(MakeVersionInfo({{u"Shell", u"6.1.0.0", u"3"}}).appVersion, u"6.1.0.0 (Service Pack 3)");

  // The first entry gives the version and gets no row, so five entries make four rows. "Service
  // Pack " takes 13 of the 16 characters in its column, which leaves three digits of the long
  // pack.
  const VersionInfo info = MakeVersionInfo({{u"Shell", u"6.2.0.0", u"1"},
                                            {u"Kit zero", u"1.0", u"0"},
                                            {u"Kit empty", u"1.0", u""},
                                            {std::u16string(60, u'K'), u"1.0", u"2"},
                                            {u"Long pack", u"1.0", u"12345678901234567890"}});
  ASSERT_EQ(info.kitRows.size(), 4u);
  EXPECT_EQ(info.kitRows[0].servicePack, u"");
  EXPECT_EQ(info.kitRows[1].servicePack, u"");
  EXPECT_EQ(info.kitRows[2].servicePack, u"Service Pack 2");

  const std::string rule = "|=" + std::string(57, '=') + "=|=" + std::string(16, '=') + "=|";
  const std::string dash = "|-" + std::string(57, '-') + "-|-" + std::string(16, '-') + "-|";
  auto row = [](const std::string& a, const std::string& b) {
    return "| " + a + std::string(57 - a.size(), ' ') + " | " + b + std::string(16 - b.size(), ' ') + " |";
  };
  const std::vector<std::string> expected = {
      std::string(36, '='),
      "=   Lumetra Norrik-Q7              =",
      "=   List of Installed Kits         =",
      std::string(36, '='),
      "",
      "Date: 2026-03-07",
      "Time: 09:05",
      "",
      "Wrenchbay 6, Version 6.2.0.0 (Service Pack 1)",
      "",
      rule,
      "| Kit(s) " + std::string(51, ' ') + "| Service Pack     |",
      rule,
      row("Kit zero", ""), dash,
      row("Kit empty", ""), dash,
      row(std::string(57, 'K'), "Service Pack 2"), dash,
      row("Long pack", "Service Pack 123"), dash,
  };
  const std::vector<std::string> lines = Lines(KitReport(info, kTime));
  EXPECT_EQ(lines, expected);
  // 2 + 57 + 3 + 16 + 2 = 80 characters, from index 10 on, because the version line and a blank
  // one come first.
  for (std::size_t i = 10; i < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 80u) << i;
}

TEST(ReportsTest, ReportPathAddsTheFolderSeparatorOnce) {
  EXPECT_EQ(ReportPath(u"C:\\Reports", u"a.txt"), u"C:\\Reports\\a.txt");
  EXPECT_EQ(ReportPath(u"C:\\Reports\\", u"a.txt"), u"C:\\Reports\\a.txt");
  EXPECT_EQ(ReportPath(u"/tmp/reports", u"a.txt"), u"/tmp/reports/a.txt");
}

class ReportFileTest : public ::testing::Test {
 protected:
  norrik::testing::TempRoot root;
};

TEST_F(ReportFileTest, AReadOnlyReportIsReplacedWhole) {
  const std::string old = root.Write("drive_c/Reports/r.txt", "old report");
  ::chmod(old.c_str(), 0444);
  std::u16string why;
  // An ordinary user cannot write into a file of mode 0444, so the old one has to be exchanged
  // rather than filled anew.
  ASSERT_TRUE(WriteReportFile(u"C:\\Reports\\r.txt", "new\r\n", &why)) << norrik::Utf16ToUtf8(why);
  EXPECT_EQ(root.Read("drive_c/Reports/r.txt"), "new\r\n");
}

TEST_F(ReportFileTest, NoFileAtTheNameOrNoFolderIsAFailureThatLeavesTheTargetsAlone) {
  root.MakeFolder("drive_c/Reports/folder.txt");
  const std::string target = root.Write("drive_c/Reports/target.txt", "target");
  ASSERT_EQ(::symlink(target.c_str(), (root.path() + "/drive_c/Reports/link.txt").c_str()), 0);

  for (const char16_t* path : {u"C:\\Reports\\folder.txt", u"C:\\Reports\\link.txt",
                               u"C:\\Missing\\r.txt"}) {
    std::u16string why;
    EXPECT_FALSE(WriteReportFile(path, "new", &why)) << norrik::Utf16ToUtf8(path);
    EXPECT_FALSE(why.empty());
  }
  EXPECT_EQ(root.Read("drive_c/Reports/target.txt"), "target");
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and report the target, whether or not the
  // link was still a link.
  EXPECT_EQ(::lstat((root.path() + "/drive_c/Reports/link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
