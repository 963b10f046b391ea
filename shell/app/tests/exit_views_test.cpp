// The exit dialog, idle mode and the dimmed snapshot on Qt's offscreen platform, driven through
// the main frame as a person and the model would.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "platform/forms/qt/tests/screenshot.h"
#include "shell/app/tests/qt_shell_fixture.h"
#include "shell/app/tests/text_fit.h"
#include "shell/app/tests/widget_finders.h"
#include "shell/app/dimmed_snapshot.h"

using shelltest::Form;
using shelltest::kWaitMs;
using shelltest::OnceVisible;
using shelltest::QtShell;
using shelltest::WithText;

namespace {

// A shell started on the instrument, its main frame shown.
struct RunningShell : QtShell {
  explicit RunningShell(std::function<void(Hullplan::FakeState&)> p = {}) {
    prepare = std::move(p);
    EXPECT_TRUE(shell.Main(u"Wrenchbay6"));
    EXPECT_TRUE(QTest::qWaitFor([] { return Form("frmMain") != nullptr; }, kWaitMs));
  }
  QPushButton* Exit() { return WithText<QPushButton>(*Form("frmMain"), "Exit"); }
  // Whether the frame is usable again: Exit enabled, no snapshot over it, not closing.
  bool Usable() {
    CMainWindow* main = host.Main();
    return main && Exit()->isEnabled() && !main->picHideoutVisible && !main->m_bClosing;
  }
};

}  // namespace

