// The window procedures the shell's forms share: the title bar by window style, and the HTML
// help call.
#pragma once

#include <string>

#include "platform/win32/wintypes.h"

class IShellHost;

inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;

// What ShowTitleBar works on: a form's caption, its tag, its own settings and its window style.
struct FormFrame {
  std::u16string Caption;
  std::u16string Tag;
  bool ControlBox = true;
  bool MaxButton = true;
  bool MinButton = true;
  DWORD Style = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
};

// Hiding keeps the caption in the tag and removes the caption, system menu, sizing frame and
// both box styles; showing puts the caption back from the tag and adds back what the form's
// settings allow (the caption style only for a caption that is not empty).
void ShowTitleBar(FormFrame& form, bool show);

// HTML Help commands the shell uses.
inline constexpr LONG HH_HELP_CONTEXT = 0x000F;
inline constexpr LONG HH_DISPLAY_TOPIC = 0x0000;
inline constexpr LONG HH_CLOSE_ALL = 0x0012;

// The page of context `context` in the help of `helpFile` ("dir\base.chm": "dir\base\N.html"),
// else in the English variant of a localised help file ("base_1036.chm" gives "base_1033"), as
// the help path itself falls back to English; empty when neither exists.
std::u16string HelpTopicPage(const std::u16string& helpFile, LONG context);

// One help call: HH_HELP_CONTEXT (and the exit dialog's command 1) shows the page of context
// `data` of `helpFile` (HelpTopicPage); 2 and HH_CLOSE_ALL close the help window. Nonzero when
// done; a topic without a page is told to the user (IShellHost::ShowHelpMissing) and gives 0;
// other failures (an unknown command) give 0 and are otherwise ignored.
LONG ShowHtmlHelp(IShellHost& host, const std::u16string& helpFile, LONG data, LONG command);
