#include "shell/startup/window_procedures.h"

#include "platform/forms/controls.h"
#include "platform/win32/paths.h"
#include "shell/startup/mod_main.h"

void ShowTitleBar(FormFrame& form, bool show) {
  if (show) {
    form.Caption = form.Tag;
    if (form.ControlBox) form.Style |= WS_SYSMENU;
    if (form.MaxButton) form.Style |= WS_MAXIMIZEBOX;
    if (form.MinButton) form.Style |= WS_MINIMIZEBOX;
    if (!form.Caption.empty()) form.Style |= WS_CAPTION;
  } else {
    form.Tag = form.Caption;
    form.Caption.clear();
    form.Style &= ~(WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
  }
}

LONG ShowHtmlHelp(IShellHost& host, const std::u16string& helpFile, LONG data, LONG command) {
  LONG result = 0;
  CShell::SkipOnError([&] {
    if (command == HH_HELP_CONTEXT || command == 1) {
      const std::u16string page = norrik::forms::HelpPage(helpFile, data);
      if (!norrik::FileCanBeOpenedForReading(page)) return;
      host.ShowHelpPage(page);
      result = 1;
    } else if (command == 2 || command == HH_CLOSE_ALL) {
      host.CloseHelp();
      result = 1;
    }
  });
  return result;
}
