// The shell's host on Qt: its windows, the pointer, the pump, the dialogs, the task bar state
// (kept in run/taskbar: there is no task bar of the platform to hide) and the end of the program.
#pragma once

#include <QPointer>
#include <QTextBrowser>
#include <memory>

#include "shell/app/settings_views.h"
#include "shell/app/startup_views.h"
#include "shell/mainwindow/frm_main.h"
#include "shell/mainwindow/main_view.h"
#include "shell/startup/mod_main.h"

class QtShellHost : public IShellHost {
 public:
  QtShellHost() = default;
  ~QtShellHost() override;
  void SetShell(CShell* shell) { m_shell = shell; }

  void SetScreenBusy(bool busy) override;
  void DoEvents() override;
  void Beep() override;
  void SetTaskBarVisible(bool visible) override;
  void ShowExclamation(const std::u16string& text) override;
  void ShowErrorTrap(const std::u16string& description, const std::u16string& source) override;
  void ShowHideWindows() override;
  void UnloadHideWindows() override;
  CSplash& LoadSplash() override;
  void UnloadSplash() override;
  IMainWindow* MainWindow() override { return m_main.get(); }
  IMainWindow& LoadMainWindow() override;
  void UnloadMainWindow() override;
  std::u16string OnScreenKeyboard(const KeyboardRequest& request) override;
  void ShowHelpPage(const std::u16string& page) override;
  void CloseHelp() override;
  [[noreturn]] void EndProgram(int status) override;

  CMainWindow* Main() { return m_main.get(); }
  // The platform's classes the settings dialogs create (audio volume, keyboard, clock...).
  void SetPlatformClasses(std::shared_ptr<Hullplan::IPlatformClasses> classes);

 private:
  CShell* m_shell = nullptr;
  bool m_busy = false;
  std::unique_ptr<HideWindowsView> m_hideWindows;
  std::unique_ptr<CSplash> m_splash;
  std::unique_ptr<SplashView> m_splashView;
  std::unique_ptr<CMainWindow> m_main;
  std::unique_ptr<MainView> m_mainView;
  std::unique_ptr<QTextBrowser> m_help;
  std::unique_ptr<QtSettingsHost> m_settings;
};
