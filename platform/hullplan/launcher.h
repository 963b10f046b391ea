// Starting programs for the shell model: command lines split by the Windows rules and started
// as an argument vector, and the model's launchers (IPlatform::CreateLauncher).
//
// Never a shell and never the search path: a command line's program is an absolute path (a
// Windows path mapped under the platform root, or a Linux path) or a bare file name taken only
// as a program of the platform (norrik::PlatformProgramPath). Every other argument reaches the
// program exactly as the split gives it, shell metacharacters included.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/comdef.h"

namespace Hullplan {

// One program to start: an absolute Linux path and the arguments after argv[0].
struct ProgramCall {
  std::string program;
  std::vector<std::string> arguments;
  bool operator==(const ProgramCall&) const = default;
};

// Starts programs. The real face (SystemProgramStarter) runs them and lets them go; tests
// record what would have run.
class IProgramStarter {
 public:
  virtual ~IProgramStarter() = default;
  // False, with a reason in *why, when the program could not be started.
  virtual bool Start(const ProgramCall& call, std::u16string* why) = 0;
};

// The process-wide real starter: norrik::StartProgram, the process handle closed at once (the
// program runs on; the platform collects it when it ends).
NORRIK_API IProgramStarter& SystemProgramStarter();

// Whether `text` is a path on a drive ("C:\..." or "C:/..."), and whether any of its components
// (split at either slash) is "..".
NORRIK_API bool IsWindowsAbsolute(std::u16string_view text);
NORRIK_API bool HasParentComponent(std::u16string_view text);

// The program a text names, as the rules above take it: nullopt, with the reason in *why, for
// an empty text, a relative path, a ".." component, a bare name that is no program of the
// platform, or a file that is missing, no regular file or not executable.
NORRIK_API std::optional<ProgramCall> ResolveProgram(std::u16string_view program, std::u16string* why);

// `commandLine` split by the Windows rules (norrik::SplitCommandLine), its first argument
// resolved by ResolveProgram, the rest kept verbatim. nullopt, with the reason, as ResolveProgram
// or for a line without any argument.
NORRIK_API std::optional<ProgramCall> ResolveCommandLine(std::u16string_view commandLine, std::u16string* why);

// Resolves and starts `commandLine`; throws the model's error (HRESULT_FROM_WIN32
// ERROR_FILE_NOT_FOUND for a program that does not resolve, E_FAIL for one that does not start),
// whose description names the command and the reason.
NORRIK_API void RunCommandLine(IProgramStarter& starter, std::u16string_view commandLine);

// The arguments a launcher starts its program with.
class ILauncherArgs {
 public:
  virtual ~ILauncherArgs() = default;
  virtual void Add(const std::u16string& argument) = 0;
  virtual LONG Count() = 0;
  virtual std::vector<std::u16string> Items() = 0;
};

// A named program of the model. Its path is either the program itself (an absolute path that
// holds blanks needs no quotes) or, when that names no program, a command line.
class ILauncher {
 public:
  virtual ~ILauncher() = default;
  virtual std::u16string Name() = 0;
  virtual std::u16string Path() = 0;
  virtual std::shared_ptr<ILauncherArgs> Args() = 0;
  // Starts the program with what its path gives, and nothing more.
  virtual void Start() = 0;
  // Starts the program with what its path gives followed by `args` (each one argument, an empty
  // text too).
  virtual void StartWithArgs(ILauncherArgs& args) = 0;
};

class IApplication;

// Starts a catalogue application: its ExecutableFile as the program (ResolveProgram), its
// Parameters split by the Windows rules, then `extra`, each as one argument. Failures as
// RunCommandLine.
NORRIK_API void LaunchApplication(IApplication& app, IProgramStarter& starter,
                                  const std::vector<std::u16string>& extra = {});

// A launcher starting through `starter`, which must outlive it. Failures as RunCommandLine.
NORRIK_API std::shared_ptr<ILauncher> CreateLauncher(const std::u16string& name, const std::u16string& path,
                                                     IProgramStarter& starter);

}  // namespace Hullplan
