// What the tests that talk to the model server through the build's programs share: running a
// program with its output captured, and making sure no server outlives the test.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/program_runner.h"
#include "testing/root_processes.h"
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

// Waits up to 20 seconds for the servers of the root to end by themselves; kills those still
// running then. True when every server had ended.
inline bool ServersEndedOrKilled(const std::string& root) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<pid_t> servers = norrik::testing::ServersForRoot(root);
  while (!servers.empty() && std::chrono::steady_clock::now() < deadline) {
    std::erase_if(servers, [](pid_t pid) { return kill(pid, 0) != 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (pid_t pid : servers) kill(pid, SIGKILL);
  return servers.empty();
}
