// What the tests that talk to the model server through the build's programs share: running a
// program with its output captured, and seeing the server end by itself once its clients leave.
#pragma once

#include <gtest/gtest.h>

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

// Waits up to two minutes (a bound for a hang only) for every server process of the root to end by itself; whether they
// all did. One still running then is left to the TempRoot, which ends it.
inline bool ServersEnded(const std::string& root) {
  return norrik::testing::WaitUntil([&] { return norrik::testing::ProgramsForRoot(Bin("Cadastre"), root).empty(); },
                                    120000);
}

// Registers the configuration store the roots load from and the model server in the current
// root, as a person would before the first call.
inline ::testing::AssertionResult RegisterStoreAndServer() {
  const std::string store = Output({"norrik-regsvr", Bin("libnorrik-knobstore.so")});
  if (store.rfind("<exit", 0) == 0) return ::testing::AssertionFailure() << "norrik-regsvr: " << store;
  const std::string server = Output({"Cadastre", "/RegServer"});
  if (!server.empty()) return ::testing::AssertionFailure() << "Cadastre /RegServer: " << server;
  return ::testing::AssertionSuccess();
}

// A chain of members called on the product root through norrik-call, and what it must print.
struct ProductRootCall {
  std::string expression;
  std::string printed;
};

// Makes each call in turn and checks what it printed.
inline void ExpectPrinted(const std::vector<ProductRootCall>& calls) {
  for (const ProductRootCall& c : calls)
    EXPECT_EQ(Output({"norrik-call", "Lumetra.Cadastre.InstalledProductCollection", c.expression}), c.printed)
        << c.expression;
}
