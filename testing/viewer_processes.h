// Finding the programs that run for a platform root, for tests that start them and must leave
// none behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace norrik::testing {

// The process ids of the programs `program` (an absolute path, as started) that run with
// NORRIK_ROOT=`root` in their environment; only processes of the same user can be seen.
std::vector<pid_t> ProgramsForRoot(const std::string& program, const std::string& root);

}  // namespace norrik::testing
