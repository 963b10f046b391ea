#include "testing/root_processes.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/com/remote_socket.h"
#include "testing/program_runner.h"

namespace norrik::testing {

namespace {

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether the process whose /proc folder is `proc` runs `program`: its first argument, or its
// executable file (a server started through the registry may name itself otherwise).
bool Runs(const std::filesystem::path& proc, const std::string& program, const std::filesystem::path& canonical) {
  if (ReadWhole(proc / "cmdline").rfind(program + '\0', 0) == 0) return true;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink(proc / "exe", ec);
  return !ec && !canonical.empty() && exe == canonical;
}

// The processes of ProcessesForRoot(root), narrowed to those running `program` when it is not
// empty.
std::vector<pid_t> Scan(const std::string& root, const std::string& program) {
  const std::string wanted = "NORRIK_ROOT=" + root + '\0';
  std::error_code ec;
  const std::filesystem::path canonical =
      program.empty() ? std::filesystem::path() : std::filesystem::canonical(program, ec);
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
    if (pid == getpid() || !ProcessRuns(pid)) continue;
    const std::string environment = '\0' + ReadWhole(entry.path() / "environ");
    if (environment.find('\0' + wanted) == std::string::npos) continue;
    if (program.empty() || Runs(entry.path(), program, canonical)) pids.push_back(pid);
  }
  return pids;
}

}  // namespace

bool ProcessRuns(pid_t pid) {
  if (pid <= 0 || kill(pid, 0) != 0) return false;
  // The state follows the name in parentheses, which may itself hold ") ", so the last one
  // ends it. A process gone between the two looks does not run.
  const std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

bool AwaitEnded(std::vector<pid_t> pids, int timeoutMs) {
  const auto left = [&] {
    std::erase_if(pids, [](pid_t pid) { return !ProcessRuns(pid); });
    return pids.empty();
  };
  if (WaitUntil(left, timeoutMs)) return true;
  for (pid_t pid : pids) kill(pid, SIGKILL);
  // SIGKILL cannot be held off, so this wait is short; a bound all the same.
  WaitUntil(left, 60000);
  return false;
}

std::vector<pid_t> ProcessesForRoot(const std::string& root) { return Scan(root, ""); }

std::vector<pid_t> ProgramsForRoot(const std::string& program, const std::string& root) {
  return program.empty() ? std::vector<pid_t>{} : Scan(root, program);
}

std::vector<pid_t> ServersForRoot(const std::string& root) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root + "/run/com", ec)) {
    const pid_t pid = norrik::remote::ServerOfSocketName(entry.path().filename().string());
    if (pid > 0 && pid != getpid()) pids.push_back(pid);
  }
  return pids;
}

bool EndProcessesForRoot(const std::string& root, int timeoutMs) {
  std::vector<pid_t> running = ProcessesForRoot(root);
  if (running.empty()) return true;
  // A program that ends may start another one for the root (a server its trace viewer), so each
  // look signals what it finds; once only, as a second signal may cut short an orderly end.
  std::set<pid_t> signalled;
  const bool ended = WaitUntil(
      [&] {
        for (pid_t pid : running)
          if (signalled.insert(pid).second) kill(pid, SIGTERM);
        running = ProcessesForRoot(root);
        return running.empty();
      },
      timeoutMs);
  if (ended) return true;
  // The wait is spent: what still runs is killed at once.
  AwaitEnded(running, 0);
  return false;
}

}  // namespace norrik::testing
