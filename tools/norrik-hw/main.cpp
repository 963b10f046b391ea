// norrik-hw: shows and changes the simulated instrument of the platform root in NORRIK_ROOT.
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/win32/platform_root.h"
#include "tools/norrik-hw/command_table.h"

namespace {

using norrik::hwtool::HwCommand;

// Every table of commands; a new group adds its table here.
std::vector<std::span<const HwCommand>> CommandTables() { return {norrik::hwtool::ModuleCommands(), norrik::hwtool::ShellCommands()}; }

void PrintUsage(FILE* to) {
  std::fprintf(to, "usage: norrik-hw COMMAND [ARGUMENTS]\n");
  for (const auto& table : CommandTables())
    for (const auto& command : table) std::fprintf(to, "  norrik-hw %s %s\n", command.name, command.usage);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return norrik::hwtool::kFailed;
  }
  const std::vector<std::string> args(argv + 2, argv + argc);
  for (const auto& table : CommandTables())
    for (const auto& command : table) {
      if (std::strcmp(command.name, argv[1]) != 0) continue;
      const int count = static_cast<int>(args.size());
      if (count < command.minArgs || count > command.maxArgs) {
        std::fprintf(stderr, "usage: norrik-hw %s %s\n", command.name, command.usage);
        return norrik::hwtool::kFailed;
      }
      // Only the commands that change the description make a missing root.
      bool writes = true;
      for (const char* reading : {"show", "ident", "link", "raise"}) writes = writes && std::strcmp(command.name, reading) != 0;
      if (!norrik::PlatformRootReadyForTool("norrik-hw", writes)) return norrik::hwtool::kFailed;
      return command.run(args, stdout, stderr);
    }
  std::fprintf(stderr, "norrik-hw: unknown command \"%s\"\n", argv[1]);
  PrintUsage(stderr);
  return norrik::hwtool::kFailed;
}
