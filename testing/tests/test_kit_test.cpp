// The test kit's own contract: what its temporary roots, program runner and program paths
// promise the tests built on them.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/com/remote_socket.h"
#include "platform/win32/process.h"
#include "testing/environment.h"
#include "testing/program_runner.h"
#include "testing/root_processes.h"
#include "testing/temp_root.h"

namespace {

using norrik::testing::BinPath;
using norrik::testing::HelperPath;
using norrik::testing::ProcessesForRoot;
using norrik::testing::ProgramsForRoot;
using norrik::testing::ProgramRun;
using norrik::testing::RunProgramCapturing;
using norrik::testing::ScopedEnvironment;
using norrik::testing::TempRoot;

// Goes through two nested roots and checks the variable at each step outwards. The last part
// covers the case with no value before, where the variable has to be unset again and not left
// empty.
TEST(TempRoot, NamesItselfWhileItLivesAndGivesBackTheRootBefore) {
  setenv("NORRIK_ROOT", "/before", 1);
  std::string outerPath, innerPath;
  {
    TempRoot outer;
    outerPath = outer.path();
    EXPECT_EQ(std::string(getenv("NORRIK_ROOT")), outerPath);
    {
      TempRoot inner;
      innerPath = inner.path();
      EXPECT_NE(innerPath, outerPath);
      EXPECT_EQ(std::string(getenv("NORRIK_ROOT")), innerPath);
    }
    EXPECT_EQ(std::string(getenv("NORRIK_ROOT")), outerPath);
    EXPECT_FALSE(std::filesystem::exists(innerPath));
  }
  EXPECT_EQ(std::string(getenv("NORRIK_ROOT")), "/before");
  EXPECT_FALSE(std::filesystem::exists(outerPath));
  unsetenv("NORRIK_ROOT");
  { TempRoot alone; }
  EXPECT_EQ(getenv("NORRIK_ROOT"), nullptr);
}

TEST(TempRoot, WritesAndReadsFilesBelowItself) {
  TempRoot root;
  // The explicit length 3 keeps the null byte and what follows it; built from the literal alone,
  // the string would end after "x". The same bytes coming back show that neither Write nor Read
  // stops at a null.
  const std::string full = root.Write("a/b/c.txt", std::string("x\0y", 3));
  EXPECT_EQ(full, root.path() + "/a/b/c.txt");
  EXPECT_EQ(root.Read("a/b/c.txt"), std::string("x\0y", 3));
  EXPECT_EQ(root.Read("a/none.txt"), "<missing>");
  root.MakeFolder("run/com");
  EXPECT_TRUE(std::filesystem::is_directory(root.path() + "/run/com"));
}

TEST(TempRoot, RemovesLinksWithoutFollowingThem) {
  TempRoot outside;
  outside.Write("kept.txt", "kept");
  {
    TempRoot root;
    std::filesystem::create_directory_symlink(outside.path(), root.path() + "/link");
  }
  // The file behind the link is the witness: had the removal followed the link, this would read
  // "<missing>".
  EXPECT_EQ(outside.Read("kept.txt"), "kept");
}

TEST(TempRoot, EndsTheProgramsOfTheRootBeforeRemovingIt) {
  std::string path;
  std::vector<pid_t> programs;
  {
    TempRoot root;
    path = root.path();
    // As a server does, the program writes below the root while it ends.
    HANDLE program = norrik::StartProgram(HelperPath(), {"write-when-ended", path + "/ready", path + "/run/com/late"});
    ASSERT_NE(program, nullptr);
    // Closing the handle only gives up this test's hold on the program, which runs on.
    CloseHandle(program);
    // Looking for the process before the helper has reported itself ready could miss it while it
    // is still starting.
    ASSERT_TRUE(norrik::testing::WaitForFile(path + "/ready"));
    programs = ProcessesForRoot(path);
    EXPECT_EQ(programs.size(), 1u);
    // Narrowing by the program that runs must keep the list as it is, and narrowing by another
    // program must empty it.
    EXPECT_EQ(ProgramsForRoot(HelperPath(), path), programs);
    EXPECT_TRUE(ProgramsForRoot(BinPath("norrik-call"), path).empty());
  }
  // Had the folder been removed first, the program could have made run/com/late again while
  // ending, and the path would still exist.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(ProcessesForRoot(path).empty());
}

TEST(TempRoot, ExitRemovingEndsTheProcessWithoutLeavingTheRoot) {
  TempRoot outer;
  // The report lies in the outer root because the inner one is gone by the time it is read.
  const std::string report = outer.path() + "/inner.txt";
  // Without exec: the child writes where this process's root is.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        TempRoot inner;
        std::ofstream(report) << inner.path();
        inner.ExitRemoving(3);
      },
      ::testing::ExitedWithCode(3), "");
  const std::string inner = outer.Read("inner.txt");
  // Guards the check below: without a report `inner` would be "<missing>", a path that does not
  // exist and would pass as removed.
  ASSERT_EQ(inner.rfind(std::filesystem::temp_directory_path().string(), 0), 0u) << inner;
  EXPECT_FALSE(std::filesystem::exists(inner));
}

