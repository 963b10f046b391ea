/*
 * Runs the settings dialog for two profiles, the instrument and the PC, with the view reduced to
 * drawing the state kept here. LaunchSettingsUtility creates the dialog, has the host load it,
 * hands it the module lists, builds the start-up tree and shows it until it closes. Edits wait in
 * the controls until Apply, except for the gliders, which act at once. Apply and the factory reset
 * share the same Apply… methods, in a different order. Failures are trapped in small steps and
 * logged, so one setting that cannot be written does not keep the others from being tried.
 */
#include "shell/settings/frm_settings.h"

#include <string>

#include "platform/forms/untrapped_error.h"
#include "platform/win32/text.h"
#include "shell/startup/log_message.h"

namespace {

constexpr LONG kKeyF1 = 112;
constexpr int kKeyEscape = 27;
// Compared with the ids from VisibleSettingsTabs in Form_Load; an id found there enables the
// matching control.
constexpr LONG kSettingBrightness = 0;
constexpr LONG kSettingContrast = 1;
constexpr LONG kSettingFactoryReset = 10;

// The position in this list is the stored theme color: 0 is Blue and 6 is Ocher. Reordering the
// names would change the meaning of stored values.
const char16_t* const kColorNames[] = {u"Blue", u"Teal", u"Green", u"Magenta",
                                       u"Orange", u"Red", u"Ocher"};

std::u16string Num(long long value) { return norrik::Utf8ToUtf16(std::to_string(value)); }

// Runs `body`; a failure is handed to `onFailure` with what the runtime's Err would hold.
template <class Body, class OnFailure>
void Trap(Body&& body, OnFailure&& onFailure) {
  // Failures of these two kinds end here; anything else thrown passes through. The description is
  // made inside the handler, while the exception is still the current one.
  try {
    body();
  } catch (const _com_error&) {
    onFailure(norrik::forms::DescribeCurrentException());
  } catch (const std::exception&) {
    onFailure(norrik::forms::DescribeCurrentException());
  }
}

// Logs a failure as the two error messages the settings write: a heading, then the description
// behind `prefix`.
auto LogTwo(std::u16string heading, std::u16string prefix) {
  // The texts are moved into the returned function, because it can run long after this call has
  // ended. "Error in Timer1_Timer" with the prefix "Desc.: " gives two entries with the same error
  // code.
  return [heading = std::move(heading), prefix = std::move(prefix)](const norrik::forms::UntrappedError& e) {
    LogMessage(kLogError, e.hr, heading);
    LogMessage(kLogError, e.hr, prefix + e.description);
  };
}

}  // namespace

// Tabs 0 to 3 have contexts ten apart, so tab 2 gives 10006070; any other tab gives 0.
LONG GetTabHelpContextID(LONG tab) {
  switch (tab) {
    case 0: return 10006050;
    case 1: return 10006060;
    case 2: return 10006070;
    case 3: return 10006080;
    default: return 0;
  }
}

