/*
 * Drives the password dialog without drawing it: handlers change the public state and the
 * settings, then tell the view to redraw. Form_Load decides whether the user may enter and fills
 * the boxes. Each level then switches between viewing and editing, with Modify doubling as the
 * Apply button while editing. Access control can be on just while both passwords are set, so
 * applying a password also re-checks that rule.
 */
#include "shell/settings/frm_password.h"

#include "shell/startup/frm_exit.h"
#include "shell/startup/main_window.h"
#include "shell/startup/mod_main.h"
#include "shell/startup/window_procedures.h"

namespace {

using Config = Hullplan::IShellConfig;

// The settings of the four limits, by index of chkUserLimit.
struct Limit {
  // Pointers to the getter and setter of one setting, so loading and clicking can go by the box's
  // index. The order of kLimits must therefore match the captions set in the constructor.
  bool (Config::*get)();
  void (Config::*put)(bool);
};
constexpr Limit kLimits[4] = {
    {&Config::StandardMayExitToDesktop, &Config::put_StandardMayExitToDesktop},
    {&Config::StandardMayRunSetup, &Config::put_StandardMayRunSetup},
    {&Config::StandardMayExitApplication, &Config::put_StandardMayExitApplication},
    {&Config::StandardMayChangeSettings, &Config::put_StandardMayChangeSettings},
};

SHORT Ticked(bool value) { return value ? norrik::forms::vbChecked : norrik::forms::vbUnchecked; }

}  // namespace

CPasswordDialog::CPasswordDialog(CShell& shell, IMainWindow& owner) : m_shell(shell), m_owner(owner) {
  // A new language changes no state here, but the view has to draw its texts again.
  IvTranslator1.OnRetranslate([this] { Changed(); });
  chkApplyPassword.Caption = u"Apply password access control.";
  chkApplyPassword.Enabled = false;
  chkApplyPassword.Click = [this] { chkApplyPassword_Click(); };
  const char16_t* limits[4] = {u"Exit to Windows.", u"Wrenchbay 6 setup (through the Settings utility)",
                               u"Exit application and return to Wrenchbay 6.", u"Change settings"};
  for (int i = 0; i < 4; ++i) {
    chkUserLimit[i].Caption = limits[i];
    chkUserLimit[i].Click = [this, i] { chkUserLimit_Click(i); };
  }
  for (int lv = 0; lv < 2; ++lv) {
    Level& l = level[lv];
    l.pbPWModify.Caption = u"Modify";
    // The caption not shown at the moment waits in modifyTag and trades places with the shown one
    // on each change of mode.
    l.modifyTag = u"Apply";
    l.pbPWModify.Click = [this, lv] { pbPWModify_Click(lv); };
    l.pbPWCancel.Caption = u"Cancel";
    l.pbPWCancel.Enabled = false;
    l.pbPWCancel.Click = [this, lv] { pbPWCancel_Click(lv); };
  }
}

std::shared_ptr<Hullplan::IShellConfig> CPasswordDialog::Config() {
  std::shared_ptr<Hullplan::IShellConfig> config = m_owner.m_oShellConfig;
  if (!config) Hullplan::RaiseError(E_POINTER, u"The shell's settings are not bound.");
  return config;
}

std::u16string CPasswordDialog::MaskFor(bool passwordSet) {
  return passwordSet ? std::u16string(kMask) : std::u16string();
}

bool CPasswordDialog::Form_Load() {
  IvTranslator1.Dict().Load(m_shell.DictionaryPath);
  IvTranslator1.SetLanguage(m_shell.CurrentLanguage);
  if (Config()->ApplyPasswordControl()) {
    // With control on, guests and standard users are turned away before any box is filled.
    const LONG userLevel = Config()->UserLevel();
    if (userLevel == Hullplan::kUserLevelGuest || userLevel == Hullplan::kUserLevelStandard) return false;
  }
  // Setting the boxes from the settings is no click of the user's: nothing is written back.
  m_bLoading = true;
  // Clears the flag on every way out, a failing settings call included; otherwise later clicks
  // would be ignored.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{m_bLoading};
  // Just whether a password is stored matters here; the text itself goes no further.
  const bool administratorSet = !Config()->AdministratorPassword().empty();
  const bool standardSet = !Config()->StandardPassword().empty();
  level[kAdministrator].field[0] = MaskFor(administratorSet);
  level[kStandard].field[0] = MaskFor(standardSet);
  const bool control = Config()->ApplyPasswordControl();
  chkApplyPassword.SetValue(Ticked(control));
  for (int i = 0; i < 4; ++i) chkUserLimit[i].SetValue(Ticked((*Config().*kLimits[i].get)()));
  accessLevelsAvailable = control;
  chkApplyPassword.Enabled = administratorSet && standardSet;
  Changed();
  return true;
}