// A fuzzing job ends with _Exit or is killed: a root it asked to be removed when it ends is gone
// afterwards all the same, whichever way it ended.
TEST(TempRoot, ARootRemovedWhenItsProcessEndsGoesHoweverItEnds) {
  TempRoot outer;
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "_Exit");
    const std::string report = outer.path() + "/inner.txt";
    // The report of the round before would end the wait below at once and name a root that is
    // already gone.
    std::filesystem::remove(report);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto* inner = new TempRoot;  // never destroyed: the process ends without a word
      // Leaves no report behind, so a watcher that cannot start shows as a failed wait in the
      // parent.
      if (!inner->RemoveWhenProcessEnds()) _exit(2);
      inner->Write("eventlog/central.log", "entry\n");
      // Written under another name and then renamed, so the parent, which waits for `report` to
      // appear, cannot read a half-written path.
      std::ofstream(report + ".part") << inner->path();
      std::filesystem::rename(report + ".part", report);
      // Stays alive until the parent's SIGKILL; in the other round the child goes on to _exit,
      // which skips destructors and exit handlers.
      if (killed) pause();
      _exit(0);
    }
    ASSERT_TRUE(norrik::testing::WaitForFile(report, 30000));
    const std::string inner = outer.Read("inner.txt");
    ASSERT_EQ(inner.rfind(std::filesystem::temp_directory_path().string(), 0), 0u) << inner;
    if (killed) kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Confirms that the child ended the way this round is about: by a signal, or by its own exit
    // with code 0.
    EXPECT_EQ(killed ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0, true);
    // The removal happens only after the process has ended, on its own time, so it is polled for.
    EXPECT_TRUE(norrik::testing::WaitUntil([&] { return !std::filesystem::exists(inner); }, 30000)) << inner;
  }
}

// Only p4242.sock and p77.sock name other servers. The rest are near misses, such as no number,
// another letter or a longer ending, and the last carries this process's own id, which is left
// out. The files are empty and no such servers need to run, as only names are read.
TEST(ServersForRoot, ReadsTheServersFromTheirSocketFilesLeavingOutThisProcess) {
  TempRoot root;
  for (const std::string& name : std::vector<std::string>{"p4242.sock", "p77.sock", "p.sock", "q5.sock", "p9.sock.new9", "{AB}.sock",
                                 "p" + std::to_string(getpid()) + ".sock"})
    root.Write("run/com/" + name, "");
  std::vector<pid_t> servers = norrik::testing::ServersForRoot(root.path());
  // A folder is listed in no particular order.
  std::sort(servers.begin(), servers.end());
  EXPECT_EQ(servers, (std::vector<pid_t>{77, 4242}));
  // A missing run/com folder gives an empty list and no exception.
  EXPECT_TRUE(norrik::testing::ServersForRoot(root.path() + "/none").empty());
}