// The profile is fixed for the dialog's life and chooses the tree's kind, the date limits and the
// form's name. The tree gets its texts through a function that asks this dialog's translator at
// the time of the call, so it follows later changes of language.
CSettingsDialog::CSettingsDialog(CShell& shell, IMainWindow& main, ISettingsHost& host,
                                 SettingsProfile profile)
    : dateTime(profile == SettingsProfile::Instrument),
      m_shell(shell),
      m_main(main),
      m_host(host),
      m_profile(profile),
      m_tree(profile == SettingsProfile::Instrument,
             [this](const std::u16string& text) { return IvTranslator1.Translate(text); },
             profile == SettingsProfile::Instrument ? u"frmSettings" : u"frmPCSettings") {
  m_tree.SetSharedIdentifierNote(&shell.m_bSharedModuleIdTold);
  pbHelp.Caption = u"?";
  pbClose.Caption = u"Close";
  pbApply.Caption = u"Apply";
  pbApply.Enabled = false;
  pbDefault.Caption = u"Revert to factory settings";
  // Available from the start on a PC; the instrument enables it in Form_Load when its tab is among
  // the visible ones.
  pbDefault.Enabled = !IsInstrument();
  GliderBC[0].Enabled = GliderBC[1].Enabled = false;
  chkUseSoftKB.Caption = u"Use on-screen keyboard.";
  chkButtonsLights[0].Caption = u"Enable the hardware buttons on the front of the instrument.";
  chkButtonsLights[1].Caption = u"Activate LEDs on the front of the instrument.";
  chkButtonsLights[2].Caption = u"Beep when using the touchscreen";
  // The default ticks are set before the Click handlers are attached, so they cannot enable Apply.
  chkUseSoftKB.SetValue(norrik::forms::vbChecked);
  for (auto& box : chkButtonsLights) box.SetValue(norrik::forms::vbChecked);
  optShellStart.Select(0);

  pbApply.Click = [this] { pbApply_Click(); };
  pbClose.Click = [this] { pbClose_Click(); };
  pbHelp.Click = [this] { pbHelp_Click(); };
  pbDefault.Click = [this] { pbDefault_Click(); };
  chkUseSoftKB.Click = [this] { EnableApply(); };
  for (auto& box : chkButtonsLights) box.Click = [this] { EnableApply(); };
  optShellStart.Click = [this](LONG) { EnableApply(); };
  udlColors.Change = [this] {
    // While the list has no selection the index is negative, and the header keeps its color.
    if (udlColors.ListIndex() >= 0) HorzHeader2.SetColorIndex(udlColors.ListIndex());
    EnableApply();
  };
  for (auto& list : udlLanguage) list.Change = [this] { EnableApply(); };
  SSTab1.Click = [this](LONG previous) { SSTab1_Click(previous); };
  // The gliders act at once; their failures are logged and the dialog goes on.
  for (int i = 0; i < 2; ++i)
    GliderBC[static_cast<std::size_t>(i)].Change = [this, i] {
      Trap(
          [&] {
            const SHORT value = static_cast<SHORT>(GliderBC[static_cast<std::size_t>(i)].Value());
            // Empty on a PC, before loading and after Form_Unload; the glider then moves without
            // effect.
            if (!m_oDisplay) return;
            if (i == 0) m_oDisplay->put_Brightness(value);
            else m_oDisplay->put_Contrast(value);
          },
          LogTwo(u"Error in GliderBC_Change", u"Desc.: "));
    };
  GliderVol.Scroll = [this] {
    Trap(
        [&] {
          // Empty until LoadGliders has run and again after Form_Unload.
          if (!m_oAudio) return;
          m_oAudio->SetVolume(GliderVol.Value(), 0);
          m_shell.Host().Beep();
        },
        LogTwo(u"Error in GliderVol_Scroll", u"Desc.: "));
  };
}

// The translator's callback holds this dialog, so it is taken away before the members it uses are
// destroyed.
CSettingsDialog::~CSettingsDialog() { IvTranslator1.OnRetranslate(nullptr); }

// Looked up in the main window at each call rather than kept, so a binding that changes or goes
// away is noticed. A missing one raises an error instead of being dereferenced.
Hullplan::IShellConfig& CSettingsDialog::Config() {
  if (!m_main.m_oShellConfig) Hullplan::RaiseError(E_POINTER, u"The shell has no settings.");
  return *m_main.m_oShellConfig;
}

Hullplan::IPlatform& CSettingsDialog::Platform() {
  if (!m_main.m_oShellPlatform) Hullplan::RaiseError(E_POINTER, u"The shell has no platform.");
  return *m_main.m_oShellPlatform;
}

Hullplan::IModel& CSettingsDialog::Model() {
  if (!m_main.m_oHullplan) Hullplan::RaiseError(E_POINTER, u"The shell has no model.");
  return *m_main.m_oHullplan;
}

// Progress notes are logged on the instrument alone; errors are logged in both profiles.
void CSettingsDialog::Info(const std::u16string& text) {
  if (IsInstrument()) LogMessage(kLogInformation, 0, text);
}

void CSettingsDialog::Changed() {
  if (m_view) m_view->StateChanged();
}

void CSettingsDialog::EnableApply() {
  pbApply.Enabled = true;
  Changed();
}

// ---- loading ----