void CPasswordDialog::chkApplyPassword_Click() {
  if (m_bLoading) return;
  Config()->put_ApplyPasswordControl(chkApplyPassword.Value() == norrik::forms::vbChecked);
  // Read back from the settings, so the tab follows what was stored rather than what was ticked.
  accessLevelsAvailable = Config()->ApplyPasswordControl();
  // The access levels tab cannot stay in front once it is unavailable.
  if (!accessLevelsAvailable && SSTab1.Tab() == 1) SSTab1.SetTab(0);
  Changed();
}

void CPasswordDialog::chkUserLimit_Click(int index) {
  if (m_bLoading) return;
  const Limit& limit = kLimits[index];
  const bool ticked = chkUserLimit[index].Value() == norrik::forms::vbChecked;
  std::shared_ptr<Hullplan::IShellConfig> config = Config();
  ((*config).*limit.put)(ticked);
  Changed();
}

void CPasswordDialog::pbPWModify_Click(int lv) {
  Level& l = level[lv];
  if (!l.editing) {
    // Stays disabled until txtPW_Change finds the two fields equal.
    l.pbPWModify.Enabled = false;
    // Keeps the shown mask or blank, so Cancel can put it back.
    l.saved = l.field[0];
    // Editing starts from empty fields: what they showed is a mask, never a password.
    l.field[0].clear();
    l.field[1].clear();
  } else {
    if (lv == kAdministrator)
      Config()->put_AdministratorPassword(l.field[0]);
    else
      Config()->put_StandardPassword(l.field[0]);
  }
  // Flips l.editing, so the tests of it further down see the new mode.
  SetPasswordEditMode(lv);
  SwapModifyCaption(lv);

  // Read after the put above, so a password just applied already counts.
  const bool administratorSet = !Config()->AdministratorPassword().empty();
  const bool standardSet = !Config()->StandardPassword().empty();
  if (!l.editing) {
    // Applied: the typed texts go, the level shows what is stored now.
    l.field[0] = MaskFor(lv == kAdministrator ? administratorSet : standardSet);
    l.field[1].clear();
  }
  // With either password missing, control goes off in the box and in the settings; with both
  // present the box becomes available but is not ticked.
  if (!administratorSet || !standardSet) {
    chkApplyPassword.Enabled = false;
    chkApplyPassword.SetValue(norrik::forms::vbUnchecked);
    Config()->put_ApplyPasswordControl(false);
  } else {
    chkApplyPassword.Enabled = true;
  }
  Changed();
  if (l.editing && m_view) m_view->FocusPassword(lv);
}

void CPasswordDialog::pbPWCancel_Click(int lv) {
  Level& l = level[lv];
  // This helper and the next one toggle, so they must run once per change of mode. Cancel is
  // enabled during editing alone, which keeps them in step.
  SetPasswordEditMode(lv);
  SwapModifyCaption(lv);
  l.pbPWModify.Enabled = true;
  l.field[0] = l.saved;
  l.field[1].clear();
  Changed();
}

void CPasswordDialog::txtPW_Change(int lv, int index, const std::u16string& text) {
  Level& l = level[lv];
  l.field[index] = text;
  // Apply is offered when password and confirmation are equal, and withdrawn by the next keystroke
  // that makes them differ.
  if (l.editing) l.pbPWModify.Enabled = l.field[0] == l.field[1];
  Changed();
}

void CPasswordDialog::txtPW_Click(int lv, int index) {
  Level& l = level[lv];
  if (!l.editing) return;  // a disabled field takes no click
  std::u16string text = m_shell.GetValueFromAlpha(*Config(), l.field[index], 0, 0, u"*", u"", false);
  // An unchanged answer is not passed on, so it does not alter the Modify button.
  if (text != l.field[index]) txtPW_Change(lv, index, text);
}

void CPasswordDialog::SetPasswordEditMode(int lv) {
  Level& l = level[lv];
  l.editing = !l.editing;
  l.pbPWCancel.Enabled = l.editing;
}

void CPasswordDialog::SwapModifyCaption(int lv) {
  Level& l = level[lv];
  std::swap(l.pbPWModify.Caption, l.modifyTag);
}

void CPasswordDialog::pbHelp_Click() {
  ShowHtmlHelp(m_shell.Host(), m_shell.g_sHelpFile,
               SSTab1.Tab() == 0 ? kHelpContextPasswords : kHelpContextAccessLevels, 1);
}

void CPasswordDialog::pbClose_Click() {
  ShowHtmlHelp(m_shell.Host(), m_shell.g_sHelpFile, 0, 2);
  Unload();
}

void CPasswordDialog::Form_KeyDown(int keyCode, int shift) {
  // Shift, Ctrl or Alt held down keeps F1 from opening the help.
  if (keyCode == vbKeyF1 && (shift & (vbShiftMask | vbCtrlMask | vbAltMask)) == 0) {
    if (!m_shell.g_sHelpFile.empty())
      ShowHtmlHelp(m_shell.Host(), m_shell.g_sHelpFile, kHelpContextF1, 1);
  } else if (keyCode == vbKeyEscape) {
    Unload();
  }
}

void CPasswordDialog::Unload() {
  unloaded = true;
  if (m_view) m_view->Unload();
}

void CPasswordDialog::Changed() {
  if (m_view) m_view->StateChanged();
}
