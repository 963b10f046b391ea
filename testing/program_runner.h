// Running the build's programs to their end from tests and benchmarks, through the platform's
// own StartProgram.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/sync.h"

namespace norrik::testing {

// The absolute path of the build's program or library `name` ("norrik-call",
// "libscalewright.so"): in the folder named by $NORRIK_BIN (CTest sets it for every test), else in
// the folder of the running program. The one place tests and benchmarks find the build's output.
std::string BinPath(std::string_view name);

// The test kit's own helper program (see helper_program.cpp for its modes).
std::string HelperPath();

// Waits at most `timeoutMs` for `process` to end (killing it when it has not) and closes the
// handle. The exit code (128 + the signal for a program a signal ended), or -1 for a program
// that had to be killed or for a null handle.
int WaitForProgram(HANDLE process, DWORD timeoutMs);

// Runs `program` (an absolute path) with `arguments` and returns its exit code as
// WaitForProgram gives it; -1 when it cannot be started or has not ended within `timeoutMs`
// (it is then killed). The program shares the test's standard streams.
int RunProgram(const std::string& program, const std::vector<std::string>& arguments, DWORD timeoutMs = 120000);

// What a program run by RunProgramCapturing left behind.
struct ProgramRun {
  int exitCode = -1;  // as RunProgram returns it
  std::string out;    // everything it wrote to its standard output
  std::string err;    // everything it wrote to its standard error
};

// As RunProgram, with standard input from /dev/null and both output streams captured into the
// result. The streams go to unnamed temporary files, so a program that leaves a descendant
// holding them never delays the return. For the moment of the start the test's own descriptors
// 0, 1 and 2 are replaced: what another thread of the test writes to them in that moment lands
// in the program's capture.
ProgramRun RunProgramCapturing(const std::string& program, const std::vector<std::string>& arguments,
                               DWORD timeoutMs = 120000);

// As RunProgram, with what the program writes to its standard output in *output (cleared
// first); its standard input and error are the test's. The same caveat about the moment of the
// start holds as for RunProgramCapturing.
int RunProgramForOutput(const std::string& program, const std::vector<std::string>& arguments,
                        std::string* output, DWORD timeoutMs = 120000);

// The default bounds of these waits only catch a hang: a loaded machine can take tens of seconds
// for what takes milliseconds alone. A test that looks for something not to happen gives its own.

// Waits at most `timeoutMs` for a file (or folder) at `path` to exist; whether it does.
bool WaitForFile(const std::string& path, int timeoutMs = 60000);
// Waits, looking every `periodMs`, at most `timeoutMs` for `done` to hold; whether it does. A
// shorter period is for a test that must act on a state that lasts only moments.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 60000, int periodMs = 5);

}  // namespace norrik::testing