TEST(ServerSocketName, NamesTheServerAndReadsBackOnlyItsOwnNames) {
  EXPECT_EQ(norrik::remote::ServerSocketName(4242), "p4242.sock");
  EXPECT_EQ(norrik::remote::ServerOfSocketName(norrik::remote::ServerSocketName(4242)), 4242);
  // Each name breaks the pattern in its own way: no digits, a wrong letter, a trailing letter, a
  // sign, a longer ending, a number too large for a process id, another form altogether. The
  // answer 0 means that no server is named.
  for (const char* name : {"p.sock", "q5.sock", "p12x.sock", "p-3.sock", "p9.sock.new9", "p99999999999.sock", "{AB}.sock"})
    EXPECT_EQ(norrik::remote::ServerOfSocketName(name), 0) << name;
}

TEST(AwaitEnded, CountsAnUnreapedProcessAsEndedAndKillsOneThatRunsOn) {
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  const pid_t runsOn = fork();
  if (runsOn == 0) {
    // pause returns after a handled signal, so the loop keeps the child from running on into the
    // test's code.
    for (;;) pause();
  }
  ASSERT_GT(runsOn, 0);
  // The first child is left unreaped: it stays listed in /proc, yet it no longer runs.
  EXPECT_TRUE(norrik::testing::WaitUntil([&] { return !norrik::testing::ProcessRuns(ended); }));
  // Signal 0 still reaches an unreaped process, so kill alone cannot tell that it ended;
  // ProcessRuns also needs the state in /proc.
  EXPECT_EQ(kill(ended, 0), 0);
  EXPECT_TRUE(norrik::testing::ProcessRuns(runsOn));
  EXPECT_TRUE(norrik::testing::AwaitEnded({ended}, 0));
  // The second child does not end by itself, so the 50 ms pass, SIGKILL follows and the result is
  // false, although the child is gone on return.
  EXPECT_FALSE(norrik::testing::AwaitEnded({ended, runsOn}, 50));
  EXPECT_FALSE(norrik::testing::ProcessRuns(runsOn));
  int status = 0;
  // AwaitEnded does not reap, so the status is still here to show which signal ended the child.
  ASSERT_EQ(waitpid(runsOn, &status, 0), runsOn);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_EQ(waitpid(ended, &status, 0), ended);
  // Once reaped, the process id is no longer known, and ProcessRuns already fails at its kill
  // check.
  EXPECT_FALSE(norrik::testing::ProcessRuns(ended));
}

