/*
 * Changes a form's title bar and finds and shows help pages. A help request tries the page in the
 * given help file, then in its English counterpart, and reports a missing topic through the host
 * when neither file can be read. The host does all the showing and closing, so the code here only
 * chooses what to ask for.
 */
#include "shell/startup/window_procedures.h"

#include "platform/forms/controls.h"
#include "platform/win32/paths.h"
#include "shell/startup/mod_main.h"

// The caption is parked in Tag while hidden. Hiding twice in a row would overwrite Tag with the
// empty caption and lose the title, so each hide needs a show before the next.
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

namespace {

// "dir\base_LLLL.ext" with 1033 in place of the four or more digits; the text itself when the
// file is not localised that way.
std::u16string EnglishVariant(const std::u16string& helpFile) {
  const std::size_t sep = helpFile.find_last_of(u"\\/");
  const std::size_t start = sep == std::u16string::npos ? 0 : sep + 1;
  std::size_t dot = helpFile.rfind(u'.');
  // A dot before the last separator belongs to a folder name and does not count as the start of an
  // extension.
  if (dot == std::u16string::npos || dot < start) dot = helpFile.size();
  std::size_t digits = dot;
  while (digits > start && helpFile[digits - 1] >= u'0' && helpFile[digits - 1] <= u'9') --digits;
  // For "W_1036.chm" the scan stops behind the underscore with four digits, giving "W_1033.chm";
  // "W_12.chm" has two and comes back unchanged.
  if (dot - digits < 4 || digits == start || helpFile[digits - 1] != u'_') return helpFile;
  return helpFile.substr(0, digits) + u"1033" + helpFile.substr(dot);
}

}  // namespace

std::u16string HelpTopicPage(const std::u16string& helpFile, LONG context) {
  if (helpFile.empty()) return {};
  for (const std::u16string& file : {helpFile, EnglishVariant(helpFile)}) {
    const std::u16string page = norrik::forms::HelpPage(file, context);
    if (norrik::FileCanBeOpenedForReading(page)) return page;
  }
  return {};
}

LONG ShowHtmlHelp(IShellHost& host, const std::u16string& helpFile, LONG data, LONG command) {
  LONG result = 0;
  CShell::SkipOnError([&] {
    if (command == HH_HELP_CONTEXT || command == 1) {
      const std::u16string page = HelpTopicPage(helpFile, data);
      // Never a blank help window: a topic without a page says so.
      if (page.empty()) {
        host.ShowHelpMissing();
        return;
      }
      host.ShowHelpPage(page);
      result = 1;
    } else if (command == 2 || command == HH_CLOSE_ALL) {
      host.CloseHelp();
      result = 1;
    }
  });
  return result;
}
