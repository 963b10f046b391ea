// Running a program to its end in tests and benchmarks.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/win32/process.h"
#include "platform/win32/sync.h"

namespace norrik::testing {

// Waits at most `timeoutMs` for `process` to end (killing it when it has not) and closes the
// handle. The exit code, or -1 for a program that had to be killed or for no process.
inline int WaitForProgram(HANDLE process, DWORD timeoutMs) {
  if (!process) return -1;
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process, &code);
  } else {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, timeoutMs);
  }
  CloseHandle(process);
  return static_cast<int>(code);
}

// Runs `program` (an absolute path) with `arguments` and returns its exit code; -1 when it
// cannot be started or has not ended within `timeoutMs` (it is then killed).
inline int RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      DWORD timeoutMs = 30000) {
  return WaitForProgram(StartProgram(program, arguments), timeoutMs);
}

// As RunProgram, with what the program writes to its standard output (and, with
// `includeErrors`, its standard error too) in *output. The program inherits a temporary file as
// those streams: the test's own output is untouched, as long as no other thread of the test
// writes to it meanwhile.
inline int RunProgramForOutput(const std::string& program, const std::vector<std::string>& arguments,
                               std::string* output, DWORD timeoutMs = 30000, bool includeErrors = false) {
  output->clear();
  char path[] = "/tmp/norrik-output-XXXXXX";
  const int file = mkstemp(path);
  if (file < 0) return -1;
  unlink(path);
  fflush(stdout);
  fflush(stderr);
  const int saved = dup(STDOUT_FILENO);
  const int savedErrors = includeErrors ? dup(STDERR_FILENO) : -1;
  HANDLE process = nullptr;
  if (saved >= 0 && dup2(file, STDOUT_FILENO) >= 0 &&
      (!includeErrors || (savedErrors >= 0 && dup2(file, STDERR_FILENO) >= 0))) {
    process = StartProgram(program, arguments);
  }
  if (saved >= 0) {
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }
  if (savedErrors >= 0) {
    dup2(savedErrors, STDERR_FILENO);
    close(savedErrors);
  }
  const int code = WaitForProgram(process, timeoutMs);
  char buffer[4096];
  ssize_t n = 0;
  lseek(file, 0, SEEK_SET);
  while ((n = read(file, buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<std::size_t>(n));
  close(file);
  return code;
}

}  // namespace norrik::testing
