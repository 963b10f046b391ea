/*
 * Drives the password dialog without a display: the tests put settings into a fake model, load the
 * dialog, press its buttons and type through its change handler, then read back control states and
 * stored settings. Form_Load runs before other dialog calls, so whatever is set ahead of it plays
 * the part of earlier stored values. The fake model keeps one record of calls, and the fixture
 * moves a mark through it to tell the dialog's writes from the test's own preparations. One test
 * uses the running model over stub hardware instead and searches the files left under a temporary
 * root.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/hullplan/real_model.h"
#include "platform/hullplan/stub_hardware.h"
#include "shell/settings/frm_password.h"
#include "shell/startup/tests/event_log_root.h"
#include "shell/startup/tests/fake_shell_host.h"

namespace {

// Both serve as the index into the dialog's level array and as the first argument of its text
// field handlers.
constexpr int kAdmin = CPasswordDialog::kAdministrator;
constexpr int kStandard = CPasswordDialog::kStandard;

// A password dialog over a fake model's settings, owned by a fake main window.
struct PasswordFixture : ShellFixture {
  std::shared_ptr<Hullplan::FakeModel> model = std::make_shared<Hullplan::FakeModel>();
  // Members are built in declaration order: the dialog takes the owner by reference, and the owner
  // takes the host's record from the base fixture, so this order must stay.
  FakeMainWindow owner{host.record};
  CPasswordDialog dialog{shell, owner};

  // Runs after the dialog is constructed, so the owner has its configuration by Form_Load but not
  // yet in the dialog's constructor.
  PasswordFixture() { owner.m_oShellConfig = model->Config(); }
  Hullplan::FakeState& State() { return model->State(); }
  // These writes land in the call record as well. A test that later checks for an absence of
  // writes calls Writes once first to drop them.
  void SetPasswords(const std::u16string& administrator, const std::u16string& standard) {
    model->Config()->put_AdministratorPassword(administrator);
    model->Config()->put_StandardPassword(standard);
  }
  // The settings written since the last call.
  std::vector<std::string> Writes() {
    // The mark is an index into the record and is not reset when a test clears the calls. Clearing
    // is therefore only right before the first Writes, while the mark is still 0; later, new calls
    // below the old mark would be passed over.
    std::vector<std::string> out;
    // Searching backwards from position 0 can match only at the start, so a getter's name is not
    // taken for a write even if it holds the same letters further on.
    for (std::size_t i = m_seen; i < State().calls.size(); ++i)
      if (State().calls[i].rfind("put_", 0) == 0) out.push_back(State().calls[i]);
    m_seen = State().calls.size();
    return out;
  }
  // Modify, both fields typed, Apply: one level's password changed.
  void Change(int lv, const std::u16string& password) {
    // One button has two roles: this click starts editing, and the click after the typing applies.
    // The second works only because both fields then hold the same text.
    dialog.level[lv].pbPWModify.PerformClick();
    dialog.txtPW_Change(lv, 0, password);
    dialog.txtPW_Change(lv, 1, password);
    dialog.level[lv].pbPWModify.PerformClick();
  }
  bool Control() { return model->Config()->ApplyPasswordControl(); }

 private:
  std::size_t m_seen = 0;
};

// Binary mode keeps the bytes as stored, so the search sees no line-end conversion. A file that
// cannot be opened reads as empty and answers false.
bool FileHolds(const std::filesystem::path& file, const std::string& bytes) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str().find(bytes) != std::string::npos;
}

}  // namespace

TEST(PasswordDialog, ViewingShowsAFixedMaskWhateverTheLength) {
  PasswordFixture f;
  // A password of one character must show as the same eight asterisks as a longer one, while an
  // empty one shows as nothing, so the view tells only whether a password exists.
  f.SetPasswords(u"x", u"");
  f.Writes();
  ASSERT_TRUE(f.dialog.Form_Load());
  EXPECT_EQ(f.dialog.level[kAdmin].field[0], u"********");
  EXPECT_EQ(f.dialog.level[kStandard].field[0], u"");
  EXPECT_FALSE(f.dialog.level[kAdmin].editing);
  EXPECT_EQ(f.dialog.level[kAdmin].pbPWModify.Caption, u"Modify");
  EXPECT_FALSE(f.dialog.level[kAdmin].pbPWCancel.Enabled);
  EXPECT_FALSE(f.dialog.chkApplyPassword.Enabled);  // one password is missing
  EXPECT_TRUE(f.Writes().empty());  // the load wrote nothing back
}

TEST(PasswordDialog, AnEmptyPasswordSwitchesControlOffAndDisablesTheBox) {
  PasswordFixture f;
  f.SetPasswords(u"root", u"user");
  f.State().settings[u"ApplyPasswordControl"] = LONG{1};
  ASSERT_TRUE(f.dialog.Form_Load());
  EXPECT_TRUE(f.dialog.accessLevelsAvailable);
  // Selects the second tab so that leaving it can be seen once control goes off.
  f.dialog.SSTab1.SetTab(1);
  f.Writes();

  f.dialog.level[kStandard].pbPWModify.PerformClick();
  EXPECT_EQ(f.dialog.level[kStandard].field[0], u"");  // editing starts empty
  // Both fields are empty and therefore equal here, yet Apply starts disabled: starting to edit
  // does not compare them, only a change does.
  EXPECT_FALSE(f.dialog.level[kStandard].pbPWModify.Enabled);
  f.dialog.txtPW_Change(kStandard, 0, u"a");
  f.dialog.txtPW_Change(kStandard, 0, u"");  // both empty again: the change decides
  EXPECT_TRUE(f.dialog.level[kStandard].pbPWModify.Enabled);
  f.dialog.level[kStandard].pbPWModify.PerformClick();

  // One missing password is enough: the administrator's "root" is still stored, but control goes
  // off, the box is unticked and locked, and the access levels become unavailable.
  EXPECT_EQ(f.model->Config()->StandardPassword(), u"");
  EXPECT_FALSE(f.Control());
  EXPECT_FALSE(f.dialog.chkApplyPassword.Enabled);
  EXPECT_EQ(f.dialog.chkApplyPassword.Value(), norrik::forms::vbUnchecked);
  EXPECT_FALSE(f.dialog.accessLevelsAvailable);
  EXPECT_EQ(f.dialog.SSTab1.Tab(), 0);  // the unavailable tab is left
  EXPECT_EQ(f.dialog.level[kStandard].field[0], u"");
  EXPECT_EQ(f.dialog.level[kStandard].pbPWModify.Caption, u"Modify");
  EXPECT_TRUE(f.dialog.level[kStandard].pbPWModify.Enabled);
}

TEST(PasswordDialog, TheSecondPasswordEnablesTheBoxUnticked) {
  PasswordFixture f;
  ASSERT_TRUE(f.dialog.Form_Load());
  f.Change(kAdmin, u"root");
  EXPECT_FALSE(f.dialog.chkApplyPassword.Enabled);
  f.Change(kStandard, u"user");
  EXPECT_TRUE(f.dialog.chkApplyPassword.Enabled);
  EXPECT_EQ(f.dialog.chkApplyPassword.Value(), norrik::forms::vbUnchecked);
  EXPECT_EQ(f.dialog.level[kStandard].field[0], u"********");
  EXPECT_EQ(f.dialog.level[kStandard].field[1], u"");  // the confirmation is emptied
  // Having both passwords only makes the box available. Control stays off until the box is ticked,
  // and the tick is written at once, without an Apply.
  EXPECT_FALSE(f.Control());

  f.dialog.chkApplyPassword.SetValue(norrik::forms::vbChecked);  // the user ticks it
  EXPECT_TRUE(f.Control());
  EXPECT_TRUE(f.dialog.accessLevelsAvailable);
}

TEST(PasswordDialog, ModifyThenCancelWritesNothing) {
  PasswordFixture f;
  f.SetPasswords(u"root", u"user");
  ASSERT_TRUE(f.dialog.Form_Load());
  f.Writes();
  f.dialog.level[kAdmin].pbPWModify.PerformClick();
  f.dialog.txtPW_Change(kAdmin, 0, u"typed");
  f.dialog.txtPW_Change(kAdmin, 1, u"typed");
  // Both fields hold the same text, so Apply was possible. Cancel must drop the text, bring the
  // mask back and restore the button's caption and enabled state.
  f.dialog.level[kAdmin].pbPWCancel.PerformClick();
  EXPECT_TRUE(f.Writes().empty());
  EXPECT_EQ(f.dialog.level[kAdmin].field[0], u"********");
  EXPECT_EQ(f.dialog.level[kAdmin].field[1], u"");
  EXPECT_FALSE(f.dialog.level[kAdmin].editing);
  EXPECT_TRUE(f.dialog.level[kAdmin].pbPWModify.Enabled);
  EXPECT_EQ(f.dialog.level[kAdmin].pbPWModify.Caption, u"Modify");
}

TEST(PasswordDialog, ApplyWaitsForFieldsThatAreEqualCaseSensitively) {
  struct Case {
    std::u16string password, confirmation;
    bool enabled;
  };
  // The pairs differ in case only, not at all, in one trailing blank, and not at all with
  // characters outside ASCII. Trimming or folding case before the comparison would turn a false
  // case into a true one.
  for (const Case& c : {Case{u"Secret", u"secret", false}, Case{u"Secret", u"Secret", true},
                        Case{u"Secret", u"Secret ", false}, Case{u"\u00c4\u00d6 \u65e5", u"\u00c4\u00d6 \u65e5", true}}) {
    PasswordFixture f;
    ASSERT_TRUE(f.dialog.Form_Load());
    f.dialog.level[kAdmin].pbPWModify.PerformClick();
    f.dialog.txtPW_Change(kAdmin, 0, c.password);
    f.dialog.txtPW_Change(kAdmin, 1, c.confirmation);
    EXPECT_EQ(f.dialog.level[kAdmin].pbPWModify.Enabled, c.enabled);
    f.dialog.level[kAdmin].pbPWModify.PerformClick();  // a disabled Apply does nothing
    // Editing ends only if the click applied: "Secret" with "secret" stays in editing, "Secret"
    // with "Secret" returns to the view.
    EXPECT_EQ(f.dialog.level[kAdmin].editing, !c.enabled);
  }
}

TEST(PasswordDialog, BothLevelsEditAtOnceEachOnItsOwnSetting) {
  PasswordFixture f;
  f.SetPasswords(u"root", u"user");
  ASSERT_TRUE(f.dialog.Form_Load());
  f.Writes();
  f.dialog.level[kAdmin].pbPWModify.PerformClick();
  f.dialog.level[kStandard].pbPWModify.PerformClick();
  f.dialog.txtPW_Change(kStandard, 0, u"next");
  f.dialog.txtPW_Change(kStandard, 1, u"next");
  // The administrator's fields were not touched, so the match in the standard level's fields must
  // not enable this button.
  EXPECT_FALSE(f.dialog.level[kAdmin].pbPWModify.Enabled);
  f.dialog.level[kStandard].pbPWModify.PerformClick();
  // Exactly one write: the other password is not stored again, and neither is the control setting,
  // since both passwords are still present.
  EXPECT_EQ(f.Writes(), std::vector<std::string>{"put_StandardPassword"});
  EXPECT_TRUE(f.dialog.level[kAdmin].editing);
  EXPECT_FALSE(f.dialog.level[kStandard].editing);
  EXPECT_TRUE(f.model->Login(u"next"));
  EXPECT_TRUE(f.model->Login(u"root"));
}

TEST(PasswordDialog, ControlOnWithAnEmptyPasswordLoadsTickedButDisabled) {
  PasswordFixture f;
  f.SetPasswords(u"root", u"");
  f.State().settings[u"ApplyPasswordControl"] = LONG{1};
  ASSERT_TRUE(f.dialog.Form_Load());
  // The tick and the access levels follow the stored control setting, while the enabled state
  // follows the passwords. Loading does not bring the two into line.
  EXPECT_EQ(f.dialog.chkApplyPassword.Value(), norrik::forms::vbChecked);
  EXPECT_FALSE(f.dialog.chkApplyPassword.Enabled);
  EXPECT_TRUE(f.dialog.accessLevelsAvailable);
}

TEST(PasswordDialog, TheLimitsLoadAndWriteTheirSettings) {
  PasswordFixture f;
  f.State().settings[u"StandardMayRunSetup"] = LONG{1};
  f.State().settings[u"StandardMayChangeSettings"] = LONG{0};
  ASSERT_TRUE(f.dialog.Form_Load());
  // Box 0 is exit to desktop, 1 set-up, 2 exit application and 3 change settings. Only 1 and 3
  // were stored above, so 0 and 2 show the fake's initial values.
  const SHORT expected[4] = {0, 1, 1, 0};  // exit to desktop and exit application by factory
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f.dialog.chkUserLimit[i].Value(), expected[i]) << i;
  f.Writes();
  f.dialog.chkUserLimit[0].SetValue(1);
  f.dialog.chkUserLimit[2].SetValue(0);
  // Each box writes its own setting as soon as its value changes, in the order of the changes, and
  // leaves the other three alone.
  EXPECT_EQ(f.Writes(), (std::vector<std::string>{"put_StandardMayExitToDesktop", "put_StandardMayExitApplication"}));
  EXPECT_TRUE(f.model->Config()->StandardMayExitToDesktop());
  EXPECT_FALSE(f.model->Config()->StandardMayExitApplication());
}

// While control is on, only an administrator opens the dialog; nothing is read past the rule.
TEST(PasswordDialog, OnlyAnAdministratorOpensItWhileControlIsOn) {
  struct Case {
    bool control;
    LONG level;
    bool opens;
  };
  for (const Case& c : {Case{true, Hullplan::kUserLevelGuest, false}, Case{true, Hullplan::kUserLevelStandard, false},
                        Case{true, Hullplan::kUserLevelAdministrator, true},
                        Case{false, Hullplan::kUserLevelGuest, true}}) {
    PasswordFixture f;
    f.SetPasswords(u"root", u"user");
    f.State().settings[u"ApplyPasswordControl"] = LONG{c.control};
    f.State().userLevel = c.level;
    // Drops the writes made by SetPasswords, so that the reads and writes counted below come from
    // Form_Load alone.
    f.State().calls.clear();
    EXPECT_EQ(f.dialog.Form_Load(), c.opens) << c.level;
    const auto& calls = f.State().calls;
    // Reading the administrator's password serves as the sign that loading went past the access
    // rule: a refused load must not have read it.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "AdminPassword") > 0, c.opens);
    EXPECT_TRUE(f.Writes().empty());
  }
}

TEST(PasswordDialog, AClickIntoAFieldAsksTheKeyboardWithAMask) {
  PasswordFixture f;
  f.State().settings[u"UseOnScreenKeyboard"] = LONG{1};
  ASSERT_TRUE(f.dialog.Form_Load());
  f.dialog.txtPW_Click(kAdmin, 0);
  EXPECT_TRUE(f.host.keyboardRequests.empty());  // a viewing field takes no click
  f.dialog.level[kAdmin].pbPWModify.PerformClick();
  f.host.keyboardAnswer = u"typed";
  f.dialog.txtPW_Click(kAdmin, 1);
  ASSERT_EQ(f.host.keyboardRequests.size(), 1u);
  EXPECT_EQ(f.host.keyboardRequests[0].mask, u"*");
  EXPECT_EQ(f.host.keyboardRequests[0].title, u"");
  EXPECT_EQ(f.host.keyboardRequests[0].text, u"");
  // The keyboard's answer goes into the clicked field only. The first field is still empty, so the
  // two differ and Apply stays disabled.
  EXPECT_EQ(f.dialog.level[kAdmin].field[1], u"typed");
  EXPECT_FALSE(f.dialog.level[kAdmin].pbPWModify.Enabled);
}

TEST(PasswordDialog, HelpAndKeys) {
  EventLogRoot root(false);
  PasswordFixture f;
  ASSERT_TRUE(f.dialog.Form_Load());
  f.dialog.Form_KeyDown(vbKeyF1, 0);
  EXPECT_TRUE(f.host.record.empty());  // no help file: F1 does nothing
  // The root's drive_c directory stands for drive C:, so these pages exist for the dialog under
  // C:\W\Help\W_1033.
  root.Write("drive_c/W/Help/W_1033/10006110.html", "");
  root.Write("drive_c/W/Help/W_1033/10006120.html", "");
  // The pages are looked up in a folder named like the help file without its extension: W_1033.chm
  // leads to W_1033\10006110.html.
  f.shell.g_sHelpFile = u"C:\\W\\Help\\W_1033.chm";
  f.dialog.Form_KeyDown(vbKeyF1, 0);
  f.dialog.pbHelp_Click();
  EXPECT_TRUE(f.host.Saw("help C:\\W\\Help\\W_1033\\10006110.html"));
  EXPECT_TRUE(f.host.Saw("help C:\\W\\Help\\W_1033\\10006120.html"));
  f.dialog.Form_KeyDown(vbKeyEscape, 0);
  EXPECT_TRUE(f.dialog.unloaded);
  EXPECT_FALSE(f.host.Saw("help closed"));  // Esc leaves the help open
  f.dialog.pbClose_Click();
  EXPECT_TRUE(f.host.Saw("help closed"));
}

// With the running model's settings: passwords of any length and characters are stored as
// hashes and log in as given; nothing under the root holds what was typed.
TEST(PasswordDialog, NoTypedPasswordIsStoredAnywhere) {
  EventLogRoot root;
  ShellFixture shell;
  FakeMainWindow owner(shell.host.record);
  // The root above must exist before the model is created, because the search at the end covers
  // only files below it.
  auto model = Hullplan::CreateModel(std::make_shared<StubHardware>());
  owner.m_oShellConfig = model->Config();
  // 3010 UTF-16 units, with umlauts, Japanese characters and blanks, so neither length nor
  // character set may limit a password.
  const std::u16string administrator = u"Gr\u00fc\u00dfe \u65e5\u672c " + std::u16string(3000, u'x') + u"!";
  // The blanks at both ends belong to the password: below, the trimmed "blanks" must be refused
  // and the full text accepted.
  const std::u16string standard = u"  blanks  ";
  // The dialog lives only inside this block and is gone before the logins and the file search. A
  // failing model call arrives as a _com_error, whose description becomes the test's message.
  try {
    CPasswordDialog dialog(shell.shell, owner);
    ASSERT_TRUE(dialog.Form_Load());
    for (auto [lv, password] : {std::pair{kAdmin, administrator}, std::pair{kStandard, standard}}) {
      dialog.level[lv].pbPWModify.PerformClick();
      dialog.txtPW_Change(lv, 0, password);
      dialog.txtPW_Change(lv, 1, password);
      dialog.level[lv].pbPWModify.PerformClick();
      EXPECT_EQ(dialog.level[lv].field[0], u"********");
    }
  } catch (const _com_error& e) {
    FAIL() << norrik::Utf16ToUtf8(e.Description());
  }
  EXPECT_TRUE(model->Login(administrator));
  EXPECT_EQ(model->Config()->UserLevel(), Hullplan::kUserLevelAdministrator);
  EXPECT_FALSE(model->Login(u"blanks"));
  EXPECT_TRUE(model->Login(standard));

  for (const std::u16string& typed : {administrator, standard}) {
    // The text is searched for in two encodings, as UTF-8 and as the raw bytes of its UTF-16
    // units, since a file could hold either.
    const std::string utf8 = norrik::Utf16ToUtf8(typed);
    const std::string utf16(reinterpret_cast<const char*>(typed.data()), typed.size() * sizeof(char16_t));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
      if (!entry.is_regular_file()) continue;
      EXPECT_FALSE(FileHolds(entry.path(), utf8)) << entry.path();
      EXPECT_FALSE(FileHolds(entry.path(), utf16)) << entry.path();
    }
  }
}

// The dialog traps nothing: a failing write reaches the caller (from the view, the process's
// untrapped-error hook and so the fatal road).
TEST(PasswordDialog, AFailingWriteIsNotTrapped) {
  PasswordFixture f;
  ASSERT_TRUE(f.dialog.Form_Load());
  // The fake fails the member named by the key, so only the set-up box is affected here and the
  // password write needs its own entry below.
  f.State().failures["put_StandardMayRunSetup"] = E_ACCESSDENIED;
  EXPECT_THROW(f.dialog.chkUserLimit[1].SetValue(norrik::forms::vbChecked), _com_error);
  f.State().failures["put_AdminPassword"] = E_ACCESSDENIED;
  f.dialog.level[kAdmin].pbPWModify.PerformClick();
  f.dialog.txtPW_Change(kAdmin, 0, u"x");
  f.dialog.txtPW_Change(kAdmin, 1, u"x");
  // The click that applies is the one that writes, so the error passes out through the button's
  // click to whoever pressed it.
  EXPECT_THROW(f.dialog.level[kAdmin].pbPWModify.PerformClick(), _com_error);
}