void CSettingsDialog::Form_Load() {
  m_shell.FatalGuard(IsInstrument() ? u" in frmSettings.FormLoad - " : u"frmPCSettings.FormLoad - ", [&] {
    Visible = true;
    IvTranslator1.Dict().Load(m_shell.DictionaryPath);
    // The language is set before the callback is registered, so this first choice does not ask for
    // a rebuild of the tree, whose lists the opener supplies only after loading.
    FollowCurrentLanguage();
    IvTranslator1.OnRetranslate([this] { IvTranslator1_OnAfterTranslate(); });
    if (IsInstrument()) {
      m_oDisplay = Platform().Display();
      m_oMonitor = Platform().Monitor();
      m_bAdjustable = m_oMonitor->Adjustable();
      ShowSystemSettings();
      // A listed id can enable its control but none disables one, so what is not listed keeps the
      // state from the constructor.
      for (LONG id : Config().VisibleSettingsTabs()) {
        if (id == kSettingBrightness) GliderBC[0].Enabled = true;
        if (id == kSettingContrast) GliderBC[1].Enabled = true;
        if (id == kSettingFactoryReset) pbDefault.Enabled = true;
      }
      if (m_bAdjustable) {
        // The monitor has the last word over the visible tabs: -1 turns both gliders off, 0 turns
        // both on and 1 leaves brightness alone. Any other answer keeps what the tabs decided.
        switch (m_oMonitor->AdjustableControls()) {
          case -1: GliderBC[0].Enabled = GliderBC[1].Enabled = false; break;
          case 0: GliderBC[0].Enabled = GliderBC[1].Enabled = true; break;
          case 1:
            GliderBC[0].Enabled = true;
            GliderBC[1].Enabled = false;
            break;
          default: break;
        }
      }
      // A disabled glider shows 0 and the display is not asked for its value.
      GliderBC[0].SetValue(GliderBC[0].Enabled ? m_oDisplay->Brightness() : 0);
      GliderBC[1].SetValue(GliderBC[1].Enabled ? m_oDisplay->Contrast() : 0);
      // Filling the lists and boxes runs their change handlers, which enable Apply; nothing has
      // been edited yet.
      pbApply.Enabled = false;
      LoadGliders();
    } else {
      LoadPC();
    }
    Changed();
  });
}

void CSettingsDialog::FollowCurrentLanguage() {
  // An index outside this dictionary leaves the translator's language as it is.
  if (m_shell.CurrentLanguage >= 0 && m_shell.CurrentLanguage < IvTranslator1.Dict().LanguageCount())
    IvTranslator1.SetLanguage(m_shell.CurrentLanguage);
}

// The PC's loading: no display, no system boxes, no help.
void CSettingsDialog::LoadPC() {
  Changed();
  ShowCurrentDateTime();
  BuildLanguageLists();
  Timer1Enabled = true;
  // Only 0 to 6 name a color; with any other stored value the header keeps the one it has.
  if (const LONG theme = Config().ThemeColor(); theme >= 0 && theme <= 6) HorzHeader2.SetColorIndex(theme);
  BuildColorList();
  // Set after the lists are filled, since filling them can enable Apply.
  pbApply.Enabled = false;
  LoadGliders();
}

void CSettingsDialog::LoadGliders() {
  // A fresh audio object for each load. Without an available device the glider is disabled at 0.
  m_oAudio = m_host.Classes().NewAudioVolume();
  if (m_oAudio->IsAvailable()) {
    GliderVol.Enabled = true;
    GliderVol.SetValue(m_oAudio->Volume());
  } else {
    GliderVol.Enabled = false;
    GliderVol.SetValue(0);
  }
}

// Ends the dialog's work after its showing: the clock stops first, then the objects borrowed from
// the platform are let go. The timer and glider handlers test their pointers and tolerate the
// empty ones.
void CSettingsDialog::Form_Unload() {
  Timer1Enabled = false;
  Visible = false;
  m_oAudio.reset();
  m_oDisplay.reset();
  m_oMonitor.reset();
  oModules.reset();
  oAppFamilies.reset();
  oIntegApps.reset();
  Changed();
}

// Used for the first load and again after a factory reset, so it has to read each value anew from
// the settings and the platform.
void CSettingsDialog::ShowSystemSettings() {
  Changed();  // the form shows its texts translated
  ShowCurrentDateTime();
  BuildLanguageLists();
  Timer1Enabled = true;
  const LONG theme = Config().ThemeColor();
  if (theme >= 0 && theme <= 6) HorzHeader2.SetColorIndex(theme);
  BuildColorList();
  LoadSystemValues();
}

void CSettingsDialog::ShowCurrentDateTime() {
  dateTime.Load(m_host.Classes().Clock()->Now());
  Changed();
}

