// The shell's host on Qt: its windows, the pointer, the pump, the dialogs, the task bar state
// (kept in run/taskbar: there is no task bar of the platform to hide) and the end of the program.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "shell/app/exit_views.h"
#include "shell/app/help_view.h"
#include "shell/app/keyboard_view.h"
#include "shell/app/password_view.h"
#include "shell/app/settings_views.h"
#include "shell/app/startup_views.h"
#include "shell/mainwindow/frm_main.h"
#include "shell/app/main_view.h"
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
  void ShowInformation(const std::u16string& text) override;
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
  void ShowHelpMissing() override;
  void CloseHelp() override;
  [[noreturn]] void EndProgram(int status) override;

  void ShowExitDialog(CExitDialog& dialog) override;
  void ShowPasswordDialog(CPasswordDialog& dialog) override;
  void ShowTemperatureWarning() override;
  void CloseDialogs() override;
  void DismissErrorTrap() override;
  CSleepWindow& LoadSleepWindow() override;
  void UnloadSleepWindow() override;

  // What fills each new main window's pages: called once per window, after its view is made,
  // with the shell, the window and its view (whose Page containers take the page widgets). The
  // object it returns lives as long as the window and serves as its IMainPages.
  using PagesMaker = std::function<std::shared_ptr<IMainPages>(CShell&, CMainWindow&, MainView&)>;
  void SetPagesMaker(PagesMaker maker) { m_pagesMaker = std::move(maker); }
  // The shell's own pages (the launch pads, System Information, the battery dialog and the
  // module selection, page_views.h), their dialogs modal through this host.
  PagesMaker MainPagesMaker();
  CMainWindow* Main() { return m_main.get(); }
  // The main window's view, with its page containers (MainView::Page); null while none is loaded.
  MainView* MainWindowView() { return m_mainView.get(); }
  // The help viewer while one is made; null once its owner or CloseHelp took it.
  HelpView* HelpWindow() { return m_help.data(); }
  CSleepWindow* SleepWindow() { return m_sleep.get(); }
  // The platform's classes the settings dialogs create (audio volume, keyboard, clock...).
  void SetPlatformClasses(std::shared_ptr<Hullplan::IPlatformClasses> classes);

 private:
  // Unloaded windows and presenters go once no handler of theirs can still be running: when
  // control is back in the outermost event loop, with no modal dialog shown and no pump.
  template <class T>
  void Bury(std::unique_ptr<T> object);
  void ScheduleBurial();
  void BuryNow();
  // A modal dialog or a pump while it runs: nothing it may return to is buried meanwhile, and
  // the last one to end schedules the burial.
  class Nested {
   public:
    explicit Nested(QtShellHost& host);
    ~Nested();
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;

   private:
    QtShellHost& m_host;
  };
  // Runs `dialog` modally; with `dismiss`, CloseDialogs closes it through that meanwhile.
  void RunModal(QDialog& dialog, std::function<void()> dismiss = {});
  // Shows a dialog the main window owns modally, with its view made for the time of the show;
  // CloseDialogs runs `dismiss` on it.
  template <class View, class Presenter>
  void ShowOwnedDialog(Presenter& presenter, std::function<void(View&)> dismiss);

  CShell* m_shell = nullptr;
  bool m_busy = false;
  int m_nesting = 0;  // modal dialogs shown and pumps running
  bool m_burialScheduled = false;
  // The burial's queued call goes with the host: a host gone before its turn buries nothing.
  QObject m_burialContext;
  std::vector<std::shared_ptr<void>> m_graveyard;
  // The dialogs shown modally now, with what dismisses each.
  std::vector<std::pair<QDialog*, std::function<void()>>> m_dialogs;
  ErrorTrapDialog* m_errorTrap = nullptr;
  std::unique_ptr<CSleepWindow> m_sleep;
  std::unique_ptr<SleepView> m_sleepView;
  std::unique_ptr<HideWindowsView> m_hideWindows;
  std::unique_ptr<CSplash> m_splash;
  std::unique_ptr<SplashView> m_splashView;
  std::unique_ptr<CMainWindow> m_main;
  std::unique_ptr<MainView> m_mainView;
  PagesMaker m_pagesMaker;
  std::shared_ptr<IMainPages> m_pages;
  // Owned by the window it helps with (or by the host while it has none).
  QPointer<HelpView> m_help;
  std::unique_ptr<QtSettingsHost> m_settings;
};
