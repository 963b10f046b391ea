// The Settings utility on the Qt host: it opens the instrument's dialog or the PC's,
// filled with the platform's catalogue, modal over the main window, and unloads it once it is
// hidden; its help button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include "platform/forms/qt/tests/screenshot.h"
#include "shell/app/qt_shell_host.h"
#include "shell/app/tests/widget_finders.h"
#include "shell/settings/tests/settings_fixture.h"

namespace {

// The main window of `host` over the fixture's model, shown, as the start-up leaves it.
CMainWindow& ShowMainWindow(QtShellHost& host, SettingsFixture& s) {
  host.SetShell(&s.f.shell);
  host.SetPlatformClasses(s.model->Classes());
  CMainWindow& main = static_cast<CMainWindow&>(host.LoadMainWindow());
  main.m_oHullplan = s.model;
  main.m_oShellConfig = s.model->Config();
  main.m_oShellPlatform = s.model->Platform();
  main.Show();
  return main;
}

}  // namespace

TEST(SettingsUtility, TheUtilityOpensTheDialogOfTheModeModally) {
  for (bool instrument : {true, false}) {
    SettingsFixture s;
    ASSERT_TRUE(s.registered);
    s.State().instrumentMode = instrument;
    s.State().catalogue->integrated = {{u"Link Mapper", u"", u"", true, {}}};
    QtShellHost host;
    CMainWindow& main = ShowMainWindow(host, s);
    QWidget* frame = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QStringLiteral("frmMain")) frame = w;
    ASSERT_NE(frame, nullptr);

    QString shown;
    bool modal = false;
    QTimer::singleShot(0, [&] {
      QWidget* dialog = QApplication::activeModalWidget();
      if (!dialog) return;
      shown = dialog->objectName();
      modal = dialog->isModal() && dialog->parentWidget() == frame;
      ButtonIn(*dialog, QStringLiteral("Close"))->click();
    });
    s.State().calls.clear();
    main.LaunchUtilityApp(1, 1, u"UTIL6001");
    EXPECT_EQ(shown, instrument ? QStringLiteral("frmSettings") : QStringLiteral("frmPCSettings"));
    EXPECT_TRUE(modal);
    EXPECT_EQ(s.CallCount("AllModules"), 1);
    EXPECT_EQ(s.CallCount("IntegratedApps"), 1);
    EXPECT_EQ(s.CallCount("StartupIntegratedApps"), 1);
    EXPECT_EQ(s.CallCount("NewAudioVolume"), 1);
  }
}

// A dialog whose filling fails after it was loaded (as it does without the tree selector
// control's registration) is logged and leaves no settings window behind to tick over a dialog
// that is gone; the shell goes on and the next try fails the same way.
TEST(SettingsUtility, ADialogWhoseFillingFailsIsLoggedAndLeavesNoWindow) {
  SettingsFixture s;
  ASSERT_TRUE(s.registered);
  s.State().instrumentMode = true;
  s.State().catalogue->integrated = {{u"Link Mapper", u"", u"", true, {}}};
  QtShellHost host;
  CMainWindow& main = ShowMainWindow(host, s);
  s.State().failures["IntegratedApps"] = E_FAIL;
  auto settingsWindows = [] {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) n += w->objectName() == QStringLiteral("frmSettings");
    return n;
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A dialog shown after all is closed, so that the test fails rather than waits; the check
    // goes with this turn when no dialog ran it.
    bool shown = false;
    QObject turn;
    QTimer::singleShot(0, &turn, [&] {
      if (QWidget* dialog = QApplication::activeModalWidget()) {
        shown = true;
        ButtonIn(*dialog, QStringLiteral("Close"))->click();
      }
    });
    main.LaunchUtilityApp(1, 1, u"UTIL6001");
    EXPECT_FALSE(shown);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(settingsWindows(), 0);
  }
  EXPECT_TRUE(s.Logged("LaunchUtilityApp - IntegratedApps failed"));
}