void CSettingsDialog::BuildColorList() {
  udlColors.Clear();
  // The names are translated as the list is built, so a change of language needs a rebuild.
  for (LONG i = 0; i < 7; ++i) udlColors.SetList(i, IvTranslator1.Translate(kColorNames[i]));
  // The selection comes from the stored color, not from what was selected before the list was
  // cleared.
  const LONG theme = Config().ThemeColor();
  if (theme >= 0 && theme <= 6) {
    udlColors.SetListIndex(theme);
  } else {
    // Nothing is chosen, and Apply leaves the stored value as it is.
    LogMessage(kLogError, 0, u"The stored theme color " + Num(theme) + u" is not in the list in " + FormName());
  }
  Changed();
}

void CSettingsDialog::BuildLanguageLists() {
  // The whole filling is one trap: a failure in the keyboard part is logged and leaves the
  // language list already built.
  Trap(
      [&] {
        const norrik::forms::Dictionary& dict = IvTranslator1.Dict();
        udlLanguage[0].Clear();
        // Every language the code page can show, the dictionary's first one too (a user who
        // chose another must be able to get back to it), each name once: a dictionary that
        // repeats its first language under the same name offers it once, and either of the two
        // selects it.
        LONG p = 0;
        // Here j counts the dictionary's languages and p the names listed so far. With English,
        // French and English again, j = 2 finds its name at item 0, p stays 2, and a current
        // language of 2 selects item 0.
        for (LONG j = 0; j < dict.LanguageCount(); ++j) {
          const norrik::forms::DictionaryLanguage& language = dict.Language(j);
          // Languages skipped here make list positions differ from dictionary indexes, which is
          // why Apply finds its choice by name.
          if (!dict.IvIsLocaleSupportedByCodePage(language.locale)) continue;
          LONG item = 0;
          while (item < p && udlLanguage[0].List(item) != language.name) ++item;
          if (item == p) udlLanguage[0].SetList(p++, language.name);
          if (m_shell.CurrentLanguage == j) udlLanguage[0].SetListIndex(item);
        }
        // Leaves the trapped body alone; the redraw after it still happens.
        if (!IsInstrument()) return;
        std::vector<std::u16string> layouts = m_host.Classes().NewOnScreenKeyboard()->KeyboardLayouts();
        udlLanguage[1].Clear();
        // The last layout returned is not offered: three entries give items 0 and 1. Adding 1 to
        // i, rather than subtracting from the unsigned size, gives no pass at all for an empty
        // result.
        for (std::size_t i = 0; i + 1 < layouts.size(); ++i)
          udlLanguage[1].SetList(static_cast<LONG>(i), layouts[i]);
        // The position is the number before the first "-" of the stored value's text.
        const std::u16string text = Num(Config().Keyboard());
        // A stored 3 gives "3" and so position 3. For a negative value the dash comes first, the
        // head is empty, and a type mismatch is raised and logged below.
        const std::u16string head = text.substr(0, text.find(u'-'));
        if (head.empty()) norrik::ThrowComError(DISP_E_TYPEMISMATCH, GUID{}, u"Wrenchbay6", u"Type mismatch");
        const LONG position = norrik::WcsToLong(head);
        // A position past the end of the list is reported with its number instead of being
        // selected.
        if (position >= udlLanguage[1].ListCount())
          norrik::ThrowComError(DISP_E_BADINDEX, GUID{}, u"Wrenchbay6",
                                u"The keyboard " + head + u" is not in the list");
        udlLanguage[1].SetListIndex(position);
      },
      [&](const norrik::forms::UntrappedError& e) {
        LogMessage(kLogError, e.hr, e.description + u" in BuildLanguageLists in " + FormName());
      });
  Changed();
}

void CSettingsDialog::LoadSystemValues() {
  if (!IsInstrument()) return;
  using norrik::forms::vbChecked;
  using norrik::forms::vbUnchecked;
  chkUseSoftKB.SetValue(Config().UseOnScreenKeyboard() ? vbChecked : vbUnchecked);
  // Only the value 1 counts as on; any other answer leaves the box unticked.
  chkButtonsLights[0].SetValue(Platform().FrontButtonsEnabled() == 1 ? vbChecked : vbUnchecked);
  chkButtonsLights[1].SetValue(Platform().LedsEnabled() == 1 ? vbChecked : vbUnchecked);
  chkButtonsLights[2].SetValue(Config().TouchscreenBeep() ? vbChecked : vbUnchecked);
  // Remembered so that Apply can tell a changed box from an untouched one.
  for (std::size_t i = 0; i < 3; ++i) m_loadedButtonsLights[i] = chkButtonsLights[i].Value();
  // Any start-up mode other than 0 selects the second option.
  optShellStart.Select(Config().GetBootupMode(true) != 0 ? 1 : 0);
}

