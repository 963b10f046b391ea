// The Settings utility on the Qt host: it opens the instrument's dialog or the PC's,
// filled with the platform's catalogue, modal over the main window, and unloads it once it is
// hidden; its help button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>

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

// Without the tree selector control's registration the dialog cannot be filled: the failure is
// logged and no settings window is left behind to tick over a dialog that is gone; the shell
// goes on and the next try fails the same way.
TEST(SettingsUtility, ADialogThatCannotBeFilledIsLoggedAndLeavesNoWindow) {
  SettingsFixture s(false);
  s.State().instrumentMode = true;
  s.State().catalogue->integrated = {{u"Link Mapper", u"", u"", true, {}}};
  QtShellHost host;
  CMainWindow& main = ShowMainWindow(host, s);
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
  EXPECT_TRUE(s.Logged("LaunchUtilityApp - Library not registered."));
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
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* browser = qobject_cast<QTextBrowser*>(w); browser && browser->isVisible())
        page = browser->source().toLocalFile();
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
