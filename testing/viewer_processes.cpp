/*
 * Scans /proc and picks processes by the start of their command line and an entry in their
 * environment.
 */
#include "testing/viewer_processes.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace norrik::testing {

std::vector<pid_t> ProgramsForRoot(const std::string& program, const std::string& root) {
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    if (pid <= 0) continue;
    // Arguments in cmdline end with a zero byte; with it in the comparison, /bin/a does not match
    // /bin/ab.
    if (read(entry.path() / "cmdline").rfind(program + '\0', 0) != 0) continue;
    if (read(entry.path() / "environ").find("NORRIK_ROOT=" + root + '\0') != std::string::npos) pids.push_back(pid);
  }
  return pids;
}

}  // namespace norrik::testing