// ---- the start-up tree ----

void CSettingsDialog::BuildStartupAppsList() {
  if (IsInstrument()) {
    // Builds from the lists the opener supplied. On the instrument a missing model raises an error
    // through Model(), while a PC leaves the tree as it is.
    m_tree.Build(oModules.get(), oAppFamilies.get(), oIntegApps.get(), Model());
    pbApply.Enabled = false;
  } else {
    std::shared_ptr<Hullplan::IModel> model = m_main.m_oHullplan;
    if (model) m_tree.Build(oModules.get(), oAppFamilies.get(), oIntegApps.get(), *model);
  }
  Changed();
}

void CSettingsDialog::tvsStartupApps_NodeClick(Node* node) {
  if (!node) return;
  CComVariant image;
  CheckHr(node->get_Image(&image));
  // A click counts as an edit when the node's picture marks a choice; other nodes leave Apply
  // alone. A null string is an empty BSTR and is compared as empty text.
  if (image.vt == VT_BSTR && CStartupAppsTree::IsChoiceImage(image.bstrVal ? image.bstrVal : u""))
    EnableApply();
}

void CSettingsDialog::IvTranslator1_OnAfterTranslate() {
  if (m_bApplying) {
    // The tree is rebuilt once Apply has saved the lists it reads.
    m_bRebuildAfterApply = true;
    return;
  }
  if (IsInstrument()) {
    BuildStartupAppsList();
    BuildColorList();
  } else {
    BuildColorList();
    BuildStartupAppsList();
  }
}

// ---- date and time ----

void CSettingsDialog::Timer1_Timer() {
  // A tick that arrives after the clock was stopped must not overwrite the time being set.
  if (!Timer1Enabled) return;
  Trap(
      [&] {
        // Refreshes hour and minute alone, so an edited date survives while the clock keeps
        // running.
        dateTime.RefreshTime(m_host.Classes().Clock()->Now());
        // Follows a brightness changed outside this dialog; a disabled glider stays at 0.
        if (IsInstrument() && GliderBC[0].Enabled && m_oDisplay) GliderBC[0].SetValue(m_oDisplay->Brightness());
      },
      LogTwo(u"Error in Timer1_Timer", u"Desc.: "));
  Changed();
}

// The hour and minute buttons stop the clock, so the fields keep what the user set.
void CSettingsDialog::StepTime(bool hour, int direction) {
  Timer1Enabled = false;
  EnableApply();
  if (hour) dateTime.StepHour(direction);
  else dateTime.StepMinute(direction);
  Changed();
}

void CSettingsDialog::pbHourPlus_Click() { StepTime(true, 1); }
void CSettingsDialog::pbHourMinus_Click() { StepTime(true, -1); }
void CSettingsDialog::pbMinPlus_Click() { StepTime(false, 1); }
void CSettingsDialog::pbMinMinus_Click() { StepTime(false, -1); }

void CSettingsDialog::pbDateUp_Click(int index) {
  // False means the step was refused, for instance year "+" at 2099 on the instrument, and Apply
  // stays as it was.
  if (dateTime.DateUp(index)) EnableApply();
  Changed();
}

void CSettingsDialog::pbDateDown_Click(int index) {
  if (dateTime.DateDown(index)) EnableApply();
  Changed();
}

// ---- Apply ----

