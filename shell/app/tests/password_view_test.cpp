// The password dialog on Qt's offscreen platform: its two tabs, the keyboard behind its
// fields, and the Passwords utility refusing a standard user.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "platform/forms/qt/tests/screenshot.h"
#include "shell/app/tests/qt_shell_fixture.h"
#include "shell/startup/tests/fake_shell_host.h"

using shelltest::Form;
using shelltest::FindVisible;
using shelltest::kWaitMs;
using shelltest::OnceVisible;
using shelltest::QtShell;
using shelltest::WithText;

namespace {

// The dialog over a fake model's settings, owned by a stand-in main window, shown modeless.
struct PasswordWindow {
  QtShell shell;
  std::vector<std::string> record;
  // Built from record, so record has to stay declared above it.
  FakeMainWindow owner{record};
  std::shared_ptr<Hullplan::FakeModel> model = std::make_shared<Hullplan::FakeModel>();
  std::unique_ptr<CPasswordDialog> dialog;
  // Declared after dialog, which it refers to, so it is destroyed first.
  std::unique_ptr<PasswordView> view;

  explicit PasswordWindow(std::function<void(Hullplan::FakeState&)> prepare) {
    owner.m_oShellConfig = model->Config();
    // The settings must be in the model before Form_Load runs, as each test checks what the dialog
    // makes of them.
    prepare(model->State());
    dialog = std::make_unique<CPasswordDialog>(shell.shell, owner);
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(dialog->Form_Load());
    view = std::make_unique<PasswordView>(*dialog);
    dialog->SetView(view.get());
    view->show();
  }
  // Runs before any member is destroyed, so the dialog lets go of the view pointer while the view
  // still exists.
  ~PasswordWindow() { dialog->SetView(nullptr); }
  QTabWidget& Tabs() { return *view->findChild<QTabWidget*>(); }
  QGroupBox& Frame(const char* title) {
    for (QGroupBox* box : view->findChildren<QGroupBox*>())
      if (box->title() == title) return *box;
    // A reference has to be returned, so a wrong title cannot give null; googletest reports the
    // exception as a failure of the test.
    throw std::runtime_error("no such frame");
  }
};

void BothPasswordsAndControl(Hullplan::FakeState& s) {
  s.settings[u"AdminPassword"] = std::u16string(u"$y$stand-in");
  s.settings[u"StandardPassword"] = std::u16string(u"$y$stand-in");
  s.settings[u"ApplyPasswordControl"] = LONG{1};
}

}  // namespace

TEST(PasswordViews, BothTabsRenderAndAnUnavailableTabIsDrawnDisabled) {
  {
    PasswordWindow w(BothPasswordsAndControl);
    EXPECT_EQ(w.view->windowTitle(), "Passwords");
    EXPECT_EQ(w.view->size(), QSize(411, 342));
    QLineEdit* administrator = w.Frame("Administrator Level").findChild<QLineEdit*>();
    // Eight asterisks stand in for a stored text of eleven characters, so the mask shows neither
    // the text nor its length.
    EXPECT_EQ(administrator->text(), "********");
    EXPECT_FALSE(administrator->isEnabled());
    EXPECT_TRUE(WithText<QCheckBox>(*w.view, "Apply password access control.")->isChecked());
    ASSERT_TRUE(norrik::testing::SaveScreenshot(*w.view, "frmPassword-0"));
    ASSERT_TRUE(w.Tabs().isTabEnabled(1));
    w.Tabs().setCurrentIndex(1);
    // Switching the Qt tab must also move the dialog's own tab index from 0 to 1.
    EXPECT_EQ(w.dialog->SSTab1.Tab(), 1);
    ASSERT_TRUE(norrik::testing::SaveScreenshot(*w.view, "frmPassword-1"));
  }
  {
    // With no settings prepared, the second tab and the check box must both be disabled. The first
    // window is already gone, as its block has ended.
    PasswordWindow w([](Hullplan::FakeState&) {});
    EXPECT_FALSE(w.Tabs().isTabEnabled(1));
    EXPECT_FALSE(WithText<QCheckBox>(*w.view, "Apply password access control.")->isEnabled());
  }
}