// "?" over the modal dialog opens the shown tab's topic, in English when the interface
// language's help lacks it; a topic no help has says so over the dialog instead of opening an
// empty help window.
TEST(SettingsUtility, TheHelpButtonFallsBackToEnglishAndSaysWhenATopicIsMissing) {
  SettingsFixture s;
  ASSERT_TRUE(s.registered);
  s.State().instrumentMode = true;
  s.root.Write("drive_c/W/Help/W_1036.chm", "x");
  s.root.Write("drive_c/W/Help/W_1033/10006050.html", "<p>Monitor and Sound</p>");
  s.f.shell.g_sHelpFile = u"C:\\W\\Help\\W_1036.chm";
  QtShellHost host;
  CMainWindow& main = ShowMainWindow(host, s);

  QString page, missing, missingOver;
  QTimer::singleShot(0, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog) return;
    QPushButton* help = ButtonIn(*dialog, QStringLiteral("?"));
    help->click();  // tab 0: the English page
    if (HelpView* view = host.HelpWindow(); view && view->isVisible())
      page = view->Browser().source().toLocalFile();
    dialog->findChild<QTabWidget*>()->setCurrentIndex(1);
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      missing = box->text();
      missingOver = box->parentWidget() ? box->parentWidget()->objectName() : QString();
      box->accept();
    });
    help->click();  // tab 1: no page in any language
    ButtonIn(*dialog, QStringLiteral("Close"))->click();
  });
  main.LaunchUtilityApp(1, 1, u"UTIL6001");
  EXPECT_TRUE(page.endsWith(QStringLiteral("drive_c/W/Help/W_1033/10006050.html"))) << page.toStdString();
  EXPECT_EQ(missing, QStringLiteral("No help is available for this topic."));
  EXPECT_EQ(missingOver, QStringLiteral("frmSettings"));
}

// The help page a "?" opens over the dialog can be closed by a finger and hides none of the
// dialog's buttons: it belongs to the dialog (whose modality would otherwise block it), has a
// Close button a finger wide, and lies clear of the dialog's buttons on the 800 x 600 screen.
TEST(SettingsUtility, TheHelpPageClosesByTouchAndHidesNoneOfTheDialogsButtons) {
  struct Case {
    LONG language;
    const char* close;
    const char* picture;
  };
  const Case cases[] = {{0, "Close", "frmSettings-help-en"}, {1, "Fermer", "frmSettings-help-fr"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    SettingsFixture s;
    ASSERT_TRUE(s.registered);
    s.State().instrumentMode = true;
    s.UseDictionary({"English:1033", "Fran\xC3\xA7" "ais:1036"}, c.language,
                    "<Entry><Text>Close</Text><Text>Fermer</Text></Entry>");
    s.root.Write("drive_c/W/Help/W_1033.chm", "x");
    s.root.Write("drive_c/W/Help/W_1033/10006050.html",
                 "<html><head><title>Monitor and Sound</title></head><body><p>Brightness, contrast, volume.</p>"
                 "</body></html>");
    s.f.shell.g_sHelpFile = u"C:\\W\\Help\\W_1033.chm";
    QtShellHost host;
    CMainWindow& main = ShowMainWindow(host, s);
    bool shown = false, owned = false, closed = false;
    int closeHeight = 0;
    std::vector<QRect> covered;
    QTimer::singleShot(0, [&] {
      QWidget* dialog = QApplication::activeModalWidget();
      if (!dialog) return;
      ButtonIn(*dialog, QStringLiteral("?"))->click();
      HelpView* view = host.HelpWindow();
      if (!view || !view->isVisible()) {
        ButtonIn(*dialog, QString::fromUtf8(c.close))->click();
        return;
      }
      shown = true;
      owned = view->parentWidget() == dialog;
      closeHeight = view->CloseButton().height();
      EXPECT_EQ(view->CloseButton().text(), QString::fromUtf8(c.close));
      for (const QRect& button : VisibleButtons(*dialog))
        if (button.intersects(view->geometry())) covered.push_back(button);
      EXPECT_TRUE(norrik::testing::SaveImage(ScreenPicture(), c.picture));
      QTest::mouseClick(&view->CloseButton(), Qt::LeftButton);
      closed = !view->isVisible();
      ButtonIn(*dialog, QString::fromUtf8(c.close))->click();
    });
    main.LaunchUtilityApp(1, 1, u"UTIL6001");
    EXPECT_TRUE(shown);
    EXPECT_TRUE(owned);
    EXPECT_GE(closeHeight, 40);
    EXPECT_TRUE(covered.empty()) << covered.size() << " buttons covered";
    EXPECT_TRUE(closed);
  }
}

// A page the main window opened is hidden when a dialog opens over it: blocked by the dialog, it
// could not be closed and might lie over the dialog's buttons.
TEST(SettingsUtility, AHelpPageOfTheMainWindowGoesWhenADialogOpens) {
  SettingsFixture s;
  ASSERT_TRUE(s.registered);
  s.State().instrumentMode = true;
  s.root.Write("drive_c/W/Help/W_1033/10001010.html", "<p>Module</p>");
  QtShellHost host;
  CMainWindow& main = ShowMainWindow(host, s);
  host.ShowHelpPage(u"C:\\W\\Help\\W_1033\\10001010.html");
  HelpView* view = host.HelpWindow();
  ASSERT_TRUE(view && view->isVisible());
  bool visibleUnderDialog = true;
  QTimer::singleShot(0, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog) return;
    visibleUnderDialog = view->isVisible();
    ButtonIn(*dialog, QStringLiteral("Close"))->click();
  });
  main.LaunchUtilityApp(1, 1, u"UTIL6001");
  EXPECT_FALSE(visibleUnderDialog);
}
