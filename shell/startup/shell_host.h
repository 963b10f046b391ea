// What the window system gives the shell's procedures: windows, the pointer, the pump, dialogs,
// the task bar and the end of the program. The Qt application implements it; tests record it.
#pragma once

#include <string>

#include "platform/win32/wintypes.h"

class IMainWindow;
class CSplash;
class CExitDialog;
class CSleepWindow;
class CPasswordDialog;

// A request for the on-screen keyboard.
struct KeyboardRequest {
  LONG layout = 0;
  std::u16string text;
  LONG optionA = 0;
  SHORT optionB = 0;
  std::u16string mask;
  std::u16string title;  // empty: the keyboard's own
};

class IShellHost {
 public:
  virtual ~IShellHost() = default;
  // The hourglass over the whole screen (true) or the normal pointer.
  virtual void SetScreenBusy(bool busy) = 0;
  // Lets pending window messages and model events run.
  virtual void DoEvents() = 0;
  virtual void Beep() = 0;
  virtual void SetTaskBarVisible(bool visible) = 0;
  // A modal message box with the exclamation icon, captioned with the program's title.
  virtual void ShowExclamation(const std::u16string& text) = 0;
  // The same with the information icon: for news that something went well.
  virtual void ShowInformation(const std::u16string& text) = 0;
  // The error dialog frmErrorTrap, modal; returns when the user pressed "Exit".
  virtual void ShowErrorTrap(const std::u16string& description, const std::u16string& source) = 0;
  virtual void ShowHideWindows() = 0;
  virtual void UnloadHideWindows() = 0;
  // A new start-up screen, loaded and hidden, its view made.
  virtual CSplash& LoadSplash() = 0;
  // Unloads the start-up screen (CSplash::Form_Unload); the presenter itself goes once control
  // is back in the event loop, for the handler that asks is still running.
  virtual void UnloadSplash() = 0;
  // The main window, or null when it is not loaded.
  virtual IMainWindow* MainWindow() = 0;
  // The main window, loaded (hidden) when it is not.
  virtual IMainWindow& LoadMainWindow() = 0;
  virtual void UnloadMainWindow() = 0;
  // Shows the on-screen keyboard modally; the text it holds when closed.
  virtual std::u16string OnScreenKeyboard(const KeyboardRequest& request) = 0;
  // Shows the help page (a platform path to a local HTML file) in the help window.
  virtual void ShowHelpPage(const std::u16string& page) = 0;
  // Tells the user that the help asked for has no page ("No help is available for this topic."):
  // over the dialog that asked, else in the main window's status bar.
  virtual void ShowHelpMissing() = 0;
  virtual void CloseHelp() = 0;
  // Ends the program with `status` at once: no further window handler runs.
  [[noreturn]] virtual void EndProgram(int status) = 0;

  // ---- the exit dialog, idle mode and the password dialog ----
  // Shows the exit dialog modally over the main window; returns once it is hidden (by its own
  // buttons or close box, or by CloseDialogs).
  virtual void ShowExitDialog(CExitDialog& dialog) = 0;
  // Shows the password dialog modally, owned by the main window; returns once it is unloaded.
  virtual void ShowPasswordDialog(CPasswordDialog& dialog) = 0;
  // Hides the dialogs the main window has open (exit, password, an on-screen keyboard over
  // them, and the like), telling each one it was dismissed, so that their shows return.
  virtual void CloseDialogs() = 0;
  // Closes the error dialog when it is open, so that the fatal road goes on to its end.
  virtual void DismissErrorTrap() = 0;
  // A new idle window, loaded and hidden, its view made.
  virtual CSleepWindow& LoadSleepWindow() = 0;
  // Unloads the idle window; the presenter itself goes once its handlers have returned.
  virtual void UnloadSleepWindow() = 0;

  // ---- the temperature warning ----
  // A new frmTempWarning, modeless over the main window; every call opens one more.
  virtual void ShowTemperatureWarning() {}
};
