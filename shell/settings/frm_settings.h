// frmSettings (the instrument's "Settings" dialog) and frmPCSettings (its reduced twin on a PC),
// one presenter with two profiles. It holds the dialog's state and handlers and talks only to
// the shell model, the main window's references, the translator, the event log, the unit's
// clock and its host; its view draws the state and forwards what a person does.
//
// Settings are written on Apply only (brightness, contrast and volume act at once). Apply sets
// the unit's clock only when a date or time field was changed since the dialog loaded or was
// last applied, and writes the hidden front-button, LED and beep boxes only when they differ
// from what was loaded. A stored theme colour outside 0 to 6, or a keyboard position past the
// list, selects nothing (logged) and Apply leaves that setting as stored.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "platform/forms/controls.h"
#include "platform/forms/dictionary.h"
#include "platform/forms/maker_controls.h"
#include "platform/hullplan/hullplan.h"
#include "shell/settings/date_time_editor.h"
#include "shell/settings/settings_host.h"
#include "shell/settings/startup_apps_tree.h"
#include "shell/startup/mod_main.h"

enum class SettingsProfile { Instrument, PC };

// What the presenter asks of its view.
class ISettingsView {
 public:
  virtual ~ISettingsView() = default;
  virtual void StateChanged() = 0;
  // Ends the modal showing.
  virtual void Hide() = 0;
  virtual void FocusClose() = 0;
};

// Help context ids by tab.
LONG GetTabHelpContextID(LONG tab);

class CSettingsDialog {
 public:
  CSettingsDialog(CShell& shell, IMainWindow& main, ISettingsHost& host, SettingsProfile profile);
  ~CSettingsDialog();
  CSettingsDialog(const CSettingsDialog&) = delete;
  CSettingsDialog& operator=(const CSettingsDialog&) = delete;

  SettingsProfile Profile() const { return m_profile; }
  CShell& Shell() { return m_shell; }
  bool IsInstrument() const { return m_profile == SettingsProfile::Instrument; }
  const char16_t* FormName() const { return IsInstrument() ? u"frmSettings" : u"frmPCSettings"; }
  void SetView(ISettingsView* view) { m_view = view; }
  // The tree selector control of the "Startup" tab (tvsStartupApps), through its default
  // dispatch interface.
  void SetTree(IDispatch* control) { m_tree.SetControl(control); }

  // ---- public members ----
  std::shared_ptr<Hullplan::IModuleCollection> oModules;
  std::shared_ptr<Hullplan::IOfflineAppFamilyCollection> oAppFamilies;
  std::shared_ptr<Hullplan::IIntegratedAppCollection> oIntegApps;
  void BuildStartupAppsList();

  // ---- state the view draws ----
  std::u16string Caption = u"Settings";
  norrik::forms::SSTab SSTab1{{u"Monitor and Sound", u"Date and Time", u"System", u"Startup"}};
  norrik::forms::PushButton pbHelp, pbClose, pbApply, pbDefault;
  std::array<norrik::forms::Glider, 2> GliderBC;  // brightness, contrast
  norrik::forms::Glider GliderVol;
  norrik::forms::UpDownList udlColors;
  std::array<norrik::forms::UpDownList, 2> udlLanguage;  // languages, keyboards
  norrik::forms::HorzHeader HorzHeader2;
  norrik::forms::CheckBox chkUseSoftKB;
  std::array<norrik::forms::CheckBox, 3> chkButtonsLights;
  norrik::forms::OptionGroup optShellStart{{u"Start With Wrenchbay 6", u"Start With Windows 2000"}};
  CDateTimeEditor dateTime;
  bool Timer1Enabled = false;
  norrik::forms::Translator IvTranslator1;
  bool Visible = false;
  // The factory reset's answer.
  bool m_bRestart = false;

  // ---- handlers ----
  void Form_Load();
  void Form_Unload();
  void pbApply_Click();
  void pbClose_Click();
  void pbHelp_Click();
  void pbDefault_Click();
  void pbDateUp_Click(int index);
  void pbDateDown_Click(int index);
  void pbHourPlus_Click();
  void pbHourMinus_Click();
  void pbMinPlus_Click();
  void pbMinMinus_Click();
  void Timer1_Timer();
  // Key code and shift state (1 Shift, 2 Ctrl, 4 Alt) of a key pressed on the form.
  void Form_KeyDown(int keyCode, int shift);
  void Form_KeyPress(int keyAscii);
  void tvsStartupApps_NodeClick(Node* node);
  void IvTranslator1_OnAfterTranslate();
  void SSTab1_Click(LONG previousTab);

 private:
  void StepTime(bool hour, int direction);
  void ShowSystemSettings();
  void ShowCurrentDateTime();
  void BuildLanguageLists();
  void BuildColorList();
  void LoadSystemValues();
  void LoadGliders();
  // Puts the dialog's translator on the shell's CurrentLanguage (when the dictionary has it).
  void FollowCurrentLanguage();
  void LoadPC();
  void ApplyMonitorChanges();
  void ApplyTimeDateChanges();
  void ApplySystemChanges();
  void ApplyStartupChanges();
  void ChooseLanguageOnMainDictionary();
  void EnableApply();
  void Changed();
  void Info(const std::u16string& text);
  Hullplan::IShellConfig& Config();
  Hullplan::IPlatform& Platform();
  Hullplan::IModel& Model();

  CShell& m_shell;
  IMainWindow& m_main;
  ISettingsHost& m_host;
  SettingsProfile m_profile;
  ISettingsView* m_view = nullptr;
  CStartupAppsTree m_tree;
  std::shared_ptr<Hullplan::IDisplay> m_oDisplay;
  std::shared_ptr<Hullplan::IMonitor> m_oMonitor;
  bool m_bAdjustable = false;
  std::shared_ptr<Hullplan::IAudioVolume> m_oAudio;
  // What the hidden boxes showed when loaded (front buttons, LEDs, beep).
  std::array<SHORT, 3> m_loadedButtonsLights{};
  // While Apply runs, a retranslation only notes that the tree must be rebuilt after it.
  bool m_bApplying = false;
  bool m_bRebuildAfterApply = false;
};

// The Settings utility of the main window: the instrument's dialog or the PC's, filled and shown
// modally, then unloaded.
void LaunchSettingsUtility(CShell& shell, IMainWindow& main, ISettingsHost& host);
