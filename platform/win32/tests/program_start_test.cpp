#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/platform_file.h"
#include "platform/win32/process.h"
#include "testing/environment.h"
#include "testing/program_runner.h"
#include "testing/root_processes.h"
#include "testing/temp_root.h"
#include "platform/win32/text.h"

namespace {

using norrik::StartProgram;
using norrik::UniqueHandle;
using norrik::testing::HelperPath;
using norrik::testing::TempRoot;

// Generous: a loaded machine may hold a start or an end for seconds; the waits end as soon as
// their condition holds.
constexpr DWORD kLong = 30000;

std::vector<std::string> ReadArgs(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

TEST(ProgramStart, ArgumentsArriveExactlyWithoutAShell) {
  TempRoot root;
  std::string out = root.path() + "/args";
  std::vector<std::string> args = {"two words", "\"quoted\"", "it's", "$HOME", "a;b|c&d", "", "back\\slash", "*"};
  std::vector<std::string> argv = {"write-args", out};
  argv.insert(argv.end(), args.begin(), args.end());
  DWORD pid = 0;
  UniqueHandle child(StartProgram(HelperPath(), argv, &pid));
  ASSERT_TRUE(child) << GetLastError();
  EXPECT_NE(pid, 0u);
  ASSERT_EQ(WaitForSingleObject(child.get(), kLong), WAIT_OBJECT_0);
  EXPECT_EQ(ReadArgs(out), args);
}

TEST(ProgramStart, ExitCodesAndTermination) {
  UniqueHandle done(StartProgram(HelperPath(), {"exit-with", "7"}));
  ASSERT_EQ(WaitForSingleObject(done.get(), kLong), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(done.get(), &code));
  EXPECT_EQ(code, 7u);
  EXPECT_FALSE(TerminateProcess(done.get(), 1));

  TempRoot root;
  UniqueHandle hanging(StartProgram(HelperPath(), {"serve-and-hang", "ProgramStartTest"}));
  ASSERT_TRUE(hanging);
  EXPECT_EQ(WaitForSingleObject(hanging.get(), 20), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(GetExitCodeProcess(hanging.get(), &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  ASSERT_TRUE(TerminateProcess(hanging.get(), 55));
  ASSERT_EQ(WaitForSingleObject(hanging.get(), kLong), WAIT_OBJECT_0);
  GetExitCodeProcess(hanging.get(), &code);
  EXPECT_EQ(code, 55u);
}

TEST(ProgramStart, RefusesRelativePathsAndReportsMissingPrograms) {
  EXPECT_EQ(StartProgram("norrik-test-helper", {}), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(StartProgram("sh", {"-c", "true"}), nullptr);
  EXPECT_EQ(StartProgram("/nonexistent/program", {}), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(PlatformPrograms, AreFoundByPlainFileNameInTheConfiguredFolder) {
  std::string helper = HelperPath();
  std::string folder = helper.substr(0, helper.rfind('/'));
  EXPECT_EQ(norrik::PlatformProgramPath("norrik-test-helper.exe"), helper);
  EXPECT_EQ(norrik::PlatformProgramPath("Other.exe"), folder + "/Other.exe");
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b"}) EXPECT_EQ(norrik::PlatformProgramPath(bad), "") << bad;
}

TEST(CommandLines, SplitByThePlatformsRules) {
  struct Case {
    std::u16string line;
    std::vector<std::u16string> args;
  } cases[] = {
      {u"control.exe PRINTERS", {u"control.exe", u"PRINTERS"}},
      {u"\"C:\\Program Files\\App\\a.exe\" /q", {u"C:\\Program Files\\App\\a.exe", u"/q"}},
      {u"C:\\dir\\a.exe \"two words\"  tail ", {u"C:\\dir\\a.exe", u"two words", u"tail"}},
      {u"a.exe a\\\\\\\"b c\\d", {u"a.exe", u"a\\\"b", u"c\\d"}},
      {u"a.exe \"a\\\\\" b", {u"a.exe", u"a\\", u"b"}},
      {u"a.exe \"say \"\"hi\"\"\"", {u"a.exe", u"say \"hi\""}},
      {u"a.exe \"\"", {u"a.exe", u""}},
      {u"   ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(norrik::SplitCommandLine(c.line), c.args) << norrik::Utf16ToUtf8(c.line);
}

}  // namespace

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A detached program is not this process's child: it has ended once it is gone or a zombie
// waiting for the system to collect it.
bool WaitForDetachedProgramEnd(DWORD pid) {
  return norrik::testing::WaitUntil([&] { return !norrik::testing::ProcessRuns(static_cast<pid_t>(pid)); },
                                    static_cast<int>(kLong));
}

}  // namespace

TEST(ProgramStart, DetachedProgramRunsApartAndWritesOnlyToItsLog) {
  TempRoot root;
  for (norrik::Detachment detachment : {norrik::Detachment::kOwnSession, norrik::Detachment::kOwnProcessGroup}) {
    const bool ownSession = detachment == norrik::Detachment::kOwnSession;
    SCOPED_TRACE(ownSession ? "own session" : "own process group");
    std::string report = root.path() + (ownSession ? "/session-report" : "/group-report");
    std::string log = root.path() + (ownSession ? "/session.log" : "/group.log");
    // A descriptor the caller holds without close-on-exec must not reach the program.
    int inherited = open("/dev/null", O_RDONLY);
    ASSERT_GE(inherited, 0);
    DWORD pid = 0;
    ASSERT_TRUE(norrik::StartDetachedProgram(HelperPath(), {"describe-start", report}, log, &pid, detachment))
        << GetLastError();
    close(inherited);
    EXPECT_NE(pid, 0u);
    ASSERT_TRUE(norrik::testing::WaitForFile(report, static_cast<int>(kLong)));
    // The program ends on its own; it is not this process's child, so nothing is left to collect.
    EXPECT_TRUE(WaitForDetachedProgramEnd(pid));
    EXPECT_EQ(waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG), -1);
    std::string described = ReadText(report);
    const std::string callerSession = "session=" + std::to_string(getsid(0)) + "\n";
    EXPECT_NE(described.find("session="), std::string::npos) << described;
    if (ownSession) {
      EXPECT_EQ(described.find(callerSession), std::string::npos) << described;
    } else {
      EXPECT_NE(described.find(callerSession), std::string::npos) << described;
      EXPECT_NE(described.find("group=" + std::to_string(pid) + "\n"), std::string::npos) << described;
    }
    EXPECT_EQ(described.find("group=" + std::to_string(getpgid(0)) + "\n"), std::string::npos) << described;
    EXPECT_NE(described.find("null-input=1\n"), std::string::npos) << described;
    EXPECT_EQ(described.find("parent=" + std::to_string(getpid()) + "\n"), std::string::npos) << described;
    EXPECT_NE(described.find("descriptors=\n"), std::string::npos) << described;
    EXPECT_EQ(ReadText(log), "to stdout\nto stderr\n");
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// The program starts clean whatever the caller's signal state and standard streams: nothing
// blocked, the termination signals at their defaults, other ignored signals still ignored (as
// an exec keeps them), and /dev/null as input even when the caller has no standard input. The
// caller's own state is as it was.
TEST(ProgramStart, DetachedProgramStartsWithCleanSignalsWhateverTheCallerHas) {
  TempRoot root;
  std::string report = root.path() + "/report";
  std::string log = root.path() + "/program.log";
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction oldUsr2, oldTerm, oldHup;
  sigaction(SIGUSR2, &ignore, &oldUsr2);
  sigaction(SIGTERM, &ignore, &oldTerm);
  sigaction(SIGHUP, &ignore, &oldHup);
  sigset_t block, before, after;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &before);
  int savedInput = dup(0);
  ASSERT_GE(savedInput, 3);
  close(0);
  DWORD pid = 0;
  BOOL started = norrik::StartDetachedProgram(HelperPath(), {"describe-start", report}, log, &pid);
  dup2(savedInput, 0);
  close(savedInput);
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGUSR2, &oldUsr2, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGHUP, &oldHup, nullptr);
  ASSERT_TRUE(started) << GetLastError();
  EXPECT_EQ(sigismember(&after, SIGUSR2), 1);
  EXPECT_EQ(sigismember(&after, SIGINT), 1);
  ASSERT_TRUE(norrik::testing::WaitForFile(report, static_cast<int>(kLong)));
  // The report is complete once its last line is.
  ASSERT_TRUE(norrik::testing::WaitUntil(
      [&] {
        const std::string text = ReadText(report);
        return text.find("ignored=") != std::string::npos && text.back() == '\n';
      },
      static_cast<int>(kLong)));
  // The program writes its two lines to the log after the report: the log is whole once it has ended.
  ASSERT_TRUE(WaitForDetachedProgramEnd(pid));
  std::string described = ReadText(report);
  EXPECT_NE(described.find("blocked=\n"), std::string::npos) << described;
  EXPECT_NE(described.find("null-input=1\n"), std::string::npos) << described;
  EXPECT_NE(described.find("descriptors=\n"), std::string::npos) << described;
  std::set<int> ignored;
  std::istringstream list(described.substr(described.find("ignored=") + 8));
  for (int sig; list >> sig;) ignored.insert(sig);
  EXPECT_FALSE(ignored.count(SIGTERM)) << described;
  EXPECT_FALSE(ignored.count(SIGHUP)) << described;
  EXPECT_TRUE(ignored.count(SIGUSR2)) << described;
  EXPECT_EQ(ReadText(log), "to stdout\nto stderr\n");
}

TEST(ProgramStart, DetachedProgramIsStartedOnlyByAnAbsolutePathThatRuns) {
  TempRoot root;
  std::string log = root.path() + "/program.log";
  // A program of that name in the current folder and on the search path must never run.
  std::string marker = root.path() + "/ran";
  root.Write("bin/tool", "#!/bin/sh\ntouch '" + marker + "'\n");
  chmod((root.path() + "/bin/tool").c_str(), 0755);
  norrik::testing::ScopedEnvironment path("PATH", norrik::testing::SearchPathWith(root.path() + "/bin").c_str());
  norrik::testing::ScopedWorkingFolder folder(root.path() + "/bin");
  ASSERT_TRUE(folder.entered());
  // A link planted at the log's name (the trace viewer's run/loomtrace.log, say) is not followed.
  const std::string victim = root.Write("outside/victim.txt", "kept\n");
  root.MakeFolder("run");
  ASSERT_EQ(symlink(victim.c_str(), (root.path() + "/run/loomtrace.log").c_str()), 0);
  struct Case {
    std::string program;
    std::string log;
    DWORD error;
  };
  const Case cases[] = {
      {"tool", log, ERROR_INVALID_PARAMETER},
      {"./tool", log, ERROR_INVALID_PARAMETER},
      {"", log, ERROR_INVALID_PARAMETER},
      {root.path() + "/missing", log, ERROR_FILE_NOT_FOUND},
      {HelperPath(), root.path() + "/no-such-folder/program.log", ERROR_FILE_NOT_FOUND},
      {HelperPath(), root.path() + "/run/loomtrace.log", ERROR_INVALID_DATA},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(norrik::StartDetachedProgram(c.program, {"exit-with", "0"}, c.log)) << c.program;
    EXPECT_EQ(GetLastError(), c.error) << c.program;
  }
  // A caller that can say so starts the program without a log that cannot be opened.
  norrik::FileError logError;
  DWORD pid = 0;
  ASSERT_TRUE(norrik::StartDetachedProgram(HelperPath(), {"exit-with", "0"}, root.path() + "/run/loomtrace.log", &pid,
                                           norrik::Detachment::kOwnSession, &logError))
      << GetLastError();
  EXPECT_EQ(logError.fault, norrik::FileFault::kNotRegular);
  EXPECT_EQ(logError.path, root.path() + "/run/loomtrace.log");
  EXPECT_TRUE(WaitForDetachedProgramEnd(pid));
  usleep(100000);
  struct stat st;
  EXPECT_NE(stat(marker.c_str(), &st), 0);
  EXPECT_EQ(root.Read("outside/victim.txt"), "kept\n");
}

// Where /proc has the process `pid`: its parent and its state ('Z' for one that ended and waits
// to be collected); parent 0 when there is no such process.
struct ProcessEntry {
  pid_t parent = 0;
  char state = 0;
};
ProcessEntry EntryOf(pid_t pid) {
  // Read with plain calls: a process that is collected between the open and the read fails the
  // read (ESRCH), which a stream would throw rather than report.
  std::string text;
  const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[1024];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
    close(fd);
  }
  const std::size_t close = text.rfind(')');
  ProcessEntry entry;
  if (close == std::string::npos || close + 4 >= text.size()) return entry;
  std::istringstream fields(text.substr(close + 2));
  fields >> entry.state >> entry.parent;
  return entry;
}

// A program whose handle is closed while it runs is collected as soon as it ends, with no
// later start or close to do it, and the collecting takes nothing from children that are
// waited otherwise: one whose handle is open still reports its exit code, and one the test
// forked itself is still there for its own waitpid.
TEST(ProgramStart, AProgramWhoseHandleWasClosedLeavesNoZombieAndTakesNoOtherChildsCode) {
  TempRoot root;
  const std::string gate = root.path() + "/gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  DWORD keptPid = 0;
  UniqueHandle kept(StartProgram(HelperPath(), {"exit-with", "7"}, &keptPid));
  ASSERT_TRUE(kept);
  const pid_t own = fork();
  if (own == 0) _exit(9);
  ASSERT_GT(own, 0);
  DWORD orphan = 0;
  {
    // It waits for a writer at the gate, so it surely runs when its handle closes.
    UniqueHandle waiting(StartProgram("/bin/sh", {"-c", "read line < \"$0\"", gate}, &orphan));
    ASSERT_TRUE(waiting) << GetLastError();
  }
  const pid_t orphanPid = static_cast<pid_t>(orphan);
  EXPECT_EQ(EntryOf(orphanPid).parent, getpid());
  // The other two have ended and wait to be collected by their own waiters while the orphan
  // is followed.
  for (pid_t waited : {own, static_cast<pid_t>(keptPid)})
    ASSERT_TRUE(norrik::testing::WaitUntil([&] { return EntryOf(waited).state == 'Z'; }, static_cast<int>(kLong)));
  {
    const int writer = open(gate.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "go\n", 3), 3);
    close(writer);
  }
  // Gone from the process table, or at least no child of ours (its id taken again by another).
  EXPECT_TRUE(norrik::testing::WaitUntil([&] { return EntryOf(orphanPid).parent != getpid(); },
                                         static_cast<int>(kLong)));
  ASSERT_EQ(WaitForSingleObject(kept.get(), kLong), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(kept.get(), &code));
  EXPECT_EQ(code, 7u);
  int status = 0;
  ASSERT_EQ(waitpid(own, &status, 0), own);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
}
