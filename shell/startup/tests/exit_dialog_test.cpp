/*
 * Checks what the exit dialog offers, what it answers and when it opens help. The dialog is never
 * shown: the tests call its handlers directly and read CloseChoice and CancelClose, the two values
 * that hold its answer.
 */
#include <gtest/gtest.h>

#include "shell/startup/tests/event_log_root.h"
#include "shell/startup/tests/fake_shell_host.h"

namespace {

// The base is built before the member, so the dialog gets a finished shell.
struct ExitDialogFixture : ShellFixture {
  CExitDialog dialog{shell};
  ExitDialogFixture() { dialog.Form_Load(); }
};

}  // namespace

// Which options the main window allows, by password control, user level and the standard
// user's right to leave to the desktop.
TEST(ExitDialog, OptionsFollowPasswordControlAndTheUserLevel) {
  struct Case {
    bool control;
    LONG level;
    bool standardMayExit;
    bool enabled[3];
    LONG choice;
  };
  // Options 0, 1 and 2 are the exit choices of the same numbers, and the preset choice is the
  // first one enabled: {false, true, true} gives 1. Under password control the standard user's
  // right moves option 1 for that level alone; a guest stays barred with it and an administrator
  // is free without it.
  const Case cases[] = {
      {false, Hullplan::kUserLevelGuest, false, {false, true, true}, 1},
      {true, Hullplan::kUserLevelGuest, true, {true, false, true}, 0},
      {true, Hullplan::kUserLevelStandard, false, {true, false, true}, 0},
      {true, Hullplan::kUserLevelStandard, true, {true, true, true}, 0},
      {true, Hullplan::kUserLevelAdministrator, false, {true, true, true}, 0},
  };
  for (const Case& c : cases) {
    ExitDialogFixture f;
    Hullplan::FakeModel model;
    model.State().settings[u"ApplyPasswordControl"] = LONG{c.control};
    model.State().settings[u"StandardMayExitToDesktop"] = LONG{c.standardMayExit};
    model.State().userLevel = c.level;
    PrepareExitDialog(f.dialog, *model.Config());
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(f.dialog.optQuit.Enabled(i), c.enabled[i]) << c.control << " " << c.level << " " << i;
    EXPECT_EQ(f.dialog.CloseChoice, c.choice);
    EXPECT_FALSE(f.dialog.CancelClose);
  }
}

TEST(ExitDialog, TheButtonsAndTheCloseBoxAnswer) {
  {
    ExitDialogFixture f;
    f.dialog.optQuit.Select(2);
    // Button 0 accepts and takes over the selected option; button 1 cancels.
    f.dialog.cmdQuit_Click(0);
    EXPECT_EQ(f.dialog.CloseChoice, 2);
    EXPECT_FALSE(f.dialog.CancelClose);
  }
  {
    ExitDialogFixture f;
    f.dialog.cmdQuit_Click(1);
    EXPECT_TRUE(f.dialog.CancelClose);
  }
  {
    ExitDialogFixture f;  // the close box is Cancel
    f.dialog.optQuit.Select(1);
    f.dialog.Form_QueryUnload();
    EXPECT_TRUE(f.dialog.CancelClose);
    EXPECT_FALSE(f.dialog.Dismissed());
  }
  {
    ExitDialogFixture f;  // the main window's own closing: no answer at all
    f.dialog.Dismiss();
    EXPECT_TRUE(f.dialog.Dismissed());
    EXPECT_TRUE(f.dialog.CancelClose);
  }
}

TEST(ExitDialog, F1OpensHelpOnlyWithAHelpFileAndOkClosesIt) {
  EventLogRoot root(false);
  ExitDialogFixture f;
  f.dialog.Form_KeyDown(vbKeyF1, 0);
  f.dialog.pbHelp_Click();
  EXPECT_TRUE(f.host.record.empty());  // no help file: nothing

  // The page is looked for in the folder named like the help file without its .chm, so it must
  // exist under the root's drive_c, which stands for C:.
  root.Write("drive_c/W/Help/W_1033/10002030.html", "<html></html>");
  f.shell.g_sHelpFile = u"C:\\W\\Help\\W_1033.chm";
  f.dialog.Form_KeyDown(vbKeyF1, vbShiftMask);
  EXPECT_TRUE(f.host.record.empty());  // Shift+F1 is no help key
  f.dialog.Form_KeyDown(vbKeyF1, 0);
  EXPECT_TRUE(f.host.Saw("help C:\\W\\Help\\W_1033\\10002030.html"));
  f.dialog.cmdQuit_Click(0);
  EXPECT_TRUE(f.host.Saw("help closed"));
}