TEST(ScopedWorkingFolder, GoesBackToTheFolderBeforeAndLeavesItForOneThatCannotBeEntered) {
  TempRoot root;
  const std::filesystem::path before = std::filesystem::current_path();
  root.Write("inner/file", "");
  {
    norrik::testing::ScopedWorkingFolder folder(root.path() + "/inner");
    ASSERT_TRUE(folder.entered());
    // The current folder is reported with links resolved, so the expected path is resolved too, in
    // case the temporary folder is reached through a link.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(root.path() + "/inner"));
    // The relative name is found only if the process really changed its folder.
    EXPECT_TRUE(std::filesystem::exists("file"));
  }
  EXPECT_EQ(std::filesystem::current_path(), before);
  {
    // A folder that cannot be entered must leave the current one alone, both while the object
    // lives and after it goes.
    norrik::testing::ScopedWorkingFolder folder(root.path() + "/missing");
    EXPECT_FALSE(folder.entered());
    EXPECT_EQ(std::filesystem::current_path(), before);
  }
  EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST(ScopedEnvironment, GivesBackWhatWasThereOrNothing) {
  setenv("NORRIK_TESTKIT_PROBE", "before", 1);
  {
    ScopedEnvironment changed("NORRIK_TESTKIT_PROBE", "during");
    EXPECT_STREQ(getenv("NORRIK_TESTKIT_PROBE"), "during");
    {
      // A null value unsets the variable for the scope, which differs from setting it to an empty
      // text.
      ScopedEnvironment removed("NORRIK_TESTKIT_PROBE", nullptr);
      EXPECT_EQ(getenv("NORRIK_TESTKIT_PROBE"), nullptr);
    }
    // The inner scope gives back the value it found, not the one from before the outer scope.
    EXPECT_STREQ(getenv("NORRIK_TESTKIT_PROBE"), "during");
  }
  EXPECT_STREQ(getenv("NORRIK_TESTKIT_PROBE"), "before");
  unsetenv("NORRIK_TESTKIT_PROBE");
  { ScopedEnvironment added("NORRIK_TESTKIT_PROBE", "new"); }
  EXPECT_EQ(getenv("NORRIK_TESTKIT_PROBE"), nullptr);
}

TEST(SearchPathWith, PutsTheFolderFirstAndNeverAddsAnEmptyEntry) {
  // An empty entry would name the current folder.
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {{"/usr/bin:/bin", "/t/fake:/usr/bin:/bin"}, {"", "/t/fake"}, {nullptr, "/t/fake"}};
  for (const auto& c : cases) {
    // A null path unsets PATH. The empty and the unset PATH both have to give "/t/fake" with no
    // colon after it.
    ScopedEnvironment path("PATH", c.path);
    EXPECT_EQ(norrik::testing::SearchPathWith("/t/fake"), c.expected) << (c.path ? c.path : "(unset)");
  }
}

TEST(BinPath, NamesTheFolderOfNorrikBinElseTheRunningProgramsFolder) {
  {
    ScopedEnvironment bin("NORRIK_BIN", "/opt/norrik/bin");
    EXPECT_EQ(BinPath("norrik-call"), "/opt/norrik/bin/norrik-call");
  }
  // Unset explicitly, as the tests may themselves be run with NORRIK_BIN set.
  ScopedEnvironment none("NORRIK_BIN", nullptr);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Cuts the last name off the executable's path: "/a/b/test" gives "/a/b" and so
  // "/a/b/libscalewright.so".
  EXPECT_EQ(BinPath("libscalewright.so"), self.substr(0, self.rfind('/')) + "/libscalewright.so");
}

TEST(RunProgramCapturing, KeepsEachStreamApartAndGivesTheExitCode) {
  TempRoot root;
  const std::string report = root.path() + "/start.txt";
  const ProgramRun run = RunProgramCapturing(HelperPath(), {"describe-start", report});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "to stdout\n");
  EXPECT_EQ(run.err, "to stderr\n");
  EXPECT_NE(root.Read("start.txt").find("null-input=1\n"), std::string::npos) << root.Read("start.txt");

  // A program that prints nothing gives two empty texts, and its non-zero exit code comes through
  // unchanged.
  const ProgramRun failed = RunProgramCapturing(HelperPath(), {"exit-with", "7"});
  EXPECT_EQ(failed.exitCode, 7);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "");
}

TEST(RunProgramCapturing, KillsAProgramThatOverrunsItsBound) {
  TempRoot root;
  const ProgramRun run = RunProgramCapturing(HelperPath(), {"serve-and-hang", "TestKitOverrun"}, 200);
  // Exit codes lie between 0 and 255, so -1 cannot be one. A program that could not start gives -1
  // as well, so the code alone does not tell the two apart.
  EXPECT_EQ(run.exitCode, -1);
}

TEST(RunProgramCapturing, GivesMinusOneForAProgramThatCannotStart) {
  TempRoot root;
  EXPECT_EQ(RunProgramCapturing(root.path() + "/no-such-program", {}).exitCode, -1);
}

TEST(RunProgramForOutput, CapturesStandardOutputOnly) {
  // Starts out filled to show that the text is replaced even when the program prints nothing.
  std::string out = "stale";
  EXPECT_EQ(norrik::testing::RunProgramForOutput(HelperPath(), {"exit-with", "3"}, &out), 3);
  EXPECT_EQ(out, "");
  TempRoot root;
  EXPECT_EQ(norrik::testing::RunProgramForOutput(HelperPath(), {"describe-start", root.path() + "/s"}, &out), 0);
  // The same helper run also writes "to stderr", which must not turn up here.
  EXPECT_EQ(out, "to stdout\n");
}

}  // namespace
