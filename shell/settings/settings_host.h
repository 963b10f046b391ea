// What the settings dialogs need of the program beyond the shell's host: the platform's classes,
// the modal showing of a dialog and of the factory reset's confirmation, and the help viewer.
// The Qt program implements it; tests record it.
#pragma once

#include <string>

#include "platform/hullplan/hullplan.h"

class CSettingsDialog;

class ISettingsHost {
 public:
  virtual ~ISettingsHost() = default;
  virtual Hullplan::IPlatformClasses& Classes() = 0;
  // Makes the dialog's view, gives the view's tree control to the dialog
  // (CSettingsDialog::SetTree) and loads the dialog (Form_Load). A failure of the load ends the
  // program through the dialog's own handler.
  virtual void LoadSettingsDialog(CSettingsDialog& dialog) = 0;
  // Shows the loaded dialog modally over the main window; returns once it is hidden.
  virtual void ShowSettingsDialog(CSettingsDialog& dialog) = 0;
  // Hides and destroys the dialog's view, if one is still made. The opener calls it before the
  // dialog goes, whether the dialog was shown or its filling failed: a view left behind would
  // go on running its clock over a dialog that is gone.
  virtual void UnloadSettingsDialog() {}
  // Shows frmConfirmRestart modally over `owner`; its Restart answer.
  virtual bool ConfirmRestart(CSettingsDialog& owner) = 0;
  // Opens the help file at a context id.
  virtual void ShowHelp(const std::u16string& helpFile, LONG contextId) = 0;
  // Hides an open settings dialog (and its confirmation), ending its modal showing: the
  // session is ending or the system is about to sleep.
  virtual void CloseSettingsDialog() {}
};
