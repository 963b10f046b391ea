#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/loomtrace/loomtrace.h"
#include "platform/loomtrace/loomtrace_viewer.h"
#include "platform/win32/endpoint.h"
#include "platform/win32/process.h"
#include "testing/environment.h"
#include "testing/program_runner.h"
#include "testing/root_processes.h"
#include "testing/temp_root.h"
#include "testing/trace_viewer_capture.h"

using norrik::testing::TempRoot;
using norrik::testing::TraceViewerCapture;

using namespace norrik;
using namespace std::chrono_literals;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

DWORD SendLine(const std::string& line) { return SendToLoomtrace(kLoomtraceText, line.c_str(), line.size() + 1); }

std::string Marker(const char* what, long pid) {
  return "--- session " + std::string(what) + " by process " + std::to_string(pid) + " ---";
}

std::string ViewerProgram() { return norrik::testing::BinPath("loomtrace"); }

// Waits, within `bound`, until the root's viewer has gone; whether it has.
bool ViewerGone(std::chrono::milliseconds bound) {
  return norrik::testing::WaitUntil([] { return !LoomtraceViewerPresent(); }, static_cast<int>(bound.count()));
}

// Waits, within `bound`, until the root's viewer runs; whether it does.
bool ViewerAppears(std::chrono::milliseconds bound) {
  return norrik::testing::WaitUntil([] { return LoomtraceViewerPresent(); }, static_cast<int>(bound.count()));
}

std::vector<pid_t> ViewerProcesses(const std::string& root) {
  return norrik::testing::ProgramsForRoot(ViewerProgram(), root);
}

