// What the tests that talk to the model server through the build's programs share: running a
// program with its output captured, and making sure no server outlives the test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/tests/run_program.h"
#include "platform/win32/tests/temp_root.h"

// The path of program `name` of the build (NORRIK_BIN).
inline std::string Bin(const char* name) { return std::string(std::getenv("NORRIK_BIN")) + "/" + name; }

// Runs a program of the build with its standard output in a file; returns what it printed, or
// "<exit N>" followed by what it printed when it failed.
inline std::string Output(const norrik::testing::TempRoot& root, const std::vector<std::string>& command) {
  const std::string out = root.path() + "/out.txt";
  const int saved = dup(1);
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 1);
  close(fd);
  const int code = norrik::testing::RunProgram(Bin(command[0].c_str()), {command.begin() + 1, command.end()});
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  return code == 0 ? text.str() : "<exit " + std::to_string(code) + ">" + text.str();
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
