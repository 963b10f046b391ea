// Finding and ending the processes that run for a platform root, for tests that start them and
// must leave none behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace norrik::testing {

// Whether process `pid` still runs. One that has ended but was not reaped yet (a zombie: a
// program started on demand is nobody's child the test could collect) does not.
bool ProcessRuns(pid_t pid);

// Waits at most `timeoutMs` for every process of `pids` to end (as ProcessRuns has it), then
// kills those still running with SIGKILL and waits for them to go, so none outlives the call.
// Returns whether every one had ended before the SIGKILL.
bool AwaitEnded(std::vector<pid_t> pids, int timeoutMs);

// The process ids of the processes, other than this one, that were started with
// NORRIK_ROOT=`root` in their environment and run (as ProcessRuns has it). Only processes of
// the same user can be seen.
std::vector<pid_t> ProcessesForRoot(const std::string& root);

// Those of ProcessesForRoot(root) that run `program` (an absolute path): started by that path,
// or running its executable file.
std::vector<pid_t> ProgramsForRoot(const std::string& program, const std::string& root);

// The process ids, other than this one, of the servers that publish classes under `root`: each
// keeps its socket in run/com there, named by norrik::remote::ServerSocketName, while it serves. Read from the files alone, so a
// server killed before it could remove its socket is still listed.
std::vector<pid_t> ServersForRoot(const std::string& root);

// Ends every process ProcessesForRoot(root) lists, including those that start while it works:
// SIGTERM first (the suite's programs end in order on it), SIGKILL for those still running after
// `timeoutMs`. Returns whether every one had ended before the SIGKILL.
bool EndProcessesForRoot(const std::string& root, int timeoutMs = 5000);

}  // namespace norrik::testing
