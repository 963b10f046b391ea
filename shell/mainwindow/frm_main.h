// frmMain, the plain main-window frame: the members the start-up, the binding and the exits use
// (IMainWindow), its Exit button, its closing rules and its status bar with the battery part.
// The window's pages come with the full main window; this frame holds no more than the shell's
// start-up and exits need of it.
#pragma once

#include <memory>
#include <string>

#include "platform/forms/dictionary.h"
#include "shell/mainwindow/module_view.h"
#include "shell/startup/main_window.h"
#include "shell/startup/mod_main.h"
#include "shell/startup/window_procedures.h"
#include "shell/settings/settings_host.h"

// What the presenter asks of its view.
class IMainView {
 public:
  virtual ~IMainView() = default;
  virtual void StateChanged() = 0;
  virtual void Show() = 0;
  virtual void BringToFront() = 0;
};

class CMainWindow : public IMainWindow, public Hullplan::IModelEvents, public IModuleViewHost {
 public:
  explicit CMainWindow(CShell& shell);
  ~CMainWindow() override;
  CMainWindow(const CMainWindow&) = delete;
  CMainWindow& operator=(const CMainWindow&) = delete;

  void SetView(IMainView* view) { m_view = view; }

  // ---- state the view draws ----
  FormFrame frame;  // its caption "Wrenchbay 6"
  std::u16string statusText;
  bool batteryVisible = false;
  std::u16string batteryText;
  bool quitEnabled = true;
  bool picHideoutVisible = false;
  bool windowEnabled = true;  // false while the model's sleep request is carried out
  bool instrumentGeometry = false;  // 0,0 and 800 x 600 without title bar
  norrik::forms::Translator IvTranslator1;

  // ---- IMainWindow ----
  void put_HullplanObj(std::shared_ptr<Hullplan::_CModel> model) override;
  void DisplayMainForm(IProgressForm& splash) override;
  void SetQuitEnabled(bool enabled) override;
  void Show() override;
  void BringToFront() override;
  void DisplayStatusbarMessage(const std::u16string& text) override;
  void SetBatteryInfo() override;
  void HideBatteryPart() override;
  void ClearModuleDescriptor(int slot) override;
  void HidePicHideout() override;
  std::u16string Translate(const std::u16string& text) override { return IvTranslator1.Translate(text); }

  // ---- what the module view asks of the window ----
  // Fills the online list for unit `lUnit` and slot `lSlot` (both from 1) with the catalogue's
  // applications of the module there, and leaves it disabled.
  void BuildOnlineAppsList(LONG lUnit, LONG lSlot) override;
  // Enables the online list and "Module Information" by the module's state.
  void SetButtonListState(LONG lState) override;
  // Whether the interface language's or the 1033 variant of `path` exists; a failure is logged
  // and answers False.
  bool ModuleInfoFileExists(const std::u16string& path) override;
  void SetHourglass(bool on) override;

  // ---- handlers ----
  void cmdQuit_Click();
  // The window system asks to close it; `sessionEnds` when the session is ending.
  // False: the close is refused (the Exit button's road runs instead).
  bool Form_QueryUnload(bool sessionEnds);
  void OnBeforeSleep(Hullplan::_CModel& sender) override;
  // ---- the model's refused close and usage mode ----
  // The frame usable again (Exit enabled, no snapshot, not closing) and the notice program
  // started for the action.
  void OnCloseDenied(Hullplan::_CModel& sender, LONG closeAction) override;
  // The status bar's usage-mode text for a known mode; any other mode leaves it.
  void OnPlatformUsageModeChanged(Hullplan::_CModel& sender, LONG previousMode, LONG newMode) override;
  std::u16string usageModeText;
  // ---- the unit's temperature ----
  // Raises CriticalTemperature once each time the power manager's temperature reaches its
  // critical value; the hardware watch calls it when the description changes.
  void CheckTemperature();
  // One more temperature warning over the window.
  void CriticalTemperature();
  // The stop-gap "Passwords" button: the Passwords utility, frmPassword modal over this window.
  void pbPasswords_Click();
  // The unload: no further model events reach the window.
  void Form_Unload();
  // The localised help file of the current language, into g_sHelpFile.
  void GetHelpPath() override;

  // ---- the Settings utility (until the launch pads come, a button of the frame) ----
  void SetSettingsHost(ISettingsHost* host) { m_settingsHost = host; }
  void cmdSettings_Click();
  void SetMotifColors(LONG index) override;
  norrik::forms::Translator* MainDictionary() override { return &IvTranslator1; }
  LONG themeColor = 0;  // the panels' theme colour

 private:
  void QuitShell();
  // After a choice that returned with this window still loaded: usable again.
  void RestoreAfterExit();
  // The launcher's failure: logged twice at level 1, the pointer back to normal.
  void LogLaunchFailure();
  void Changed();

  CShell& m_shell;
  IMainView* m_view = nullptr;
  bool m_bGoingToSleep = false;
  bool m_bTooHot = false;
  ISettingsHost* m_settingsHost = nullptr;
 public:
  // The first page: the slots, the module descriptors and the online applications.
  CModuleView moduleView{m_shell, *this, *this, m_bGoingToSleep};
};
