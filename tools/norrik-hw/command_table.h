// The commands of norrik-hw, as tables: each group of commands (modules and links here; units,
// batteries, power and platform keys elsewhere) lists its commands in a table that main.cpp
// joins, so a new group is one table and one line in main.cpp.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "platform/hardware/ini_document.h"

namespace norrik::hwtool {

// What a command answers: the program's exit code.
// Every refusal, a wrong argument included, exits 1: scripts test for success alone.
enum ExitCode : int { kDone = 0, kFailed = 1 };

struct HwCommand {
  const char* name;      // the first argument that selects the command
  const char* usage;     // its arguments, for the usage text ("UNIT SLOT MODULEID NAME")
  int minArgs;           // arguments after the name
  int maxArgs;
  // Runs the command with its arguments (the name excluded); prints its result to `out` and a
  // failure's reason, one line, to `err`.
  int (*run)(const std::vector<std::string>& args, FILE* out, FILE* err);
};

// The module and link commands: show, plug, unplug, module, ident, link.
std::span<const HwCommand> ModuleCommands();

// The shell's hardware commands: unit add, battery, power, platform, raise, password.
std::span<const HwCommand> ShellCommands();

// Argument helpers shared by the tables: a number within [low, high] (low above the smallest
// long long), else a message on `err` and false.
bool ParseArgument(const std::string& text, const char* what, long long low, long long high, long long* value,
                   FILE* err);
// A unit (from 1) and a slot (from 0), both within a byte, as module positions hold them.
bool ParseUnitAndSlot(const std::string& unit, const std::string& slot, int* unitNumber, int* slotNumber,
                      FILE* err);

// A file of the description ("units.ini"); false, with the reason on `err`, when it is there but
// cannot be read (a missing file is an empty one).
bool LoadDescription(const char* file, hardware::IniDocument* document, FILE* err);
// Why a change of `file` was not written: the reason the file could not be read when there was
// one, else that it could not be written.
void TellNotWritten(const char* file, const FileError& error, FILE* err);

}  // namespace norrik::hwtool
