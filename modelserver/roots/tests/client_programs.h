// What the tests that talk to the model server through the build's programs share: running a
// program with its output captured, and making sure no server outlives the test.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/program_runner.h"
#include "testing/temp_root.h"

// The path of program `name` of the build.
inline std::string Bin(const char* name) { return norrik::testing::BinPath(name); }

// Runs a program of the build; returns what it printed to its standard output, or "<exit N>"
// followed by what it printed when it failed.
inline std::string Output(const std::vector<std::string>& command) {
  std::string out;
  const int code =
      norrik::testing::RunProgramForOutput(Bin(command[0].c_str()), {command.begin() + 1, command.end()}, &out);
  return code == 0 ? out : "<exit " + std::to_string(code) + ">" + out;
}

// Process ids of the servers publishing classes under the root (run/com/p<pid>.sock).
inline std::vector<pid_t> Servers(const std::string& root) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root + "/run/com", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 6 && name[0] == 'p' && name.ends_with(".sock")) pids.push_back(std::atoi(name.c_str() + 1));
  }
  return pids;
}

// Waits up to 20 seconds for the servers of the root to end by themselves; kills those still
// running then. True when every server had ended.
inline bool ServersEndedOrKilled(const std::string& root) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<pid_t> servers = Servers(root);
  while (!servers.empty() && std::chrono::steady_clock::now() < deadline) {
    std::erase_if(servers, [](pid_t pid) { return kill(pid, 0) != 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (pid_t pid : servers) kill(pid, SIGKILL);
  return servers.empty();
}