TEST(DimmedSnapshot, EveryPixelWhoseCoordinatesAddToAnOddNumberIsBlack) {
  QImage image(5, 4, QImage::Format_ARGB32);
  image.fill(QColor(200, 100, 50));
  DimImage(image);
  ASSERT_EQ(image.size(), QSize(5, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(image.pixel(x, y), (x + y) % 2 ? qRgb(0, 0, 0) : qRgb(200, 100, 50)) << x << "," << y;
}

// On the instrument Exit asks through frmExit over the dimmed frame; its close box is Cancel
// and leaves the frame as it was.
TEST(ExitViews, TheExitDialogsCloseBoxLeavesTheFrameUsable) {
  RunningShell s;
  bool asked = false;
  OnceVisible("frmExit", [&](QWidget& dialog) {
    asked = true;
    EXPECT_EQ(dialog.size(), QSize(349, 198));
    EXPECT_EQ(dialog.windowTitle(), "Exit Wrenchbay 6");
    auto options = dialog.findChildren<QRadioButton*>();
    ASSERT_EQ(options.size(), 3);
    EXPECT_FALSE(options[0]->isEnabled());  // password control off: no logout
    EXPECT_TRUE(options[1]->isChecked());
    EXPECT_TRUE(s.host.Main()->picHideoutVisible);
    EXPECT_TRUE(norrik::testing::SaveScreenshot(dialog, "frmExit"));
    EXPECT_TRUE(norrik::testing::SaveImage(CaptureFormDimmed(*Form("frmMain")), "dimmed-frame"));
    dialog.close();
  });
  s.Exit()->click();
  EXPECT_TRUE(asked);
  EXPECT_TRUE(s.Usable());
  EXPECT_EQ(s.models, 1);
}

// The hardware refusing the exit to the desktop leaves the frame usable, not closing.
TEST(ExitViews, ARefusedExitLeavesTheFrameUsable) {
  RunningShell s([](Hullplan::FakeState& st) { st.canExit = false; });
  OnceVisible("frmExit", [&](QWidget& dialog) { WithText<QPushButton>(dialog, "OK")->click(); });
  // The refusal says why, in a box a touch closes.
  std::string told;
  OnceVisible("frmMessageBox", [&](QWidget& box) {
    told = static_cast<QMessageBox&>(box).text().toStdString();
    static_cast<QMessageBox&>(box).accept();
  });
  s.Exit()->click();
  EXPECT_EQ(told, "The exit to the desktop is locked.");
  EXPECT_TRUE(s.Usable());
  // Its close box now runs the Exit road again instead of hiding the only window.
  bool askedAgain = false;
  OnceVisible("frmExit", [&](QWidget& dialog) {
    askedAgain = true;
    WithText<QPushButton>(dialog, "Cancel")->click();
  });
  Form("frmMain")->close();
  EXPECT_TRUE(askedAgain);
  EXPECT_NE(Form("frmMain"), nullptr);
}

// The model's sleep requests arriving while the exit dialog is open close the dialog and lead
// into idle mode once; the idle window follows the model and a click on its picture wakes the
// shell into a new start-up with a new model.
TEST(ExitViews, SleepWhileTheExitDialogIsOpenGoesIdleOnceAndWakesUp) {
  RunningShell s;
  s.root.Write("drive_c/hiberfil.sys", "");
  std::weak_ptr<Hullplan::FakeModel> first = s.last;
  OnceVisible("frmExit", [&](QWidget&) {
    s.last->RaiseBeforeSleep();
    s.last->RaiseBeforeSleep();
  });
  s.Exit()->click();
  ASSERT_NE(Form("frmSleep"), nullptr);
  EXPECT_EQ(Form("frmExit"), nullptr);
  EXPECT_EQ(Form("frmMain"), nullptr);
  EXPECT_NE(Form("frmHideWindows"), nullptr);
  CSleepWindow* sleep = s.host.SleepWindow();
  ASSERT_NE(sleep, nullptr);
  EXPECT_EQ(sleep->m_oShell, s.last);
  EXPECT_EQ(s.shell.g_lExitCount, 1);  // one request carried out

  QWidget* window = Form("frmSleep");
  EXPECT_EQ(window->size(), QSize(300, 94));
  EXPECT_EQ(window->windowTitle(), "Idle Mode");
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  s.last->RaiseWaitForCloseProcess(40);
  EXPECT_EQ(sleep->bar.Value(), 40);
  EXPECT_TRUE(norrik::testing::SaveScreenshot(*window, "frmSleep"));
  s.last->RaiseSleep();
  EXPECT_NE(WithText<QLabel>(*window, "Activating..."), nullptr);

  // The picture is hidden once activating: wake the shell by the model's event instead.
  s.last->RaiseWakeUp();
  s.last->RaiseWakeUp();
  ASSERT_TRUE(QTest::qWaitFor([] { return Form("frmMain") != nullptr; }, kWaitMs));
  EXPECT_EQ(s.models, 2);
  EXPECT_TRUE(QTest::qWaitFor([&] { return first.expired(); }, kWaitMs));
  EXPECT_EQ(Form("frmSleep"), nullptr);
  EXPECT_EQ(Form("frmHideWindows"), nullptr);
}

TEST(ExitViews, AClickOnTheIdlePictureWakesTheShell) {
  RunningShell s;
  s.root.Write("drive_c/hiberfil.sys", "");
  s.last->RaiseBeforeSleep();
  ASSERT_NE(Form("frmSleep"), nullptr);
  QLabel* picture = nullptr;
  for (QLabel* label : Form("frmSleep")->findChildren<QLabel*>())
    if (label->cursor().shape() == Qt::PointingHandCursor) picture = label;
  ASSERT_NE(picture, nullptr);
  QTest::mouseClick(picture, Qt::LeftButton);
  QTest::mouseClick(picture, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([] { return Form("frmMain") != nullptr; }, kWaitMs));
  EXPECT_EQ(s.models, 2);
}

// A sleep request while the password dialog has the on-screen keyboard open closes both and
// goes idle; nothing typed is stored.
TEST(ExitViews, SleepWhileThePasswordDialogsKeyboardIsOpenClosesBoth) {
  RunningShell s([](Hullplan::FakeState& st) { st.settings[u"UseOnScreenKeyboard"] = LONG{1}; });
  s.root.Write("drive_c/hiberfil.sys", "");
  bool keyboardShown = false;
  OnceVisible("frmPassword", [&](QWidget& dialog) {
    QPushButton* modify = WithText<QPushButton>(dialog, "Modify");
    ASSERT_NE(modify, nullptr);
    modify->click();
    OnceVisible("frmKeyboard", [&](QWidget& keyboard) {
      keyboardShown = true;
      keyboard.findChild<QLineEdit*>()->insert("half-typed");
      s.last->RaiseBeforeSleep();
    });
    QLineEdit* field = nullptr;
    for (QLineEdit* edit : dialog.findChildren<QLineEdit*>())
      if (edit->isEnabled() && !field) field = edit;
    ASSERT_NE(field, nullptr);
    QTest::mouseClick(field, Qt::LeftButton);
  });
  s.host.Main()->LaunchUtilityApp(2, 1, u"UTIL6002");
  EXPECT_TRUE(keyboardShown);
  EXPECT_EQ(Form("frmKeyboard"), nullptr);
  EXPECT_EQ(Form("frmPassword"), nullptr);
  EXPECT_NE(Form("frmSleep"), nullptr);
  const auto& calls = s.last->State().calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "put_AdminPassword"), 0);
  EXPECT_EQ(s.shell.g_lExitCount, 1);
}

// An administrator's logout through frmExit shows the login box again with a new model and no
// cover window; the old model goes once nothing holds it.
TEST(ExitViews, LogoutShowsTheLoginBoxAgainWithANewModel) {
  QtShell s;
  s.prepare = [](Hullplan::FakeState& st) { st.settings[u"ApplyPasswordControl"] = LONG{1}; };
  auto logIn = [&] {
    EXPECT_TRUE(QTest::qWaitFor([] { return shelltest::FindVisible<QLineEdit>("frmSplash") != nullptr; }, kWaitMs));
    s.last->Config()->put_AdministratorPassword(u"root");
    QLineEdit* box = shelltest::FindVisible<QLineEdit>("frmSplash");
    QTest::keyClicks(box, "root");
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([] { return Form("frmMain") != nullptr; }, kWaitMs));
  };
  ASSERT_TRUE(s.shell.Main(u"Wrenchbay6"));
  logIn();
  std::weak_ptr<Hullplan::FakeModel> first = s.last;
  OnceVisible("frmExit", [](QWidget& dialog) {
    auto options = dialog.findChildren<QRadioButton*>();
    EXPECT_TRUE(options[0]->isEnabled());  // an administrator may log out
    EXPECT_TRUE(options[0]->isChecked());
    WithText<QPushButton>(dialog, "OK")->click();
  });
  WithText<QPushButton>(*Form("frmMain"), "Exit")->click();
  EXPECT_EQ(Form("frmMain"), nullptr);
  logIn();
  EXPECT_EQ(s.models, 2);
  EXPECT_EQ(Form("frmHideWindows"), nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return first.expired(); }, kWaitMs));
}