// Modify empties the fields; a click into one asks the on-screen keyboard (masked with "*"),
// and equal texts enable Apply, which stores the password and shows the mask again.
TEST(PasswordViews, AFieldClickTypesThroughTheKeyboardAndApplyStores) {
  PasswordWindow w([](Hullplan::FakeState& s) {
    BothPasswordsAndControl(s);
    s.settings[u"UseOnScreenKeyboard"] = LONG{1};
  });
  QGroupBox& frame = w.Frame("Standard Level");
  WithText<QPushButton>(frame, "Modify")->click();
  auto fields = frame.findChildren<QLineEdit*>();
  // Fatal, because fields[0] and fields[1] are indexed below.
  ASSERT_EQ(fields.size(), 2);
  EXPECT_EQ(fields[0]->text(), "");
  EXPECT_TRUE(fields[0]->isEnabled());
  QPushButton* apply = WithText<QPushButton>(frame, "Apply");
  ASSERT_NE(apply, nullptr);
  EXPECT_FALSE(apply->isEnabled());
  for (QLineEdit* field : fields) {
    // Registered before the click: the field's text is checked as soon as mouseClick returns, so
    // the keyboard must be answered while the click is still being handled.
    OnceVisible("frmKeyboard", [](QWidget& keyboard) {
      auto* text = keyboard.findChild<QLineEdit*>();
      EXPECT_EQ(text->echoMode(), QLineEdit::Password);
      // Four characters in five UTF-8 bytes, the last one outside ASCII, so the password also
      // tests the text conversion up to the Login call below.
      text->insert(QString::fromUtf8("Zeb\xC3\xA4"));  // as the keyboard types it
      WithText<QPushButton>(keyboard, "OK")->click();
    });
    QTest::mouseClick(field, Qt::LeftButton);
    EXPECT_EQ(field->text(), QString::fromUtf8("Zeb\xC3\xA4"));
  }
  EXPECT_TRUE(apply->isEnabled());
  apply->click();
  // After Apply the first field shows the mask and the second is empty, so neither keeps the typed
  // text.
  EXPECT_EQ(fields[0]->text(), "********");
  EXPECT_EQ(fields[1]->text(), "");
  // Login has to come before the UserLevel check, which reads the level it leaves behind. An
  // administrator password is stored too, so the standard level shows which of the two matched.
  EXPECT_TRUE(w.model->Login(u"Zeb\u00e4"));
  EXPECT_EQ(w.model->Config()->UserLevel(), Hullplan::kUserLevelStandard);
}

// Through the Passwords utility: a standard user, with password control on, gets the
// refusal instead of the dialog.
TEST(PasswordViews, TheFrameRefusesAStandardUserWhileControlIsOn) {
  QtShell s;
  // Set before Main, so that password control is already on when the shell starts.
  s.prepare = [](Hullplan::FakeState& st) { st.settings[u"ApplyPasswordControl"] = LONG{1}; };
  ASSERT_TRUE(s.shell.Main(u"Wrenchbay6"));
  ASSERT_TRUE(QTest::qWaitFor([] { return FindVisible<QLineEdit>("frmSplash") != nullptr; }, kWaitMs));
  // Stored only once the splash form is up, and before the same text is typed into its box and
  // sent with Return.
  s.last->Config()->put_StandardPassword(u"user");
  QLineEdit* box = FindVisible<QLineEdit>("frmSplash");
  QTest::keyClicks(box, "user");
  QTest::keyClick(box, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([] { return Form("frmMain") != nullptr; }, kWaitMs));

  QString refusal;
  // Set up before the launch, as the message box has to be read and accepted for LaunchUtilityApp
  // to return with refusal filled in.
  OnceVisible("frmMessageBox", [&](QWidget& box) {
    refusal = static_cast<QMessageBox&>(box).text();
    static_cast<QMessageBox&>(box).accept();
  });
  // Drops the calls recorded during startup and login, so the count at the end covers the refused
  // launch alone.
  s.last->State().calls.clear();
  s.host.Main()->LaunchUtilityApp(2, 1, u"UTIL6002");
  EXPECT_EQ(refusal, "Only an administrator can change passwords.");
  EXPECT_EQ(Form("frmPassword"), nullptr);
  const auto& calls = s.last->State().calls;
  // No recorded "StandardPassword" call means the refusal came before the stored password was
  // asked for.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "StandardPassword"), 0);
}
