/*
 * Holds the state and the answer of the exit dialog and leaves the drawing to a view. A click on
 * an option stores its index in CloseChoice through the handler wired in the constructor. OK,
 * Cancel, the close box and Dismiss set CancelClose before they hide the view, so the answer is
 * complete when the caller reads it. PrepareExitDialog has to follow Form_Load, which selects
 * option 0 again.
 */
#include "shell/startup/frm_exit.h"

#include "shell/startup/mod_main.h"
#include "shell/startup/window_procedures.h"

CExitDialog::CExitDialog(CShell& shell)
    : optQuit({u"Logout and return to Startup screen", u"Exit Wrenchbay 6 and return to Windows 2000",
               u"Turn off the Norrik-Q7"}),
      m_shell(shell) {
  optQuit.Click = [this](LONG index) { optQuit_Click(index); };
  IvTranslator1.OnRetranslate([this] { Changed(); });
}

void CExitDialog::Form_Load() {
  IvTranslator1.Dict().Load(m_shell.DictionaryPath);
  IvTranslator1.SetLanguage(m_shell.CurrentLanguage);
  // CloseChoice is cleared after this, so it starts at 0 whether or not Select raises Click.
  optQuit.Select(0);
  CancelClose = false;
  CloseChoice = 0;
  Changed();
}

void CExitDialog::cmdQuit_Click(int index) {
  CancelClose = index == 1;
  if (m_bHelpOpened) ShowHtmlHelp(m_shell.Host(), m_shell.g_sHelpFile, 0, 2);
  m_bHelpOpened = false;
  Hide();
}

void CExitDialog::Form_QueryUnload() {
  CancelClose = true;
  Hide();
}

void CExitDialog::Form_KeyDown(int keyCode, int shift) {
  if (keyCode == vbKeyF1 && (shift & (vbShiftMask | vbCtrlMask | vbAltMask)) == 0) ShowHelp();
}

void CExitDialog::pbHelp_Click() { ShowHelp(); }

void CExitDialog::ShowHelp() {
  if (m_shell.g_sHelpFile.empty()) return;
  if (ShowHtmlHelp(m_shell.Host(), m_shell.g_sHelpFile, kHelpContext, 1) != 0) m_bHelpOpened = true;
}

void CExitDialog::Dismiss() {
  m_bDismissed = true;
  CancelClose = true;
  Hide();
}

void CExitDialog::Hide() {
  if (m_view) m_view->Hide();
}

void CExitDialog::Changed() {
  if (m_view) m_view->StateChanged();
}

void PrepareExitDialog(CExitDialog& dialog, Hullplan::IShellConfig& config) {
  // The return skips the user level, so with password control off even a guest keeps option 1.
  if (!config.ApplyPasswordControl()) {
    dialog.optQuit.SetEnabled(0, false);
    dialog.optQuit.Select(1);
    return;
  }
  switch (config.UserLevel()) {
    case Hullplan::kUserLevelGuest:
      dialog.optQuit.SetEnabled(1, false);
      break;
    case Hullplan::kUserLevelStandard:
      if (!config.StandardMayExitToDesktop()) dialog.optQuit.SetEnabled(1, false);
      break;
    default:
      dialog.optQuit.SetEnabled(0, true);
      break;
  }
}
