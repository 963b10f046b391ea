// frmMain, the shell's main window: the side tabs and their five pages, the theme, the status
// bar, the window's place (full screen on the instrument, the stored place on a PC), help, the
// application switcher, translation, and the roads by which the window is left (Exit, the close
// box, the session's end, the model's sleep).
//
// The presenter holds the window's controls as plain state (the maker's controls of
// platform/forms) and lays them out in twips; its view (MainView) draws them. The pages other
// than the module view are filled by the page presenters through IMainPages.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "platform/forms/dictionary.h"
#include "platform/forms/lumetra_controls.h"
#include "platform/forms/maker_controls.h"
#include "platform/hullplan/launcher.h"
#include "shell/mainwindow/module_view.h"
#include "shell/startup/main_window.h"
#include "shell/startup/mod_main.h"
#include "shell/startup/window_procedures.h"
#include "shell/settings/settings_host.h"

// The window's place in pixels and its state (0 normal, 1 minimised, 2 maximised).
struct WindowPlacement {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  LONG state = 0;
};

// What the presenter asks of its view.
class IMainView {
 public:
  virtual ~IMainView() = default;
  virtual void StateChanged() = 0;
  virtual void Show() = 0;
  virtual void BringToFront() = 0;
  // The next click on a control opens that control's help topic.
  virtual void EnterWhatsThisMode() {}
  // The window's normal place and its present state.
  virtual WindowPlacement Placement() { return {}; }
  // The screen's size in pixels.
  virtual std::pair<int, int> ScreenSize() { return {1024, 768}; }
};

// What the window asks of the pages the page presenters fill (integrated, offline and utility
// applications, System Information). Every member may throw; the window handles the failure as
// the step that calls it does.
class IMainPages {
 public:
  virtual ~IMainPages() = default;
  // DisplayMainForm's steps, in this order.
  virtual void BuildUtilitiesList() {}
  virtual void BuildOfflineAppsList() {}
  // `caption` is side tab 1's caption, translated.
  virtual void BuildIntegratedAppsList(const std::u16string& caption) { (void)caption; }
  virtual void ShowVersionInfo() {}
  // After each translation of the window: the pads' captions and the address label anew.
  virtual void AfterTranslate(const std::u16string& integratedCaption) { (void)integratedCaption; }
  // A utility pad button that the window does not start itself (`tab` and `index` from 1).
  virtual bool LaunchUtilityApp(LONG index, LONG tab, const std::u16string& appName) {
    (void)index, (void)tab, (void)appName;
    return false;
  }
};

class CMainWindow : public IMainWindow, public Hullplan::IModelEvents, public IModuleViewHost {
 public:
  static constexpr int kTabs = 6;
  // The tabs and the pages they show.
  enum Tab { kModulesTab = 0, kIntegratedTab = 1, kOfflineTab = 2, kUtilitiesTab = 3, kMonitorsTab = 4, kAboutTab = 5 };
  // The side panel's colour before any theme (&H00FFC0C0&).
  static constexpr norrik::forms::OLE_COLOR kPanelColor = norrik::forms::RGBColor(192, 192, 255);

  explicit CMainWindow(CShell& shell);
  ~CMainWindow() override;
  CMainWindow(const CMainWindow&) = delete;
  CMainWindow& operator=(const CMainWindow&) = delete;

  void SetView(IMainView* view) { m_view = view; }
  void SetPages(IMainPages* pages) { m_pages = pages; }
  // Who starts the application switcher (the platform's starter unless a test records it).
  void SetProgramStarter(Hullplan::IProgramStarter* starter) { m_starter = starter; }

  // ---- state the view draws ----
  FormFrame frame;  // its caption "Wrenchbay 6", never translated
  norrik::forms::OLE_COLOR BackColor = kPanelColor;
  norrik::forms::OLE_COLOR picSideButtonsBackColor = kPanelColor;
  LONG imgLogo = 10000;  // the logo's bitmap resource
  std::array<norrik::forms::ColorTab, kTabs> ectSideTab;
  norrik::forms::VertTabFrame VertTabFrame1;
  norrik::forms::HorzHeader HorzHeader1;
  norrik::forms::NorrikStatusBar NorrikStatusBar1;
  // The places the layout gives, in twips inside their containers.
  norrik::forms::ControlPlace picMainFrame, picSideButtons, cmdHelp, cmdQuit, HorzHeaderPlace, pagePlace;
  // Which page shows: picSystemView, picApplications, picOffLineApps, picUtilities, none, picAbout.
  std::array<bool, kTabs> pageVisible{true, false, false, false, false, false};
  bool quitEnabled = true;
  bool picHideoutVisible = false;
  bool windowEnabled = true;  // false while the model's sleep request is carried out
  bool instrumentGeometry = false;  // 0,0 and 800 x 600 without title bar
  // The place on a PC (twips) and its state; set by DisplayMainForm.
  norrik::forms::ControlPlace windowPlace;
  LONG windowState = 0;
  LONG themeColor = 0;  // the last theme applied
  norrik::forms::Translator IvTranslator1;
  // The main window's state the other parts read.
  std::array<bool, kTabs> m_abVisibleTabs{};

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
  // The localised help file of the current language, into g_sHelpFile.
  void GetHelpPath() override;
  void SetMotifColors(LONG lColor) override;
  norrik::forms::Translator* MainDictionary() override { return &IvTranslator1; }