// Opens the test's session with the viewer program, starting one when none serves the root, as a
// tracing program does: a viewer whose quiet period ends before the session reaches it (a short
// one, on a busy machine) has printed nothing, and the next one is started. Whether it opened.
bool OpenSessionWithViewerProgram() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + 120s;
  Clock::time_point nextStart = Clock::now();
  while (Clock::now() < deadline) {
    const DWORD result = SendToLoomtrace(kLoomtraceOpen, nullptr, 0);
    if (result == ERROR_SUCCESS) return true;
    if (result != ERROR_FILE_NOT_FOUND && result != ERROR_BROKEN_PIPE) return false;
    if (Clock::now() >= nextStart && !LoomtraceViewerPresent()) {
      if (!StartLoomtrace(ViewerProgram())) return false;
      nextStart = Clock::now() + 500ms;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The lines of the viewer program's log that are not the test's own session markers.
std::vector<std::string> LoggedLinesBesideTheSession() {
  std::vector<std::string> lines;
  for (std::string& line : TraceViewerCapture::LinesWithoutTimes(LoomtraceLogPath()))
    if (line != Marker("opened", getpid()) && line != Marker("closed", getpid())) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

TEST(TraceViewerLink, ViewerPrintsLinesAndSessionMarkersOfTheSender) {
  TempRoot root;
  std::string out = root.path() + "/viewer.txt";
  TraceViewerCapture viewer(out);
  ASSERT_TRUE(viewer.opened());
  EXPECT_EQ(SendToLoomtrace(kLoomtraceOpen, nullptr, 0), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(SendLine("\tError Code = 0x80070057"), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(SendLine(""), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(SendToLoomtrace(kLoomtraceClose, nullptr, 0), static_cast<DWORD>(ERROR_SUCCESS));

  std::vector<std::string> expected = {Marker("opened", getpid()), "\tError Code = 0x80070057", "",
                                       Marker("closed", getpid())};
  EXPECT_EQ(viewer.Lines(), expected);
  std::regex timed("(\\d\\d:\\d\\d:\\d\\d\\.\\d{3} [^\n]*\n){4}");
  EXPECT_TRUE(std::regex_match(ReadFile(out), timed)) << ReadFile(out);
}

TEST(TraceViewerLink, MalformedMessagesAreRefusedAndPrintNothing) {
  TempRoot root;
  TraceViewerCapture viewer(root.path() + "/viewer.txt");
  ASSERT_TRUE(viewer.opened());
  struct Case {
    DWORD code;
    std::string data;
  };
  const Case cases[] = {
      {kLoomtraceText, "ab"},                  // no terminating zero
      {kLoomtraceText, ""},                    // no data at all
      {7, std::string("x\0", 2)},              // unknown code
      {kLoomtraceOpen, std::string("x\0", 2)}, // a marker carries no data
  };
  for (const Case& c : cases)
    EXPECT_EQ(SendToLoomtrace(c.code, c.data.data(), c.data.size()), static_cast<DWORD>(ERROR_INVALID_DATA))
        << c.code << " " << c.data.size();
  std::vector<BYTE> tooLong(kLoomtraceMaxData + 1, 'x');
  EXPECT_EQ(SendToLoomtrace(kLoomtraceText, tooLong.data(), tooLong.size()),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(SendLine("still here"), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(viewer.Lines(), std::vector<std::string>{"still here"});
}

TEST(TraceViewerLink, ViewerThatNeverAnswersCostsTheSenderOnlyTheBound) {
  TempRoot root;
  auto silent = Endpoint::Create(kLoomtraceEndpoint);  // served, never answered
  ASSERT_NE(silent, nullptr);
  EXPECT_EQ(SendToLoomtrace(kLoomtraceText, "x", 2, 100), static_cast<DWORD>(ERROR_TIMEOUT));
}

TEST(TraceViewerLink, NoViewerMeansNothingToSendTo) {
  TempRoot root;
  EXPECT_FALSE(LoomtraceViewerPresent());
  EXPECT_EQ(SendLine("x"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(TraceViewerLink, OneViewerPerRootAndTheNextTakesOverWhenItEnds) {
  TempRoot root;
  std::atomic<bool> stop{false};
  {
    LoomtraceViewer first;
    ASSERT_EQ(first.Open(), LoomtraceViewer::OpenResult::kOpened);
    LoomtraceViewer second;
    EXPECT_EQ(second.Open(), LoomtraceViewer::OpenResult::kAnotherViewerRuns);
    stop = true;
    EXPECT_EQ(first.Run(stdout, stop), 0);  // gives the endpoint up
  }
  LoomtraceViewer next;
  EXPECT_EQ(next.Open(), LoomtraceViewer::OpenResult::kOpened);
}

TEST(TraceViewerLink, ViewerEndsAfterItsQuietPeriodOnlyOnceNoSessionIsOpen) {
  TempRoot root;
  TraceViewerCapture viewer(root.path() + "/viewer.txt", 100ms);
  ASSERT_TRUE(viewer.opened());
  std::this_thread::sleep_for(500ms);  // several quiet periods with the session open
  EXPECT_FALSE(viewer.ended());
  ASSERT_TRUE(viewer.CloseSession());
  EXPECT_TRUE(ViewerGone(60s));
  EXPECT_EQ(viewer.Lines(), (std::vector<std::string>{Marker("opened", getpid()), Marker("closed", getpid())}));
}

TEST(TraceViewerLink, SessionOfAProcessThatEndedWithoutClosingItDoesNotKeepTheViewer) {
  TempRoot root;
  TraceViewerCapture viewer(root.path() + "/viewer.txt", 100ms);
  ASSERT_TRUE(viewer.opened());
  // Another program opens its session and ends without closing it.
  DWORD pid = 0;
  HANDLE opener = StartProgram(norrik::testing::HelperPath(),
                               {"send-to", "Loomtrace", std::to_string(kLoomtraceOpen)}, &pid);
  ASSERT_NE(opener, nullptr);
  EXPECT_EQ(WaitForSingleObject(opener, 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(opener, &code);
  CloseHandle(opener);
  EXPECT_EQ(code, static_cast<DWORD>(kLoomtracePrinted));
  // Once the test's own session is closed, only the ended program's is left.
  ASSERT_TRUE(viewer.CloseSession());
  EXPECT_TRUE(ViewerGone(60s));
  EXPECT_EQ(viewer.Lines(), (std::vector<std::string>{Marker("opened", getpid()), Marker("opened", pid),
                                                      Marker("closed", getpid())}));
}

TEST(TraceViewerLink, ProgramStartedViewerLogsUnderRunAndEndsAfterItsLastSession) {
  TempRoot root;
  norrik::testing::ScopedEnvironment quiet("NORRIK_LOOMTRACE_QUIET_MS", "300");
  ASSERT_TRUE(OpenSessionWithViewerProgram());
  EXPECT_EQ(SendLine("line from the test"), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(SendToLoomtrace(kLoomtraceClose, nullptr, 0), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(ViewerGone(60s));
  std::vector<std::string> expected = {Marker("opened", getpid()), "line from the test", Marker("closed", getpid())};
  EXPECT_EQ(TraceViewerCapture::LinesWithoutTimes(LoomtraceLogPath()), expected);
}

// The trace log is capped as the event log is: past the cap it becomes ".old" once and printing
// goes on in a new log, with no line lost in the turn.
TEST(TraceViewerLink, ProgramStartedViewerRotatesItsLogOnceItIsFull) {
  TempRoot root;
  norrik::testing::ScopedEnvironment quiet("NORRIK_LOOMTRACE_QUIET_MS", "300");
  // The session keeps the viewer through any pause between two lines.
  ASSERT_TRUE(OpenSessionWithViewerProgram());
  const std::string padding(60000, '.');
  const int lines = static_cast<int>(kLoomtraceLogCap / padding.size()) + 10;
  for (int i = 0; i < lines; ++i) ASSERT_EQ(SendLine(std::to_string(i) + padding), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(SendToLoomtrace(kLoomtraceClose, nullptr, 0), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(ViewerGone(60s));
  std::vector<std::string> printed = TraceViewerCapture::LinesWithoutTimes(LoomtraceLogPath() + ".old");
  ASSERT_FALSE(printed.empty());
  ASSERT_EQ(printed.front(), Marker("opened", getpid()));
  printed.erase(printed.begin());
  const std::size_t inOld = printed.size();
  for (auto& line : LoggedLinesBesideTheSession()) printed.push_back(std::move(line));
  ASSERT_EQ(printed.size(), static_cast<std::size_t>(lines));
  EXPECT_LT(inOld, printed.size());
  for (int i = 0; i < lines; ++i) EXPECT_EQ(printed[i], std::to_string(i) + padding);
  struct stat old {};
  ASSERT_EQ(stat((LoomtraceLogPath() + ".old").c_str(), &old), 0);
  EXPECT_LT(static_cast<std::size_t>(old.st_size), kLoomtraceLogCap + 2 * padding.size());
}

TEST(TraceViewerLink, SimultaneousStartsLeaveOneViewer) {
  TempRoot root;
  norrik::testing::ScopedEnvironment quiet("NORRIK_LOOMTRACE_QUIET_MS", "300");
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(StartLoomtrace(ViewerProgram()));
  // The session holds the one that took the endpoint while the losers end, at once.
  ASSERT_TRUE(OpenSessionWithViewerProgram());
  std::vector<pid_t> viewers = ViewerProcesses(root.path());
  for (int i = 0; i < 3000 && viewers.size() > 1; ++i) {
    std::this_thread::sleep_for(20ms);
    viewers = ViewerProcesses(root.path());
  }
  EXPECT_EQ(viewers.size(), 1u);
  EXPECT_EQ(SendLine("served"), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(SendToLoomtrace(kLoomtraceClose, nullptr, 0), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(ViewerGone(60s));
  EXPECT_EQ(LoggedLinesBesideTheSession(), std::vector<std::string>{"served"});
}

TEST(TraceViewerLink, WorksUnderARootOf200Characters) {
  TempRoot root;
  std::string deep = root.path() + "/";
  deep += std::string(200 - deep.size(), 'r');
  ASSERT_EQ(deep.size(), 200u);
  root.MakeFolder(deep.substr(root.path().size() + 1));
  {
    norrik::testing::ScopedEnvironment deepRoot("NORRIK_ROOT", deep.c_str());
    norrik::testing::ScopedEnvironment quiet("NORRIK_LOOMTRACE_QUIET_MS", "300");
    ASSERT_TRUE(OpenSessionWithViewerProgram());
    EXPECT_EQ(SendLine("deep"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(SendToLoomtrace(kLoomtraceClose, nullptr, 0), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(ViewerGone(60s));
    EXPECT_EQ(LoggedLinesBesideTheSession(), std::vector<std::string>{"deep"});
  }
}

TEST(TraceViewerLink, ViewerEndsWhenItsPlatformRootIsRemoved) {
  std::string rootPath;
  {
    TempRoot root;
    rootPath = root.path();
    ASSERT_TRUE(StartLoomtrace(ViewerProgram()));  // the default quiet period of 30 s
    ASSERT_TRUE(ViewerAppears(60s));
    ASSERT_EQ(ViewerProcesses(rootPath).size(), 1u);
  }
  std::vector<pid_t> viewers = ViewerProcesses(rootPath);
  for (int i = 0; i < 500 && !viewers.empty(); ++i) {
    std::this_thread::sleep_for(20ms);
    viewers = ViewerProcesses(rootPath);
  }
  EXPECT_TRUE(viewers.empty());
  for (pid_t pid : viewers) kill(pid, SIGKILL);
}

TEST(TraceViewerLink, ViewerIsStartedOnlyByAnAbsolutePath) {
  TempRoot root;
  // A program named like the viewer in the current folder and on the search path.
  std::string fakeFolder = root.path() + "/fake";
  std::string marker = root.path() + "/fake-ran";
  root.Write("fake/loomtrace", "#!/bin/sh\ntouch '" + marker + "'\n");
  chmod((fakeFolder + "/loomtrace").c_str(), 0755);
  norrik::testing::ScopedEnvironment path("PATH", norrik::testing::SearchPathWith(fakeFolder).c_str());
  norrik::testing::ScopedWorkingFolder folder(fakeFolder);
  ASSERT_TRUE(folder.entered());
  EXPECT_FALSE(StartLoomtrace("loomtrace"));
  EXPECT_FALSE(StartLoomtrace("./loomtrace"));
  EXPECT_FALSE(StartLoomtrace(""));
  EXPECT_FALSE(StartLoomtrace(root.path() + "/no-such-program"));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// A root near the system's limit on a path: the viewer serves while its socket can be named (the
// socket reached through its folder, its path being far too long for a socket address); one byte
// deeper it says why it cannot, no program starts a viewer there, and nothing is left behind.
TEST(TraceViewerLink, RootNearThePathLimitIsServedOrRefusedSayingWhyWithNothingLeftBehind) {
  TempRoot base;
  // Below the root: "/run/" and the socket's name, "endpoint." with 32 hex digits and ".sock".
  constexpr std::size_t kDeepestServed = PATH_MAX - 1 - (5 + 46);
  {
    const std::string root = base.MakeDeepFolder(kDeepestServed);
    norrik::testing::ScopedEnvironment deepRoot("NORRIK_ROOT", root.c_str());
    {
      TraceViewerCapture viewer(base.path() + "/viewer.txt");
      ASSERT_TRUE(viewer.opened());
      EXPECT_EQ(SendLine("near the limit"), static_cast<DWORD>(ERROR_SUCCESS));
      EXPECT_EQ(viewer.Lines(), std::vector<std::string>{"near the limit"});
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(root + "/run"))
      left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"endpoint.Loomtrace.lock"});
  }
  const std::string root = base.MakeDeepFolder(kDeepestServed + 1);
  norrik::testing::ScopedEnvironment deepRoot("NORRIK_ROOT", root.c_str());
  LoomtraceViewer viewer;
  EXPECT_EQ(viewer.Open(), LoomtraceViewer::OpenResult::kFailed);
  EXPECT_EQ(viewer.OpenError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_FALSE(StartLoomtrace(ViewerProgram()));
  const norrik::testing::ProgramRun run = norrik::testing::RunProgramCapturing(ViewerProgram(), {});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("the platform root's path is too long for its socket"), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::is_empty(root));
}