void CSettingsDialog::pbApply_Click() {
  // Close is off until all parts have run, so the dialog cannot be closed halfway through.
  pbClose.Enabled = false;
  Changed();
  // The system changes may switch the language, which would rebuild the tree from the stored
  // start-up list and lose choices that are saved only in the part after them.
  m_bApplying = true;
  m_bRebuildAfterApply = false;
  ApplyMonitorChanges();
  ApplyTimeDateChanges();
  ApplySystemChanges();
  ApplyStartupChanges();
  m_bApplying = false;
  pbClose.Enabled = true;
  // The hour and minute buttons may have stopped the clock; once their values are applied it runs
  // again.
  Timer1Enabled = true;
  // Close is enabled and gets the focus before Apply, which may hold it, is disabled.
  if (Visible && m_view) m_view->FocusClose();
  pbApply.Enabled = false;
  // The tree's new choices are stored by now, so the postponed rebuild shows them in the new
  // language.
  if (m_bRebuildAfterApply) {
    m_bRebuildAfterApply = false;
    Trap([&] { IvTranslator1_OnAfterTranslate(); },
         LogTwo(u"Error in OnAfterTranslate", u"Desc.: "));
    // The rebuild refills the color list, whose change handler enables Apply.
    pbApply.Enabled = false;
  }
  Changed();
}

void CSettingsDialog::ApplyMonitorChanges() {
  Trap(
      [&] {
        const LONG selected = udlColors.ListIndex();
        if (selected < 0) return;  // a stored colour outside the list stays as stored
        Config().put_ThemeColor(selected);
        Info(u"Color changed!");
        // Passes on the color read back from the settings, so the main window shows what was
        // stored.
        m_main.SetMotifColors(Config().ThemeColor());
      },
      LogTwo(u"Error in ApplyMonitorChanges", u""));
}

void CSettingsDialog::ApplyTimeDateChanges() {
  Trap(
      [&] {
        Info(u"Attempting to change the time and date...");
        // The fields are the clock's only when the user changed them: the clock has moved on
        // since they were read.
        if (!dateTime.Changed()) return;
        m_host.Classes().Clock()->SetLocalTime(dateTime.Value());
        // Reached when setting the clock succeeded. After a failure the fields still count as
        // changed, and the next Apply tries again.
        dateTime.MarkApplied();
      },
      LogTwo(u"Error in ApplyTimeDateChanges", u""));
}

void CSettingsDialog::ApplySystemChanges() {
  // Each step has its own trap, so a failing setting is logged and the next one is still written.
  auto step = [&](auto&& body) { Trap(body, LogTwo(u"An error occured in ApplySystemChanges.", u"Descr.: ")); };
  auto selectedLanguage = [&] {
    const LONG index = udlLanguage[0].ListIndex();
    return index >= 0 ? udlLanguage[0].List(index) : std::u16string();
  };
  // Finds the chosen name among all the dictionary's languages and does not stop at the first
  // match: with one name at 0 and 2, the translator ends on 2. A name that matches nothing changes
  // nothing.
  auto chooseLanguage = [&](bool setCurrent) {
    const std::u16string chosen = selectedLanguage();
    const LONG count = IvTranslator1.Dict().LanguageCount();
    for (LONG i = 0; i < count; ++i)
      step([&] {
        if (chosen == IvTranslator1.Dict().Language(i).name) {
          if (setCurrent) m_shell.CurrentLanguage = i;
          IvTranslator1.SetLanguage(i);
        }
      });
  };
  // The shell speaks the chosen language from now on, its main window included.
  auto speakChosenLanguage = [&] {
    step([&] {
      norrik::forms::Translator* main = m_main.MainDictionary();
      // Skips a main window that already speaks the language, and an index its own dictionary does
      // not have, since the two dictionaries may differ in length.
      if (main && main->Language() != m_shell.CurrentLanguage && m_shell.CurrentLanguage < main->Dict().LanguageCount())
        main->SetLanguage(m_shell.CurrentLanguage);
    });
  };
  if (!IsInstrument()) {
    // A PC has just the language to apply. The translator is switched first, then the locale and
    // the shell's current language are taken from it.
    chooseLanguage(false);
    step([&] { Config().put_Locale(IvTranslator1.Dict().Language(IvTranslator1.Language()).locale); });
    step([&] { m_shell.CurrentLanguage = IvTranslator1.Language(); });
    speakChosenLanguage();
    return;
  }
  step([&] { Info(u"Attempting to apply system changes..."); });
  step([&] {
    // Without a selection, as after a failed look-up in BuildLanguageLists, the stored keyboard
    // stays.
    if (udlLanguage[1].ListIndex() >= 0) Config().put_Keyboard(udlLanguage[1].ListIndex());
  });
  step([&] { Config().put_UseOnScreenKeyboard(chkUseSoftKB.Value() == norrik::forms::vbChecked); });
  chooseLanguage(true);
  // Follows the language choice, because the locale is read from the language the translator has
  // now.
  step([&] { Config().put_Locale(IvTranslator1.Dict().Language(IvTranslator1.Language()).locale); });
  // The hidden boxes are written only when they differ from what was loaded.
  step([&] {
    // Ends this step alone; the steps after it still run.
    if (chkButtonsLights[0].Value() == m_loadedButtonsLights[0]) return;
    Platform().put_FrontButtonsEnabled(chkButtonsLights[0].Value() != 0 ? 1 : 0);
    // Updated after the write, so a write that failed is tried again at the next Apply.
    m_loadedButtonsLights[0] = chkButtonsLights[0].Value();
  });
  step([&] {
    if (chkButtonsLights[1].Value() == m_loadedButtonsLights[1]) return;
    Platform().put_LedsEnabled(chkButtonsLights[1].Value() != 0 ? 1 : 0);
    m_loadedButtonsLights[1] = chkButtonsLights[1].Value();
  });
  step([&] {
    if (chkButtonsLights[2].Value() == m_loadedButtonsLights[2]) return;
    Config().put_TouchscreenBeep(chkButtonsLights[2].Value() != 0);
    m_loadedButtonsLights[2] = chkButtonsLights[2].Value();
  });
  speakChosenLanguage();
  step([&] { m_main.GetHelpPath(); });
  step([&] { Info(u"System changes applied!"); });
}

