// The Settings utility on the Qt host: it opens the instrument's dialog or the PC's,
// filled with the platform's catalogue, modal over the main window, and unloads it once it is
// hidden.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "shell/app/qt_shell_host.h"
#include "shell/app/tests/widget_finders.h"
#include "shell/settings/tests/settings_fixture.h"


TEST(SettingsUtility, TheUtilityOpensTheDialogOfTheModeModally) {
  for (bool instrument : {true, false}) {
    SettingsFixture s;
    ASSERT_TRUE(s.registered);
    s.State().instrumentMode = instrument;
    s.State().catalogue->integrated = {{u"Link Mapper", u"", u"", true, {}}};
    QtShellHost host;
    host.SetShell(&s.f.shell);
    host.SetPlatformClasses(s.model->Classes());
    CMainWindow& main = static_cast<CMainWindow&>(host.LoadMainWindow());
    main.m_oHullplan = s.model;
    main.m_oShellConfig = s.model->Config();
    main.m_oShellPlatform = s.model->Platform();
    main.Show();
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
