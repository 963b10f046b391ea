// Finding and ending the processes that run for a platform root, for tests that start them and
// must leave none behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace norrik::testing {

// The process ids of the processes, other than this one, that were started with
// NORRIK_ROOT=`root` in their environment and have not ended (a process that ended but was not
// reaped yet is not listed). Only processes of the same user can be seen.
std::vector<pid_t> ProcessesForRoot(const std::string& root);

// Those of ProcessesForRoot(root) that run `program` (an absolute path): started by that path,
// or running its executable file.
std::vector<pid_t> ProgramsForRoot(const std::string& program, const std::string& root);

// The process ids, other than this one, of the servers that publish classes under `root`: each
// keeps its socket "run/com/p<pid>.sock" there while it serves. Read from the files alone, so a
// server killed before it could remove its socket is still listed.
std::vector<pid_t> ServersForRoot(const std::string& root);

// Ends every process ProcessesForRoot(root) lists, including those that start while it works:
// SIGTERM first (the suite's programs end in order on it), SIGKILL for those still running after
// `timeoutMs`. Returns whether every one had ended before the SIGKILL.
bool EndProcessesForRoot(const std::string& root, int timeoutMs = 5000);

}  // namespace norrik::testing
