// Running a program to its end in tests and benchmarks.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/process.h"
#include "platform/win32/sync.h"

namespace norrik::testing {

// Waits at most `timeoutMs` for a started program to end and closes its handle; its exit code,
// or -1 when it had not ended in time (it is then killed).
inline int FinishProgram(HANDLE process, DWORD timeoutMs) {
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
  HANDLE process = StartProgram(program, arguments);
  return process ? FinishProgram(process, timeoutMs) : -1;
}

// Starts `program` as StartProgram does, with its standard output and error going to
// `outputFile` (created or emptied): the program inherits them for the time of the start.
inline HANDLE StartProgramWithOutput(const std::string& program, const std::vector<std::string>& arguments,
                                     const std::string& outputFile, DWORD* processId = nullptr) {
  int fd = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::fflush(stdout);
  std::fflush(stderr);
  int savedOut = ::dup(1), savedErr = ::dup(2);
  ::dup2(fd, 1);
  ::dup2(fd, 2);
  HANDLE process = StartProgram(program, arguments, processId);
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedOut);
  ::close(savedErr);
  ::close(fd);
  return process;
}

// The whole content of a file ("" when it cannot be read).
inline std::string ReadWholeFile(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

// RunProgram, with what the program printed (output and error together) in *output.
inline int RunProgramWithOutput(const std::string& program, const std::vector<std::string>& arguments,
                                std::string* output, DWORD timeoutMs = 30000) {
  char file[] = "/tmp/norrik-program-output-XXXXXX";
  int fd = ::mkstemp(file);
  if (fd < 0) return -1;
  ::close(fd);
  HANDLE process = StartProgramWithOutput(program, arguments, file);
  int code = process ? FinishProgram(process, timeoutMs) : -1;
  if (output) *output = ReadWholeFile(file);
  ::unlink(file);
  return code;
}

}  // namespace norrik::testing
