// The main window's answers to the shell model's events that need no window of their own: the
// notice program started when the model refuses a close, the usage mode's status text, and the
// way out before the system sleeps.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/hullplan/launcher.h"

// The notice program's argument for a refused close: "/q" for action 2, "/s" for 1 and 3,
// nothing for any other action.
std::optional<std::u16string> CloseActionArgument(LONG closeAction);

// Starts "Noticecast.exe" from `noticeFolder` (a "\" added when it has none) through a launcher
// named "Noticecast", with the action's argument, logged at level 3 as "Message type : /q 2".
// A failure is logged at level 1 and goes no further.
void ShowCloseDeniedNotice(LONG closeAction, const std::u16string& noticeFolder,
                           const std::function<std::shared_ptr<Hullplan::ILauncher>(const std::u16string&,
                                                                                   const std::u16string&)>& createLauncher);

// The status bar's usage-mode text for `mode` (untranslated); nullopt for a mode it does not
// know, which leaves the text as it was.
std::optional<std::u16string> UsageModeText(LONG mode);

// The exit choice before a system sleep: 4 (idle mode) when "\hiberfil.sys" exists on the drive
// of the Windows folder, else 3 (close through the model).
LONG SleepExitChoice();
