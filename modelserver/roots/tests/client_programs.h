// What the tests that talk to the model server through the build's programs share: running a
// program with its output captured, and seeing the server end by itself once its clients leave.
#pragma once

#include <string>
#include <vector>

#include "testing/program_runner.h"
#include "testing/root_processes.h"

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

// Waits up to 20 seconds for every server process of the root to end by itself; whether they
// all did. One still running then is left to the TempRoot, which ends it.
inline bool ServersEnded(const std::string& root) {
  return norrik::testing::WaitUntil([&] { return norrik::testing::ProgramsForRoot(Bin("Cadastre"), root).empty(); },
                                    20000);
}
