/*
 * Starts programs, waits for them within a bound and collects their output. The run functions
 * start a process and hand its handle to WaitForProgram, which closes it. The capturing ones first
 * go through StartWithStreams, which puts temporary files in place of the test's own descriptors
 * while the program starts and so inherits them. The files are read back only after the wait, when
 * the program has ended or been killed.
 */
#include "testing/program_runner.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/win32/process.h"

namespace norrik::testing {

namespace {

// An unnamed temporary file, open for reading and writing; -1 when none can be made.
int AnonymousFile() {
  std::string pattern = (std::filesystem::temp_directory_path() / "norrik-output-XXXXXX").string();
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  // The name goes at once; the file itself lives until its last descriptor is closed, so nothing
  // is left to clean up.
  if (fd >= 0) unlink(pattern.c_str());
  return fd;
}

std::string ReadAll(int fd) {
  std::string text;
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t n = 0;
  // The program wrote through a duplicate of this descriptor, which shares its file offset, so
  // reading would otherwise begin where the output ended.
  lseek(fd, 0, SEEK_SET);
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// Starts the program with each of the test's standard descriptors named in `replacements`
// (index 0, 1, 2; -1 keeps the test's own) replaced for the moment of the start.
HANDLE StartWithStreams(const std::string& program, const std::vector<std::string>& arguments,
                        const int (&replacements)[3]) {
  // Text still buffered here could otherwise be flushed during the swap and land in the program's
  // capture.
  fflush(stdout);
  fflush(stderr);
  int saved[3] = {-1, -1, -1};
  bool ready = true;
  for (int fd = 0; fd < 3; ++fd) {
    if (replacements[fd] < 0) continue;
    // The copy is numbered 3 or higher so that it never takes a standard slot, and is
    // close-on-exec so that the program does not inherit it.
    saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (saved[fd] < 0 || dup2(replacements[fd], fd) < 0) ready = false;
  }
  HANDLE process = ready ? StartProgram(program, arguments) : nullptr;
  // Runs after a failed swap or start too, so the test gets back each descriptor that was saved.
  for (int fd = 0; fd < 3; ++fd) {
    if (saved[fd] < 0) continue;
    dup2(saved[fd], fd);
    close(saved[fd]);
  }
  return process;
}

}  // namespace

std::string BinPath(std::string_view name) {
  std::string folder;
  if (const char* bin = getenv("NORRIK_BIN"); bin && bin[0]) {
    folder = bin;
  } else {
    std::error_code ec;
    folder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
  }
  return folder + "/" + std::string(name);
}

std::string HelperPath() { return BinPath("norrik-test-helper"); }

int WaitForProgram(HANDLE process, DWORD timeoutMs) {
  if (!process) return -1;
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process, &code);
  } else {
    TerminateProcess(process, 1);
    // Waits again for the kill to take effect; code keeps its -1, whatever the killed process
    // reports.
    WaitForSingleObject(process, timeoutMs);
  }
  CloseHandle(process);
  return static_cast<int>(code);
}

int RunProgram(const std::string& program, const std::vector<std::string>& arguments, DWORD timeoutMs) {
  return WaitForProgram(StartProgram(program, arguments), timeoutMs);
}

ProgramRun RunProgramCapturing(const std::string& program, const std::vector<std::string>& arguments,
                               DWORD timeoutMs) {
  ProgramRun run;
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = AnonymousFile();
  const int err = AnonymousFile();
  if (input >= 0 && out >= 0 && err >= 0) {
    run.exitCode = WaitForProgram(StartWithStreams(program, arguments, {input, out, err}), timeoutMs);
    run.out = ReadAll(out);
    run.err = ReadAll(err);
  }
  for (int fd : {input, out, err})
    if (fd >= 0) close(fd);
  return run;
}

int RunProgramForOutput(const std::string& program, const std::vector<std::string>& arguments,
                        std::string* output, DWORD timeoutMs) {
  output->clear();
  const int out = AnonymousFile();
  if (out < 0) return -1;
  const int code = WaitForProgram(StartWithStreams(program, arguments, {-1, out, -1}), timeoutMs);
  *output = ReadAll(out);
  close(out);
  return code;
}

bool WaitForFile(const std::string& path, int timeoutMs) {
  struct stat st;
  return WaitUntil([&] { return stat(path.c_str(), &st) == 0; }, timeoutMs);
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs, int periodMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    // One last look, as the condition may have come true since the loop tested it; with a timeout
    // of 0 it is still checked.
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
  }
  return true;
}

}  // namespace norrik::testing