// A close the model refuses after the window was being left: the frame is usable again, and the
// usage mode shows in the status bar for the modes it knows.
TEST(ExitViews, ARefusedCloseLeavesTheFrameUsableAndUsageModesShow) {
  RunningShell s;
  CMainWindow* main = s.host.Main();
  ASSERT_NE(main, nullptr);
  main->m_bClosing = true;
  main->picHideoutVisible = true;
  main->SetQuitEnabled(false);
  main->OnCloseDenied(*s.last, 5);
  EXPECT_TRUE(s.Usable());

  const std::u16string& usage = main->NorrikStatusBar1.UsageModeText;
  main->OnPlatformUsageModeChanged(*s.last, 0, 2);
  EXPECT_EQ(usage, u"Remote [Locked]");
  main->OnPlatformUsageModeChanged(*s.last, 2, 4);
  EXPECT_EQ(usage, u"Remote [Locked]");
}

// Every critical-temperature event opens one more warning over the main window; each closes on
// its own.
TEST(ExitViews, EachCriticalTemperatureOpensItsOwnWarning) {
  RunningShell s;
  CMainWindow* main = s.host.Main();
  ASSERT_NE(main, nullptr);
  main->CriticalTemperature();
  main->CriticalTemperature();
  auto warnings = [] {
    int n = 0;
    for (QWidget* w : QApplication::allWidgets()) n += w->objectName() == "frmTempWarning" && w->isVisible();
    return n;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return warnings() == 2; }, kWaitMs));
  QWidget* first = nullptr;
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == "frmTempWarning" && w->isVisible()) first = w;
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(norrik::testing::SaveScreenshot(*first, "main-temperature-warning"));
  WithText<QPushButton>(*first, "Close")->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return warnings() == 1; }, kWaitMs));
}

// The help page a dialog's "?" opens can be closed by a finger and hides none of the dialog's
// buttons: the password dialog's and the exit dialog's, in English and in the demo's French, on
// the main window's screen.
TEST(ExitViews, TheHelpPagesOfThePasswordAndExitDialogsCloseByTouchAndHideNoButton) {
  struct Case {
    const char* form;
    LONG locale;
    const char* close;
    const char* picture;
  };
  const Case cases[] = {{"frmPassword", 1033, "Close", "frmPassword-help-en"},
                        {"frmPassword", 1036, "Fermer", "frmPassword-help-fr"},
                        {"frmExit", 1033, "Close", "frmExit-help-en"},
                        {"frmExit", 1036, "Fermer", "frmExit-help-fr"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    RunningShell s([&](Hullplan::FakeState& st) {
      st.settings[u"DictionaryFile"] = shelltest::DemoDictionary();
      st.settings[u"Locale"] = c.locale;
    });
    for (const char* topic : {"10006120", "10002030"})
      s.root.Write(std::string("drive_c/W/Help/W_1033/") + topic + ".html",
                   "<html><head><title>Wrenchbay 6</title></head><body><p>What this dialog does.</p></body></html>");
    s.shell.g_sHelpFile = u"C:\\W\\Help\\W_1033.chm";
    bool shown = false, owned = false, closed = false;
    int closeHeight = 0;
    std::vector<QRect> covered;
    OnceVisible(c.form, [&](QWidget& dialog) {
      QPushButton* help = ButtonIn(dialog, QStringLiteral("?"));
      ASSERT_NE(help, nullptr);
      help->click();
      HelpView* view = s.host.HelpWindow();
      if (view && view->isVisible()) {
        shown = true;
        owned = view->parentWidget() == &dialog;
        closeHeight = view->CloseButton().height();
        EXPECT_EQ(view->CloseButton().text(), QString::fromUtf8(c.close));
        for (const QRect& button : VisibleButtons(dialog))
          if (button.intersects(view->geometry())) covered.push_back(button);
        EXPECT_TRUE(norrik::testing::SaveImage(ScreenPicture(), c.picture));
        QTest::mouseClick(&view->CloseButton(), Qt::LeftButton);
        closed = !view->isVisible();
      }
      dialog.close();
    });
    if (std::string(c.form) == "frmPassword")
      s.host.Main()->LaunchUtilityApp(2, 1, u"UTIL6002");
    else
      s.host.Main()->cmdQuit_Click();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(owned);
    EXPECT_GE(closeHeight, 40);
    EXPECT_TRUE(covered.empty()) << covered.size() << " buttons covered";
    EXPECT_TRUE(closed);
  }
}
