/*
 * Maps numbers from the shell model to texts and codes, and starts the notice program with an
 * argument taken from the first of those mappings. None of the functions keeps state between
 * calls. An unknown number gives nullopt, not a default text, so a caller has to test the result
 * before using it.
 */
#include "shell/mainwindow/model_events.h"

#include "platform/forms/untrapped_error.h"
#include "platform/win32/paths.h"
#include "platform/win32/text.h"
#include "shell/startup/log_message.h"

std::optional<std::u16string> CloseActionArgument(LONG closeAction) {
  switch (closeAction) {
    case 2: return u"/q";
    case 1:
    case 3: return u"/s";
    default: return std::nullopt;
  }
}

void ShowCloseDeniedNotice(LONG closeAction, const std::u16string& noticeFolder,
                           const std::function<std::shared_ptr<Hullplan::ILauncher>(const std::u16string&,
                                                                                   const std::u16string&)>& createLauncher) {
  try {
    std::u16string folder = noticeFolder;
    // Either slash counts as the ending. An empty folder becomes "\", which makes the path
    // "\Noticecast.exe", at the root of the current drive.
    if (folder.empty() || (folder.back() != u'\\' && folder.back() != u'/')) folder += u'\\';
    const std::shared_ptr<Hullplan::ILauncher> launcher = createLauncher(u"Noticecast", folder + u"Noticecast.exe");
    const std::shared_ptr<Hullplan::ILauncherArgs> args = launcher->Args();
    // An action without an argument, such as 0, still starts the program; only the argument and
    // the log line are left out.
    if (const std::optional<std::u16string> argument = CloseActionArgument(closeAction)) {
      args->Add(*argument);
      LogMessage(kLogInformation, 0,
                 u"Message type : " + *argument + u" " + norrik::Utf8ToUtf16(std::to_string(closeAction)));
    }
    launcher->StartWithArgs(*args);
  } catch (...) {
    const norrik::forms::UntrappedError e = norrik::forms::DescribeCurrentException();
    LogMessage(kLogError, e.hr, e.description + u" in ShowCloseDeniedNotice");
  }
}

std::optional<std::u16string> UsageModeText(LONG mode) {
  switch (mode) {
    case 0: return u"Local";
    case 1: return u"Remote";
    case 2: return u"Remote [Locked]";
    case 3: return u"Local [Locked]";
    default: return std::nullopt;
  }
}

LONG SleepExitChoice() {
  char16_t windows[260] = {};
  const UINT length = GetWindowsDirectoryW(reinterpret_cast<LPWSTR>(windows), 260);
  // GetWindowsDirectoryW returns 0 on failure and the needed size when the buffer is too small, so
  // both ends are tested before the first two characters are used: "D:\Windows" gives "D:".
  std::u16string drive = length >= 2 && length < 260 ? std::u16string(windows, 2) : std::u16string(u"C:");
  return norrik::FileCanBeOpenedForReading(drive + u"\\hiberfil.sys") ? 4 : 3;
}
