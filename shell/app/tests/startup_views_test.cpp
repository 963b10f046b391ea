// The start-up's views on Qt's offscreen platform: the start-up through to the main frame, the
// login through the widgets, and the error dialog's fixed texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "platform/forms/qt/tests/screenshot.h"
#include "shell/app/tests/qt_shell_fixture.h"

using shelltest::FindVisible;
using shelltest::Form;
using shelltest::kWaitMs;
using shelltest::QtShell;

// Main returns before the main frame exists; the rest of the start-up runs from the event loop, so
// the test has to wait for the frame. No `prepare` is set, so the model keeps the FakeState
// defaults, under which the shell behaves as on the instrument.
TEST(StartupViews, TheInstrumentsMainFrameIs800By600AfterTheFirstTick) {
  QtShell s;
  ASSERT_TRUE(s.shell.Main(u"Wrenchbay6"));
  // The start-up screen comes and goes within the first tick: the main frame follows it.
  ASSERT_TRUE(QTest::qWaitFor([] { return Form("frmMain") != nullptr; }, kWaitMs));
  QWidget* main = Form("frmMain");
  EXPECT_EQ(main->size(), QSize(800, 600));
  EXPECT_EQ(main->pos(), QPoint(0, 0));
  EXPECT_TRUE(main->windowFlags().testFlag(Qt::FramelessWindowHint));
  ASSERT_TRUE(norrik::testing::SaveScreenshot(*main, "frmMain"));
  EXPECT_EQ(s.root.Read("run/taskbar"), "hidden\n");  // on the instrument the shell hides it
  // The wait keeps the event loop running, so a start-up screen that came back after the main
  // frame would be seen. Form finds visible windows only, so a hidden screen passes as well as a
  // destroyed one.
  QTest::qWait(50);
  EXPECT_EQ(Form("frmSplash"), nullptr);
}

TEST(StartupViews, APasswordTypedAndEnteredOpensTheMainFrame) {
  QtShell s;
  // This has to be set before Main: the shell's factory calls it while creating the model, and a
  // later change would not reach that model.
  s.prepare = [](Hullplan::FakeState& st) {
    st.settings[u"ApplyPasswordControl"] = LONG{1};
    st.instrumentMode = false;
  };
  ASSERT_TRUE(s.shell.Main(u"Wrenchbay6"));
  ASSERT_TRUE(QTest::qWaitFor([] { return FindVisible<QLineEdit>("frmSplash") != nullptr; }, kWaitMs));
  // Setting the password while the login is already open is early enough, because the entry is
  // checked against the model's value when Return is pressed.
  s.last->Config()->put_StandardPassword(u"user");
  QLineEdit* box = FindVisible<QLineEdit>("frmSplash");
  EXPECT_EQ(box->echoMode(), QLineEdit::Password);
  ASSERT_TRUE(norrik::testing::SaveScreenshot(*Form("frmSplash"), "frmSplash"));

  // QTest delivers the keys synchronously, so the refusal can be checked without a wait. The
  // emptying matters for the second try, which would otherwise enter "wronguser".
  QTest::keyClicks(box, "wrong");
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_EQ(box->text(), "");  // refused: emptied
  QTest::keyClicks(box, "user");
  QTest::keyClick(box, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([] { return Form("frmMain") != nullptr; }, kWaitMs));
  EXPECT_FALSE(Form("frmMain")->windowFlags().testFlag(Qt::FramelessWindowHint));  // a PC
  EXPECT_EQ(s.last->Config()->UserLevel(), Hullplan::kUserLevelStandard);
}

