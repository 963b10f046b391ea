/*
 * Turns a program text or a command line into an absolute path with an argument vector and starts
 * it through a program starter. Resolving comes first and reports a refusal as an empty optional
 * with a reason. The launcher, the command-line runner and the application launch then append
 * their own arguments, and turn a refusal or a failed start into a thrown model error.
 */
#include "platform/hullplan/launcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/hullplan/hullplan.h"
#include "platform/hullplan/settings_objects.h"
#include "platform/win32/errors.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"
#include "platform/win32/text.h"

namespace Hullplan {
namespace {

class CSystemProgramStarter : public IProgramStarter {
 public:
  bool Start(const ProgramCall& call, std::u16string* why) override {
    HANDLE process = norrik::StartProgram(call.program, call.arguments);
    if (!process) {
      if (why) *why = u"the program did not start (error " + norrik::Utf8ToUtf16(std::to_string(GetLastError())) + u")";
      return false;
    }
    CloseHandle(process);
    return true;
  }
};

class CLauncherArgs : public ILauncherArgs {
 public:
  void Add(const std::u16string& argument) override { m_items.push_back(argument); }
  LONG Count() override { return static_cast<LONG>(m_items.size()); }
  std::vector<std::u16string> Items() override { return m_items; }

 private:
  std::vector<std::u16string> m_items;
};

class CLauncher : public ILauncher {
 public:
  CLauncher(std::u16string name, std::u16string path, IProgramStarter& starter)
      : m_name(std::move(name)), m_path(std::move(path)), m_starter(starter) {}
  std::u16string Name() override { return m_name; }
  std::u16string Path() override { return m_path; }
  // Start does not read this list: arguments added here count only when the caller passes the list
  // to StartWithArgs.
  std::shared_ptr<ILauncherArgs> Args() override { return m_args; }
  void Start() override {
    CLauncherArgs none;
    StartWithArgs(none);
  }
  void StartWithArgs(ILauncherArgs& args) override {
    std::u16string why;
    // The whole path is tried as one program first, so blanks in a file name do not split it. For
    // "C:\Tools\a.exe -x" no such file exists, so the text is split into the program and "-x". The
    // first refusal's reason is dropped, since the second attempt gives the one reported.
    std::optional<ProgramCall> call = ResolveProgram(m_path, nullptr);
    if (!call) call = ResolveCommandLine(m_path, &why);
    if (!call) RaiseError(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), m_name + u": " + why);
    // Appended after the path's own arguments and not split again, so "a b" stays one argument.
    for (const std::u16string& arg : args.Items()) call->arguments.push_back(norrik::Utf16ToUtf8(arg));
    if (!m_starter.Start(*call, &why)) RaiseError(E_FAIL, m_name + u": " + why);
  }

 private:
  std::u16string m_name;
  std::u16string m_path;
  IProgramStarter& m_starter;
  std::shared_ptr<ILauncherArgs> m_args = std::make_shared<CLauncherArgs>();
};

}  // namespace

// Setting bit 0x20 folds ASCII capitals to small letters, so "C" and "c" both pass. The slash is
// required because "C:file" is relative to the drive's current folder.
bool IsWindowsAbsolute(std::u16string_view text) {
  return text.size() >= 3 && ((text[0] | 0x20) >= u'a' && (text[0] | 0x20) <= u'z') && text[1] == u':' &&
         (text[2] == u'\\' || text[2] == u'/');
}

bool HasParentComponent(std::u16string_view text) {
  std::size_t start = 0;
  // The bound includes the text's size so that an empty last component, as after a closing slash,
  // is still a valid step. Whole components are compared: "a\.." matches, "a..b" does not.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = text.size();
    if (text.substr(start, end - start) == u"..") return true;
    start = end + 1;
  }
  return false;
}

IProgramStarter& SystemProgramStarter() {
  static CSystemProgramStarter starter;
  return starter;
}

std::optional<ProgramCall> ResolveProgram(std::u16string_view program, std::u16string* why) {
  auto refuse = [&](std::u16string reason) -> std::optional<ProgramCall> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  if (program.empty()) return refuse(u"no program");
  // Tested on the text as given, before mapping, because ".." could lead out of the folder the
  // path is mapped under.
  if (HasParentComponent(program)) return refuse(u"\"..\" in the program's path");
  std::string path;
  // The empty text is already refused, so reading the first character is valid. Of the rest,
  // "bin/tool" and "C:tool" are refused for their separator or colon, and only a bare name such as
  // "tool" is looked up among the platform's programs.
  if (IsWindowsAbsolute(program) || program[0] == u'/' || program[0] == u'\\') {
    path = norrik::MapPath(program);
  } else if (program.find_first_of(u"\\/:") != std::u16string_view::npos) {
    return refuse(u"a relative program path");
  } else {
    path = norrik::PlatformProgramPath(norrik::Utf16ToUtf8(program));
    if (path.empty()) return refuse(u"no program of the platform");
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return refuse(u"the program does not exist");
  // Execute permission alone is not enough, since a directory usually has it too.
  if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) return refuse(u"the program cannot be run");
  return ProgramCall{path, {}};
}

std::optional<ProgramCall> ResolveCommandLine(std::u16string_view commandLine, std::u16string* why) {
  const std::vector<std::u16string> parts = norrik::SplitCommandLine(commandLine);
  if (parts.empty()) {
    if (why) *why = u"an empty command";
    return std::nullopt;
  }
  std::optional<ProgramCall> call = ResolveProgram(parts[0], why);
  if (!call) return std::nullopt;
  for (std::size_t i = 1; i < parts.size(); ++i) call->arguments.push_back(norrik::Utf16ToUtf8(parts[i]));
  return call;
}

void RunCommandLine(IProgramStarter& starter, std::u16string_view commandLine) {
  std::u16string why;
  const std::optional<ProgramCall> call = ResolveCommandLine(commandLine, &why);
  // Both errors begin with the quoted command: "bin/x" gives "bin/x" in quotes, then ": a relative
  // program path".
  const std::u16string shown = u"\"" + std::u16string(commandLine) + u"\": ";
  if (!call) RaiseError(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), shown + why);
  if (!starter.Start(*call, &why)) RaiseError(E_FAIL, shown + why);
}

void LaunchApplication(IApplication& app, IProgramStarter& starter, const std::vector<std::u16string>& extra) {
  const std::u16string name = app.Name();
  std::u16string why;
  // Unlike a launcher's path, the executable is never split as a command line.
  std::optional<ProgramCall> call = ResolveProgram(app.ExecutableFile(), &why);
  if (!call) RaiseError(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), name + u": " + why);
  const std::u16string parameters = app.Parameters();
  // The parameters are arguments only: a leading program name is added so that the split reads
  // the first of them by the argument rules too.
  const std::vector<std::u16string> parts = norrik::SplitCommandLine(u"x " + parameters);
  // Starts at 1 to drop the added "x": the parameters -f "a b" give the two arguments -f and a b.
  for (std::size_t i = 1; i < parts.size(); ++i) call->arguments.push_back(norrik::Utf16ToUtf8(parts[i]));
  for (const std::u16string& arg : extra) call->arguments.push_back(norrik::Utf16ToUtf8(arg));
  if (!starter.Start(*call, &why)) RaiseError(E_FAIL, name + u": " + why);
}

std::shared_ptr<ILauncher> CreateLauncher(const std::u16string& name, const std::u16string& path,
                                          IProgramStarter& starter) {
  return std::make_shared<CLauncher>(name, path, starter);
}

}  // namespace Hullplan
