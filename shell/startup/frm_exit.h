// The exit dialog frmExit: how the user wants to leave the shell. The main window loads it,
// prepares its options (PrepareExitDialog), shows it modally and reads CancelClose and
// CloseChoice once the show returns.
#pragma once

#include <string>

#include "platform/forms/controls.h"
#include "platform/forms/dictionary.h"
#include "platform/hullplan/hullplan.h"

class CShell;

// What the presenter asks of its view.
class IExitDialogView {
 public:
  virtual ~IExitDialogView() = default;
  virtual void StateChanged() = 0;
  // Hides the dialog: its modal show returns; it stays loaded for the caller.
  virtual void Hide() = 0;
};

class CExitDialog {
 public:
  // The help context of the dialog.
  static constexpr LONG kHelpContext = 10002030;

  explicit CExitDialog(CShell& shell);
  CExitDialog(const CExitDialog&) = delete;
  CExitDialog& operator=(const CExitDialog&) = delete;

  void SetView(IExitDialogView* view) { m_view = view; }

  // ---- state the view draws ----
  norrik::forms::OptionGroup optQuit;  // 0 logout, 1 exit to the desktop, 2 turn off
  norrik::forms::Translator IvTranslator1;
  // The answer: the chosen option (0 when loaded) and whether the user left by Cancel or the
  // close box.
  LONG CloseChoice = 0;
  bool CancelClose = false;
  // True once the main window's own closing (sleep, session end) hid the dialog: its answer
  // is void and the caller must do nothing more.
  bool Dismissed() const { return m_bDismissed; }

  // ---- members and handlers ----
  // Translates the form with the shell's dictionary and language; selects option 0.
  void Form_Load();
  void optQuit_Click(LONG index) { CloseChoice = index; }
  // OK (0) or Cancel (1): closes a help window this dialog opened and hides the dialog.
  void cmdQuit_Click(int index);
  // The close box or the system menu: Cancel. The window is hidden rather than unloaded.
  void Form_QueryUnload();
  // A key seen by the form first: F1 without Shift, Ctrl or Alt opens the dialog's help page.
  void Form_KeyDown(int keyCode, int shift);
  void pbHelp_Click();
  // The main window closes the dialog on its own account.
  void Dismiss();

 private:
  void ShowHelp();
  void Hide();
  void Changed();

  CShell& m_shell;
  IExitDialogView* m_view = nullptr;
  bool m_bHelpOpened = false;
  bool m_bDismissed = false;
};

// The options the main window allows: with password control off no logout and exit to the
// desktop selected; with it on, no exit to the desktop for a guest, nor for a standard user
// unless the settings let standard users exit to the desktop.
void PrepareExitDialog(CExitDialog& dialog, Hullplan::IShellConfig& config);

// Virtual key codes and shift bits the shell's forms look at.
inline constexpr int vbKeyF1 = 0x70;
inline constexpr int vbKeyEscape = 0x1B;
inline constexpr int vbShiftMask = 1;
inline constexpr int vbCtrlMask = 2;
inline constexpr int vbAltMask = 4;