void CSettingsDialog::ApplyStartupChanges() {
  Trap(
      [&] {
        if (IsInstrument()) {
          // In the same trap as the tree: when the start-up mode cannot be stored, the tree is not
          // saved either.
          Config().SetBootupMode(true, optShellStart.Selected() == 0 ? 0 : 1);
          Info(u"BootupMode changed! Now attempting to save startup applications...");
        }
        m_tree.Save(Model(), m_host.Classes());
        Info(u"Startup applications saved.");
      },
      [](const norrik::forms::UntrappedError& e) { LogMessage(kLogError, e.hr, e.description); });
}

// ---- the factory reset ----

void CSettingsDialog::ChooseLanguageOnMainDictionary() {
  // Without a main dictionary the dialog's own translator takes its place.
  norrik::forms::Translator* main = m_main.MainDictionary();
  norrik::forms::Translator& dict = main ? *main : IvTranslator1;
  LONG chosen = -1;
  for (LONG i = 0; i < dict.Dict().LanguageCount(); ++i)
    // A comparison that fails leaves that language unchosen.
    Trap(
        [&] {
          const LONG locale = dict.Dict().Language(i).locale;
          // Takes the last language whose locale is the stored one and which the code page can
          // show. A stored 1036 selects the French entry; if the code page cannot show it, nothing
          // is chosen.
          if (Config().Locale() == locale && dict.Dict().IvIsLocaleSupportedByCodePage(locale)) chosen = i;
        },
        [&](const norrik::forms::UntrappedError& e) {
          LogMessage(kLogError, e.hr, std::u16string(FormName()) + u".pbDefault_Click: " + e.description);
        });
  if (chosen >= 0) dict.SetLanguage(chosen);
  // With nothing chosen, the shell takes over the language this dictionary already had.
  m_shell.CurrentLanguage = dict.Language();
}