// The detail given to the constructor stays readable in ErrorDescr, but no label may show it to
// the user.
TEST(StartupViews, TheErrorDialogShowsItsFixedTextsOnly) {
  ErrorTrapDialog dialog(u"Secret detail", u"tmrStart - Hullplan");
  dialog.show();
  QStringList texts;
  for (QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text();
  const QString all = texts.join("\n");
  EXPECT_TRUE(all.contains("An error occured."));
  EXPECT_TRUE(all.contains("select \"Shut Down\", then \"Restart\"."));
  EXPECT_FALSE(all.contains("Secret detail"));
  EXPECT_EQ(dialog.windowTitle(), "Error Logging System");
  EXPECT_EQ(dialog.findChild<QPushButton*>()->text(), "Exit");
  EXPECT_EQ(dialog.ErrorDescr, u"Secret detail");
  ASSERT_TRUE(norrik::testing::SaveScreenshot(dialog, "frmErrorTrap"));
}

TEST(StartupViews, TheTemperatureWarningTranslatesItselfAndCloses) {
  norrik::testing::TempRoot root;
  root.Write("drive_c/d.xml",
             "<Dictionary><Language><Name>English</Name><Locale>1033</Locale><CodePageSupport>1</CodePageSupport></Language>"
             "<Language><Name>German</Name><Locale>1031</Locale><CodePageSupport>1</CodePageSupport></Language>"
             "<Entry><Text>Close</Text><Text>Schlie\xC3\x9F" "en</Text></Entry></Dictionary>");
  // Language 1 counts from zero: English is 0 and German 1, and an entry's texts follow the same
  // order, so "Close" becomes its second text. The QPointer turns null when the view is destroyed,
  // which lets the test watch a view it never deletes itself.
  QPointer<TempWarningView> warning = new TempWarningView(u"C:\\d.xml", 1);
  warning->show();
  QStringList texts;
  for (QLabel* label : warning->findChildren<QLabel*>()) texts << label->text();
  // The dictionary has an entry for "Close" only, so the labels and the title stay in English.
  EXPECT_TRUE(texts.contains("High Temperature Warning."));
  EXPECT_TRUE(texts.contains("The unit may shut down at any moment."));
  EXPECT_EQ(warning->windowTitle(), "Temperature Warning");
  QPushButton* close = warning->findChild<QPushButton*>();
  EXPECT_EQ(close->text(), QString::fromUtf8("Schlie\xC3\x9F" "en"));
  ASSERT_TRUE(norrik::testing::SaveScreenshot(*warning, "frmTempWarning"));
  close->click();
  // Hiding the window would not be enough here: the pointer becomes null only once closing has
  // destroyed the view, which may take another turn of the event loop.
  EXPECT_TRUE(QTest::qWaitFor([&] { return warning.isNull(); }, kWaitMs));
}

// A click into the login box opens the on-screen keyboard, masked with "*", and its text comes
// back into the box.
TEST(StartupViews, AClickIntoTheLoginBoxOpensTheKeyboard) {
  QtShell s;
  s.prepare = [](Hullplan::FakeState& st) { st.settings[u"ApplyPasswordControl"] = LONG{1}; };
  ASSERT_TRUE(s.shell.Main(u"Wrenchbay6"));
  ASSERT_TRUE(QTest::qWaitFor([] { return FindVisible<QLineEdit>("frmSplash") != nullptr; }, kWaitMs));
  QLineEdit* box = FindVisible<QLineEdit>("frmSplash");
  EXPECT_TRUE(box->styleSheet().contains("lineedit-password-character: 42"));
  bool keyboardShown = false;
  // This must be set up before the click, which does not return until the keyboard has closed. The
  // timer fires in the keyboard's own event loop, so the action runs while the click is still in
  // progress and its captured locals are alive.
  shelltest::OnceVisible("frmKeyboard", [&](QWidget& keyboard) {
    keyboardShown = true;
    auto* text = keyboard.findChild<QLineEdit*>();
    EXPECT_EQ(text->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(text->styleSheet().contains("lineedit-password-character: 42"));
    EXPECT_EQ(keyboard.windowTitle(), "Password:");
    QTest::keyClicks(text, "typed");
    ASSERT_TRUE(norrik::testing::SaveScreenshot(keyboard, "frmKeyboard"));
    shelltest::WithText<QPushButton>(keyboard, "OK")->click();
  });
  QTest::mouseClick(box, Qt::LeftButton);
  // No wait is needed: by the time the click returns, the keyboard has been answered with OK and
  // its text handed to the box.
  EXPECT_TRUE(keyboardShown);
  EXPECT_EQ(box->text(), "typed");
  EXPECT_TRUE(shelltest::WithText<QPushButton>(*Form("frmSplash"), "OK")->isEnabled());
}
