/*
 * Exercises the shell's free-standing procedures: month lengths, the on-screen keyboard, the
 * component list, the title bar and the help window. The tests that need files write them below a
 * temporary root, where drive_c stands for C:\, and then call the procedure with Windows paths.
 * Effects on the user interface are read from the fake host's record and keyboard requests, while
 * the title bar test looks at the form's own fields.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/startup/component_list.h"
#include "shell/startup/window_procedures.h"
#include "shell/startup/tests/event_log_root.h"
#include "shell/startup/tests/fake_shell_host.h"

// Century years are leap years only when 400 divides them, so 2000 and 2400 give 29 while 1900 and
// 2100 give 28. Months outside 1 to 12 give 0 rather than an error.
TEST(DaysInMonth, FollowsTheGregorianLeapYears) {
  const struct {
    LONG year, month;
    SHORT days;
  } cases[] = {{2000, 2, 29}, {2400, 2, 29}, {1900, 2, 28}, {2100, 2, 28}, {2004, 2, 29},
               {2003, 2, 28}, {2003, 1, 31}, {2003, 4, 30}, {2003, 6, 30}, {2003, 9, 30},
               {2003, 11, 30}, {2003, 12, 31}, {2003, 7, 31}, {2003, 0, 0}, {2003, 13, 0}};
  for (const auto& c : cases) EXPECT_EQ(DaysInMonth(c.year, c.month), c.days) << c.year << "-" << c.month;
}

TEST(GetValueFromAlpha, OnAPcTheTextStaysUnlessTheKeyboardIsForced) {
  EventLogRoot root(false);
  ShellFixture f;
  auto model = std::make_shared<Hullplan::FakeModel>();
  model->State().settings[u"UseOnScreenKeyboard"] = LONG{0};
  model->State().settings[u"Keyboard"] = LONG{-3};
  auto config = model->Config();
  // The answer differs from the text passed in, so getting "old" back shows that no keyboard was
  // used, and "new" that its answer was taken.
  f.host.keyboardAnswer = u"new";
  EXPECT_EQ(f.shell.GetValueFromAlpha(*config, u"old", 0, 0, u"*", u"", false), u"old");
  EXPECT_TRUE(f.host.keyboardRequests.empty());
  EXPECT_EQ(f.shell.GetValueFromAlpha(*config, u"old", 0, 0, u"*", u"", true), u"new");
  ASSERT_EQ(f.host.keyboardRequests.size(), 1u);
  EXPECT_EQ(f.host.keyboardRequests[0].layout, 0);  // an invalid layout gives the default
  EXPECT_EQ(f.host.keyboardRequests[0].text, u"old");
}

TEST(ComponentWalk, ListsProgramFilesBelowBothFoldersSkippingWhatItMust) {
  EventLogRoot root;
  // ComponentListFolder1 is C:\Lumetra\Wrenchbay6\: the walk starts at its parent C:\Lumetra.
  root.Write("drive_c/Lumetra/top.exe", "");               // directly in a start: not listed
  root.Write("drive_c/Lumetra/Wrenchbay6/Shell.EXE", "");
  root.Write("drive_c/Lumetra/Wrenchbay6/readme.exe.txt", "");
  root.Write("drive_c/Lumetra/Wrenchbay6/Bin/core.dll", "");
  root.Write("drive_c/Lumetra/Wrenchbay6/config/hidden.dll", "");
  root.Write("drive_c/Lumetra/UserFile/Deep/hidden.ocx", "");
  root.Write("drive_c/Lumetra/Tools/grid.OCX", "");
  root.Write("drive_c/Lumetra/Locked/secret.dll", "");
  root.Write("drive_c/Program Files/Lumetra/Suite/app.exe", "");
  // The link leads from Tools back to the folder above it. A walk that followed it would meet the
  // same files again under longer paths, and the exact comparison of rows below would fail.
  ASSERT_EQ(symlink((root.path() + "/drive_c/Lumetra").c_str(),
                    (root.path() + "/drive_c/Lumetra/Tools/loop").c_str()), 0);
  chmod((root.path() + "/drive_c/Lumetra/Locked").c_str(), 0);
  // Mode 0 does not stop root from reading, so the test asks whether the folder is really closed
  // to this user and adapts its expectations to the answer.
  const bool lockedUnreadable = access((root.path() + "/drive_c/Lumetra/Locked").c_str(), R_OK) != 0;

  ShellFixture f;
  auto model = std::make_shared<Hullplan::FakeModel>();
  auto config = model->Config();
  int pumps = 0;
  f.host.onDoEvents = [&] { ++pumps; };
  std::vector<ComponentRow> rows = ListAllComponents(f.shell, *config);
  // An ordinary user cannot list or empty a folder with mode 0, so the mode is put back as soon as
  // the walk is done.
  chmod((root.path() + "/drive_c/Lumetra/Locked").c_str(), 0755);

  std::vector<std::string> seen;
  for (const auto& r : rows)
    seen.push_back(norrik::Utf16ToUtf8(r.name + u"|" + r.type + u"|" + r.folder));
  std::vector<std::string> expected = {
      // ActiveX Control, Application, Application Extension; walk order within a type
      "grid.OCX|ActiveX Control|C:\\Lumetra\\Tools",
      "Shell.EXE|Application|C:\\Lumetra\\Wrenchbay6",
      "app.exe|Application|C:\\Program Files\\Lumetra\\Suite",
      "core.dll|Application Extension|C:\\Lumetra\\Wrenchbay6\\Bin",
  };
  // Position 3 lies behind the one control and the two applications and ahead of core.dll, because
  // the walk reaches Locked before Wrenchbay6.
  if (!lockedUnreadable)  // running as root: the folder reads after all
    expected.insert(expected.begin() + 3, "secret.dll|Application Extension|C:\\Lumetra\\Locked");
  EXPECT_EQ(seen, expected);
  // The host gets to pump once per listed row, not once per folder or per file looked at.
  EXPECT_EQ(pumps, static_cast<int>(rows.size()));
  EXPECT_FALSE(f.host.Saw("end 1"));
  // An unreadable folder costs only its own files: the walk logs it and goes on, and the program
  // does not end.
  if (lockedUnreadable) {
    bool logged = false;
    for (const auto& e : root.Entries())
      logged |= e.find("BuildSubFolderList - cannot read C:\\Lumetra\\Locked") != std::string::npos;
    EXPECT_TRUE(logged);
  }
}

TEST(ShowTitleBar, HidingThenShowingRestoresTheCaptionAndWhatTheFormAllows) {
  FormFrame form;
  form.Caption = u"Wrenchbay 6";
  form.MaxButton = false;
  ShowTitleBar(form, false);
  EXPECT_EQ(form.Caption, u"");
  EXPECT_EQ(form.Tag, u"Wrenchbay 6");
  EXPECT_EQ(form.Style & (WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0u);
  ShowTitleBar(form, true);
  EXPECT_EQ(form.Caption, u"Wrenchbay 6");
  // Hiding also clears WS_THICKFRAME, and showing has no branch that sets it again, so a form
  // comes back without a sizing border.
  EXPECT_EQ(form.Style, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);  // no maximise box, no sizing

  // An empty caption is saved as an empty Tag, and showing sets WS_CAPTION only for a text that is
  // not empty, so this form stays without a title bar.
  FormFrame untitled;
  untitled.Caption = u"";
  ShowTitleBar(untitled, false);
  ShowTitleBar(untitled, true);
  EXPECT_EQ(untitled.Style & WS_CAPTION, 0u);
}

TEST(ShowHtmlHelp, ShowsAContextsPageWhenItExistsAndClosesTheWindow) {
  EventLogRoot root(false);
  root.Write("drive_c/W/Help/W_1033/10002030.html", "<html></html>");
  ShellFixture f;
  EXPECT_EQ(ShowHtmlHelp(f.host, u"C:\\W\\Help\\W_1033.chm", 10002030, HH_HELP_CONTEXT), 1);
  EXPECT_TRUE(f.host.Saw("help C:\\W\\Help\\W_1033\\10002030.html"));
  // The second context has no page on disk, so the result is 0 although the command is valid.
  // Command 1 takes the same path as HH_HELP_CONTEXT, 2 closes the window and succeeds without a
  // page, and 99 matches no branch.
  EXPECT_EQ(ShowHtmlHelp(f.host, u"C:\\W\\Help\\W_1033.chm", 10001010, HH_HELP_CONTEXT), 0);
  EXPECT_EQ(ShowHtmlHelp(f.host, u"", 10002030, 1), 0);
  EXPECT_EQ(ShowHtmlHelp(f.host, u"C:\\W\\Help\\W_1033.chm", 0, 2), 1);
  EXPECT_TRUE(f.host.Saw("help closed"));
  EXPECT_EQ(ShowHtmlHelp(f.host, u"C:\\W\\Help\\W_1033.chm", 0, 99), 0);
}

// A topic the interface language's help lacks opens in English, as the help path falls back;
// one no help has is told to the user, never shown as an empty window.
TEST(ShowHtmlHelp, ATopicFallsBackToEnglishAndAMissingOneIsTold) {
  EventLogRoot root(false);
  root.Write("drive_c/W/Help/W_1033/10006050.html", "<html></html>");
  root.Write("drive_c/W/Help/W_1033/10006060.html", "<html></html>");
  root.Write("drive_c/W/Help/W_1036/10006060.html", "<html></html>");
  // Page 10006050 exists in English only and 10006060 in both languages, which tells the fallback
  // apart from the first choice. 10006070 exists in neither.
  const struct {
    const char16_t* file;
    LONG context;
    const char* shown;  // null: told missing
  } cases[] = {
      {u"C:\\W\\Help\\W_1036.chm", 10006050, "help C:\\W\\Help\\W_1033\\10006050.html"},
      {u"C:\\W\\Help\\W_1036.chm", 10006060, "help C:\\W\\Help\\W_1036\\10006060.html"},
      {u"C:\\W\\Help\\W_1036.chm", 10006070, nullptr},
      {u"C:\\W\\Help\\W.chm", 10006050, nullptr},         // not localised: no variant to try
      {u"C:\\W\\Help\\W_12.chm", 10006050, nullptr},      // too few digits for a locale
      {u"", 10006050, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(norrik::Utf16ToUtf8(c.file) + " " + std::to_string(c.context));
    // A fresh host for each case keeps the last record entry from being one left by the case
    // before.
    ShellFixture f;
    EXPECT_EQ(ShowHtmlHelp(f.host, c.file, c.context, HH_HELP_CONTEXT), c.shown ? 1 : 0);
    ASSERT_FALSE(f.host.record.empty());
    EXPECT_EQ(f.host.record.back(), c.shown ? c.shown : "help missing");
  }
}
