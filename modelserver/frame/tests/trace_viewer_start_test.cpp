// The trace viewer as the model server starts it: one per platform root, detached from the
// caller's streams, gone after its quiet period.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/loomtrace/loomtrace.h"
#include "testing/environment.h"
#include "testing/program_runner.h"
#include "testing/root_processes.h"
#include "testing/temp_root.h"
#include "testing/trace_viewer_capture.h"

using norrik::testing::BinPath;
using norrik::testing::TempRoot;
using norrik::testing::TraceViewerCapture;

using namespace std::chrono_literals;

namespace {

// A program started with its standard output and error on a pipe, as `$(program)` does.
class Captured {
 public:
  explicit Captured(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<char*> raw;
    for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      execv(raw[0], raw.data());
      _exit(127);
    }
    close(fds[1]);
    read_ = fds[0];
  }
  ~Captured() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (read_ >= 0) close(read_);
  }
  // Reads until every writer has closed the pipe, within `bound`; then collects the program.
  // Whether the pipe closed and the program exited 0.
  bool FinishesWithin(std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    char buffer[4096];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{read_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      ssize_t n = read(read_, buffer, sizeof buffer);
      if (n == 0) break;
      if (n > 0) output_.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    pid_t done = waitpid(pid_, &status, 0);
    pid_ = -1;
    return done > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int read_ = -1;
  std::string output_;
};

class ServerStartedViewer : public ::testing::Test {
 protected:
  std::vector<pid_t> Viewers() const { return norrik::testing::ProgramsForRoot(BinPath("loomtrace"), root_.path()); }
  // A quiet period no pause of a loaded machine between two steps of a test comes near: the
  // viewer runs on until the test ends it (the root's processes end with the root) unless a
  // test sets its own.
  norrik::testing::ScopedEnvironment quiet_{"NORRIK_LOOMTRACE_QUIET_MS", "600000"};
  TempRoot root_;
};

}  // namespace

TEST_F(ServerStartedViewer, SimultaneousStartsShareOneViewerThatLeavesTheirOutputAlone) {
  Captured first({BinPath("Cadastre"), "/RegServer"});
  Captured second({BinPath("Cadastre"), "/RegServer"});
  pid_t pids[] = {first.pid(), second.pid()};
  // Like out=$(Cadastre /RegServer): each returns although the viewer it may have started runs on.
  EXPECT_TRUE(first.FinishesWithin(60s)) << first.output();
  EXPECT_TRUE(second.FinishesWithin(60s)) << second.output();
  EXPECT_TRUE(norrik::LoomtraceViewerPresent());
  // A viewer that found another serving the root ends at once; the one serving runs on.
  std::vector<pid_t> viewers;
  norrik::testing::WaitUntil(
      [&] {
        viewers = Viewers();
        return viewers.size() <= 1;
      },
      60000);
  EXPECT_EQ(viewers.size(), 1u);
  // Both sessions went to the one viewer, into its log under run/.
  auto lines = TraceViewerCapture::LinesWithoutTimes(norrik::LoomtraceLogPath());
  for (pid_t pid : pids) {
    for (const char* what : {"opened", "closed"}) {
      std::string marker = std::string("--- session ") + what + " by process " + std::to_string(pid) + " ---";
      EXPECT_EQ(std::count(lines.begin(), lines.end(), marker), 1) << marker;
    }
  }
}

TEST_F(ServerStartedViewer, NextStartUsesTheRunningViewerWhichEndsAfterItsQuietPeriod) {
  constexpr auto kQuiet = 15s;
  norrik::testing::ScopedEnvironment quiet{"NORRIK_LOOMTRACE_QUIET_MS", "15000"};
  // The test holds a session of its own open in the first start's viewer, so that its quiet
  // period cannot end it before the second start, however slowly the steps follow each other.
  // The session can only be opened once that viewer runs: if it has gone by then, no less than
  // its quiet period has passed since the first start began (else it ended too early, a fault),
  // and the machine kept the test from its next step that long; the round is begun again.
  std::vector<pid_t> viewers;
  for (;;) {
    const auto began = std::chrono::steady_clock::now();
    Captured first({BinPath("Cadastre"), "/RegServer"});
    ASSERT_TRUE(first.FinishesWithin(60s)) << first.output();
    viewers = Viewers();
    ASSERT_LE(viewers.size(), 1u);
    if (!viewers.empty() && norrik::SendToLoomtrace(norrik::kLoomtraceOpen, nullptr, 0, 60000) == ERROR_SUCCESS) break;
    ASSERT_GE(std::chrono::steady_clock::now() - began, kQuiet) << "the viewer ended before its quiet period";
    ASSERT_TRUE(norrik::testing::WaitUntil([&] { return Viewers().empty(); }, 60000));
  }
  // Only the test's session could hold it: the viewer it reached is the one the first start left.
  ASSERT_EQ(Viewers(), viewers);
  Captured second({BinPath("Cadastre"), "/RegServer"});
  ASSERT_TRUE(second.FinishesWithin(60s)) << second.output();
  EXPECT_EQ(Viewers(), viewers);
  const auto closed = std::chrono::steady_clock::now();
  ASSERT_EQ(norrik::SendToLoomtrace(norrik::kLoomtraceClose, nullptr, 0, 60000), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(norrik::testing::WaitUntil([&] { return Viewers().empty(); }, 60000 + 15000));
  EXPECT_GE(std::chrono::steady_clock::now() - closed, kQuiet);
  EXPECT_FALSE(norrik::LoomtraceViewerPresent());
}