  // ---- what the module view asks of the window ----
  // Fills the online list for unit `lUnit` and slot `lSlot` (both from 1) with the catalogue's
  // applications of the module there, and leaves it disabled.
  void BuildOnlineAppsList(LONG lUnit, LONG lSlot) override;
  // Enables the online list and "Module Information" by the module's state.
  void SetButtonListState(LONG lState) override;
  // Whether the module information file `path` has a page to open in the interface language or
  // in English (ModuleInfoPage); a failure is logged and answers False.
  bool ModuleInfoFileExists(const std::u16string& path) override;
  void SetHourglass(bool on) override;

  // ---- the side tabs and the layout ----
  // The tabs shown by the stored list, one below the other, and the first one selected.
  void SetupTabs();
  void SetHelpContextIDs();
  // A touch on side tab `index`: its page and its header.
  void SideTab_Click(int index);
  // Lays the window out for its inner size in pixels (the window is kept at 800 x 600 or more).
  void Form_Resize(int innerWidth, int innerHeight);
  // The fixed parts of the side tabs: captions, places, colours.
  static constexpr LONG kFirstTabTop = 645;
  static constexpr LONG kTabPitch = 1140;

  // ---- keys and help ----
  // A key with its modifiers (1 Shift, 2 Ctrl, 4 Alt); true when the window used it.
  bool Form_KeyDown(int keyCode, int shift);
  void cmdHelp_Click();
  // The topic of the control with help context `contextId` (a click in What's This help).
  void ShowControlHelp(LONG contextId);
  // Starts "Taskdial.exe" of the stored switcher folder; a failure is ignored.
  void ShowAppSwitcher();

  // ---- translation ----
  void OnAfterTranslate();
  // The header's text for tab `index`: its caption in the user's language, a two-line caption
  // on one line.
  std::u16string HeaderCaption(int index);
  // False for the window's caption, which is never translated.
  static bool OnRestrictProperty(const std::u16string& objectName, const std::u16string& property);

  // ---- launching what the window starts itself ----
  // A utility pad button (`index` and `tabIndex` from 1): Settings and Passwords here, anything
  // else through the pages.
  void LaunchUtilityApp(LONG index, LONG tabIndex, const std::u16string& appName);
  void SetSettingsHost(ISettingsHost* host) { m_settingsHost = host; }
  // The module view's list anew (the descriptors follow their modules).
  void UpdateModuleList();

  // ---- handlers ----
  void cmdQuit_Click();
  // The window system asks to close it; `sessionEnds` when the session is ending.
  // False: the close is refused (the Exit button's road runs instead).
  bool Form_QueryUnload(bool sessionEnds);
  void OnBeforeSleep(Hullplan::_CModel& sender) override;
  // The frame usable again (Exit enabled, no snapshot, not closing) and the notice program
  // started for the action.
  void OnCloseDenied(Hullplan::_CModel& sender, LONG closeAction) override;
  // The status bar's usage-mode text for a known mode; any other mode leaves it.
  void OnPlatformUsageModeChanged(Hullplan::_CModel& sender, LONG previousMode, LONG newMode) override;
  // Raises CriticalTemperature once each time the power manager's temperature reaches its
  // critical value; the hardware watch calls it when the description changes.
  void CheckTemperature();
  // One more temperature warning over the window.
  void CriticalTemperature();
  // The unload: no further model events reach the window.
  void Form_Unload();
  // The window's end: its references to the model go. The shell-wide g_oProperties stays with
  // the shell, which keeps it across logouts.
  void Form_Terminate();
  // Stores the window's state and its normal place (twips).
  void SaveWindowPlacement();

 private:
  void QuitShell();
  // After a choice that returned with this window still loaded: usable again.
  void RestoreAfterExit();
  // The launcher's failure: logged twice at level 1, the pointer back to normal.
  void LogLaunchFailure();
  void Changed();
  void ShowSettings();
  void ShowPasswords();
  // The two-line caption of a tab with a Tag.
  void TabCaptionFromTag(norrik::forms::ColorTab& tab);
  void ApplyTabColours();
  void PlaceWindow();

  CShell& m_shell;
  IMainView* m_view = nullptr;
  IMainPages* m_pages = nullptr;
  Hullplan::IProgramStarter* m_starter = nullptr;
  bool m_bGoingToSleep = false;
  bool m_bTooHot = false;
  bool m_bTerminated = false;
  bool m_bDisplayed = false;  // DisplayMainForm has filled the window
  ISettingsHost* m_settingsHost = nullptr;

 public:
  // The first page: the slots, the module descriptors and the online applications.
  CModuleView moduleView{m_shell, *this, *this, m_bGoingToSleep};
};