void CSettingsDialog::pbDefault_Click() {
  // Off until the work is done, so the reset cannot be started again meanwhile.
  pbDefault.Enabled = false;
  Changed();
  auto step = [&](auto&& body) {
    Trap(body, [&](const norrik::forms::UntrappedError& e) {
      LogMessage(kLogError, e.hr, std::u16string(FormName()) + u".pbDefault_Click: " + e.description);
    });
  };
  // A refusal skips the whole block below; the button merely becomes available again.
  step([&] { m_bRestart = m_host.ConfirmRestart(*this); });
  if (m_bRestart) {
    step([&] { pbApply.Enabled = false; });
    step([&] { Info(u"About to call RestoreToFactorySettings..."); });
    // The order from here on matters: the settings are restored, the language is taken from them,
    // the controls are reloaded, and the apply steps then carry the reloaded values to the main
    // window and the platform.
    step([&] { Model().RestoreToFactorySettings(); });
    // A PC has no on-screen keyboard: the factory value is the instrument's, and the binding
    // switches it off on a PC as well.
    if (!IsInstrument()) step([&] { Config().put_UseOnScreenKeyboard(false); });
    step([&] { Info(u"RestoreToFactorySettings Done"); });
    step([&] { Info(u"About to change the language..."); });
    step([&] { ChooseLanguageOnMainDictionary(); });
    step([&] { Info(u"Language Update Done"); });
    step([&] { Info(u"About to update the window and all properties..."); });
    if (IsInstrument()) {
      step([&] { ShowSystemSettings(); });
    } else {
      // The reload starts from the language the reset chose: Apply maps the list's choice back
      // through this translator.
      step([&] {
        FollowCurrentLanguage();
        LoadPC();
      });
    }
    // The restored start-up list has to be in the tree before ApplyStartupChanges saves the tree
    // back.
    step([&] { BuildStartupAppsList(); });
    step([&] { ApplyMonitorChanges(); });
    // Saved ahead of the system changes, the reverse of pbApply_Click: m_bApplying is not set
    // here, so a change of language rebuilds the tree at once instead of later.
    step([&] { ApplyStartupChanges(); });
    step([&] { ApplySystemChanges(); });
    step([&] { ApplyTimeDateChanges(); });
    step([&] { Info(u"Display Update Done"); });
    // The restored values are stored: nothing is left to apply, whatever the reload raised.
    pbApply.Enabled = false;
  }
  pbDefault.Enabled = true;
  Changed();
}

// ---- buttons and keys ----

void CSettingsDialog::pbClose_Click() {
  // Hides the dialog but keeps its objects; the opener lets them go through Form_Unload once the
  // showing has returned.
  Visible = false;
  Timer1Enabled = false;
  if (m_view) m_view->Hide();
}

void CSettingsDialog::pbHelp_Click() {
  m_host.ShowHelp(m_shell.g_sHelpFile, GetTabHelpContextID(SSTab1.Tab()));
}

void CSettingsDialog::Form_KeyDown(int keyCode, int shift) {
  if (!IsInstrument()) return;
  // F1 works without modifier keys and only when a help file is known.
  if (keyCode == kKeyF1 && shift == 0 && !m_shell.g_sHelpFile.empty()) pbHelp_Click();
}

void CSettingsDialog::Form_KeyPress(int keyAscii) {
  if (IsInstrument() && keyAscii == kKeyEscape) pbClose_Click();
}

void CSettingsDialog::SSTab1_Click(LONG) { Changed(); }

// ---- the opener ----

void LaunchSettingsUtility(CShell& shell, IMainWindow& main, ISettingsHost& host) {
  try {
    shell.Host().SetScreenBusy(true);
    // Without settings to ask, the dialog opens with the PC profile.
    const SettingsProfile profile = main.m_oShellConfig && main.m_oShellConfig->InstrumentMode()
                                        ? SettingsProfile::Instrument
                                        : SettingsProfile::PC;
    auto dialog = std::make_unique<CSettingsDialog>(shell, main, host, profile);
    // However the filling or the showing ends, the view goes before the dialog it draws.
    struct Unloader {
      // Declared after the dialog, so it is destroyed before it, on a normal return as well as on
      // an error. The clock stops before the view is unloaded.
      CSettingsDialog& dialog;
      ISettingsHost& host;
      ~Unloader() {
        dialog.Timer1Enabled = false;
        host.UnloadSettingsDialog();
      }
    } unloader{*dialog, host};
    host.LoadSettingsDialog(*dialog);
    // The three lists are filled in after loading and before the tree is built from them.
    dialog->oModules = main.m_oShellPlatform->AllModules();
    dialog->oAppFamilies = main.m_oShellPlatform->OfflineAppFamilies();
    dialog->oIntegApps = main.m_oShellPlatform->IntegratedApps();
    dialog->BuildStartupAppsList();
    // The busy pointer goes before the dialog is shown, since showing it returns only when the
    // user is done.
    shell.Host().SetScreenBusy(false);
    host.ShowSettingsDialog(*dialog);
    dialog->Form_Unload();
  } catch (const _com_error&) {
    const auto e = norrik::forms::DescribeCurrentException();
    // The error may have come while the pointer was still busy. By now the view and the dialog are
    // already gone, destroyed as the exception left the block.
    shell.Host().SetScreenBusy(false);
    LogMessage(kLogError, e.hr, u"LaunchUtilityApp - " + e.description);
  }
}
