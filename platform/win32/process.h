// Starting programs and following them: an argument vector, never a shell.
//
// A process handle (from StartProgram) is signalled when the program has ended; its exit code
// is then what the program returned, or 128 + the signal number for a program a signal killed
// (the code given to TerminateProcess for one ended that way). A handle closed before its
// program ended leaves the program running; the layer collects it once it ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/sync.h"
#include "platform/win32/threads.h"

extern "C" {

// STILL_ACTIVE while the program runs.
NORRIK_API BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
// Kills the program at once. FALSE with ERROR_ACCESS_DENIED when it has already ended.
NORRIK_API BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);

}  // extern "C"

namespace norrik {

struct FileError;  // platform_file.h

// Starts `program`, an absolute Linux path, with argv[0] = program and `arguments` after it,
// each passed exactly as given (spaces and quotes included). No shell runs and no search path
// is used. The program inherits the environment, the current folder and the standard streams.
// Returns a process handle and writes the process id to *processId when given; null on failure
// with the last error: ERROR_INVALID_PARAMETER for a path that is not absolute,
// ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, or another file error.
NORRIK_API HANDLE StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                               DWORD* processId = nullptr);

// How far StartDetachedProgram sets a program apart from its caller's session.
enum class Detachment {
  // A session of its own: no controlling terminal at all. The kernel also schedules each
  // session as a group of its own, which costs every hand-over between the program and its
  // caller a trip through both groups.
  kOwnSession,
  // A process group of its own in the caller's session: out of reach of the terminal's signals
  // and job control (it is never the foreground group), and scheduled beside its caller. For
  // servers whose clients call them back and forth.
  kOwnProcessGroup,
};

// Starts `program`, an absolute Linux path, with argv[0] = program and `arguments` after it, as
// StartProgram does, but detached from the caller: in a session (or a process group, as
// `detachment` says) of its own, with standard input from /dev/null and standard output and
// error appended to `logPath` (created 0600), holding no other descriptor of the caller, with no
// signal blocked and the termination signals at their defaults, and adopted at once by the
// system, so the caller neither follows its life nor leaves a zombie behind. Returns TRUE once
// the program runs (writing its process id to *processId when given); FALSE with the last error
// otherwise: ERROR_INVALID_PARAMETER for a path that is not absolute, ERROR_FILE_NOT_FOUND,
// ERROR_ACCESS_DENIED, or another file error (of the program or of the log). When `logError` is
// given, a log that cannot be opened (a link, a named pipe or a folder at its name, a missing
// folder, ...) does not stop the start: the program's output then goes to /dev/null and
// *logError says which file and why (it stays empty when the log was opened).
NORRIK_API BOOL StartDetachedProgram(const std::string& program, const std::vector<std::string>& arguments,
                                     const std::string& logPath, DWORD* processId = nullptr,
                                     Detachment detachment = Detachment::kOwnSession,
                                     FileError* logError = nullptr);

// The absolute path of a program of the platform, named by its file name alone ("Loomtrace",
// "Taskdial.exe"): in the folder named by $NORRIK_BIN when that is an absolute path, else in the
// folder of the running program. A name ending in ".exe" that is not there is looked for without
// that ending. Empty for a name that is empty, ".", ".." or holds a separator.
NORRIK_API std::string PlatformProgramPath(std::string_view name);

// Splits a Windows command line into its arguments by the platform's rules: blanks separate;
// double quotes group and are dropped; 2n backslashes before a quote give n backslashes and the
// quote groups, 2n+1 give n backslashes and a literal quote; other backslashes are literal;
// "" inside quotes gives one literal quote. The first argument (the program) ends at the next
// quote when it starts with one, else at the first blank, and takes backslashes literally.
NORRIK_API std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine);

}  // namespace norrik
