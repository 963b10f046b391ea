// The service's control loop under the fake manager: the order of its reports, INTERROGATE, a
// stop without a bridge, suspend (paused once the bridge is gone) and resume, requests queued while the loop is busy, a bridge
// that cannot be made, and the progress of a long start or stop.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/service.h"
#include "relay/service/service_shell.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

namespace {

using norrik::ServiceManagerFake;

constexpr DWORD kWait = 10000;

class ServiceLoop : public ::testing::Test {
 protected:
  ~ServiceLoop() override {
    if (runner_.joinable()) {
      fake_.Control(SERVICE_CONTROL_STOP);
      runner_.join();
    }
    SetProgramServiceShell(nullptr);
  }

  // Starts the loop with a bridge maker that notes "make" and "end" and may be held. From the
  // `failFrom`-th make on (0: never) no bridge is made, with `failCode` as the reason unless 0.
  // Making and ending a bridge each report progress `progress` times. A stop requested first
  // (`stopFirst`) is asked before the loop begins.
  void Start(int failFrom = 0, DWORD failCode = 0, bool stopFirst = false, int progress = 0) {
    shell_ = std::make_unique<CServiceShell>([this, failFrom, failCode, progress](DWORD* pExitCode) -> std::shared_ptr<void> {
      {
        std::unique_lock<std::mutex> lock(lock_);
        held_.wait(lock, [this] { return !hold_; });
      }
      Note("make");
      for (int i = 0; i < progress; ++i) ReportServiceProgress(40000);
      if (failFrom != 0 && ++makes_ >= failFrom) {
        if (failCode != 0) *pExitCode = failCode;
        return nullptr;
      }
      return std::shared_ptr<void>(new int(0), [this, progress](void* p) {
        Note("end");
        for (int i = 0; i < progress; ++i) ReportServiceProgress(30000);
        delete static_cast<int*>(p);
      });
    });
    SetProgramServiceShell(shell_.get());
    if (stopFirst) shell_->RequestStop();
    runner_ = std::thread([this] { shell_->Run(); });
  }
  void Note(const std::string& event) {
    std::lock_guard<std::mutex> lock(lock_);
    events_.push_back(event);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(lock_);
    return events_;
  }
  void Hold(bool on) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      hold_ = on;
    }
    held_.notify_all();
  }
  std::vector<DWORD> States() {
    std::vector<DWORD> states;
    for (const SERVICE_STATUS& s : fake_.Reports()) states.push_back(s.dwCurrentState);
    return states;
  }
  void StopAndJoin() {
    fake_.Control(SERVICE_CONTROL_STOP);
    ASSERT_GE(fake_.WaitForReport(SERVICE_STOPPED, kWait), 0);
    runner_.join();
  }

  norrik::testing::TempRoot root_;
  ServiceManagerFake fake_;
  std::unique_ptr<CServiceShell> shell_;
  std::thread runner_;
  std::mutex lock_;
  std::condition_variable held_;
  bool hold_ = false;
  int makes_ = 0;  // on the loop's thread only
  std::vector<std::string> events_;
};

TEST_F(ServiceLoop, StartsPendingThenRunsAndAStopEndsTheBridgeBeforeStopped) {
  Start();
  ASSERT_GE(fake_.WaitForReport(SERVICE_RUNNING, kWait), 0);
  EXPECT_EQ(fake_.RegisteredName(), "Lumetra Ferrylink");
  StopAndJoin();
  const std::vector<SERVICE_STATUS> reports = fake_.Reports();
  EXPECT_EQ(States(), (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED}));
  for (const SERVICE_STATUS& s : reports) {
    EXPECT_EQ(s.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(s.dwControlsAccepted, 0x41u);
    EXPECT_EQ(s.dwCheckPoint, 0u);
    const bool pending = s.dwCurrentState == SERVICE_START_PENDING || s.dwCurrentState == SERVICE_STOP_PENDING;
    EXPECT_EQ(s.dwWaitHint, pending ? 500u : 0u);
  }
  EXPECT_EQ(Events(), (std::vector<std::string>{"make", "end"}));
}

TEST_F(ServiceLoop, InterrogateReportsTheStateAndTheLoopGoesOn) {
  Start();
  ASSERT_GE(fake_.WaitForReport(SERVICE_RUNNING, kWait), 0);
  EXPECT_EQ(fake_.Control(SERVICE_CONTROL_INTERROGATE), static_cast<DWORD>(NO_ERROR));
  ASSERT_GE(fake_.WaitForReport(SERVICE_RUNNING, kWait, 2), 2);
  // Controls the service does not accept are queued, answered NO_ERROR and change nothing.
  EXPECT_EQ(fake_.Control(SERVICE_CONTROL_PAUSE), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(fake_.Control(SERVICE_CONTROL_POWEREVENT, 10), static_cast<DWORD>(NO_ERROR));
  StopAndJoin();
  EXPECT_EQ(States(), (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_RUNNING,
                                          SERVICE_STOP_PENDING, SERVICE_STOPPED}));
  EXPECT_EQ(Events(), (std::vector<std::string>{"make", "end"}));
}

TEST_F(ServiceLoop, SuspendEndsTheBridgeResumeMakesANewOneAndAStopWithoutBridgeStillStops) {
  Start();
  ASSERT_GE(fake_.WaitForReport(SERVICE_RUNNING, kWait), 0);
  fake_.Control(SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND);
  // The suspend is told once the bridge has ended, not before.
  ASSERT_GE(fake_.WaitForReport(SERVICE_PAUSED, kWait), 0);
  EXPECT_EQ(Events(), (std::vector<std::string>{"make", "end"}));
  EXPECT_FALSE(shell_->HasBridge());
  EXPECT_EQ(shell_->CurrentState(), static_cast<DWORD>(SERVICE_PAUSED));
  fake_.Control(SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMESUSPEND);
  fake_.Control(SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC);  // a bridge exists: nothing
  fake_.Control(SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND);
  fake_.Control(SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND);  // none left to end: nothing
  StopAndJoin();
  EXPECT_EQ(Events(), (std::vector<std::string>{"make", "end", "make", "end"}));
  // A suspend pauses, a resume that made its bridge runs again; the stop finds no bridge and
  // still stops.
  EXPECT_EQ(States(), (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_PAUSED, SERVICE_RUNNING,
                                          SERVICE_PAUSED, SERVICE_STOP_PENDING, SERVICE_STOPPED}));
}

TEST_F(ServiceLoop, RequestsQueuedWhileTheBridgeIsMadeAreServedInOrder) {
  Hold(true);
  Start();
  ASSERT_TRUE(norrik::testing::WaitUntil([&] { return fake_.Registered(); }));
  fake_.Control(SERVICE_CONTROL_INTERROGATE);
  fake_.Control(SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND);
  fake_.Control(SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC);
  fake_.Control(SERVICE_CONTROL_STOP);
  Hold(false);
  ASSERT_GE(fake_.WaitForReport(SERVICE_STOPPED, kWait), 0);
  runner_.join();
  EXPECT_EQ(States(), (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_RUNNING, SERVICE_PAUSED,
                                          SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED}));
  EXPECT_EQ(Events(), (std::vector<std::string>{"make", "end", "make", "end"}));
}

TEST_F(ServiceLoop, ABridgeThatCannotBeMadeStopsTheServiceWithItsReason) {
  Start(/*failFrom=*/1);
  ASSERT_GE(fake_.WaitForReport(SERVICE_STOPPED, kWait), 0);
  runner_.join();
  EXPECT_EQ(States(), (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_STOPPED}));
  EXPECT_EQ(fake_.Reports().back().dwWaitHint, 0u);
  EXPECT_EQ(fake_.Reports().back().dwWin32ExitCode, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(shell_->ExitCode(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

// A resume whose bridge fails (its configuration went wrong while suspended) stops the service
// with the maker's reason, as a start would.
TEST_F(ServiceLoop, AResumeWhoseBridgeFailsStopsTheServiceWithTheMakersReason) {
  Start(/*failFrom=*/2, ERROR_BAD_CONFIGURATION);
  ASSERT_GE(fake_.WaitForReport(SERVICE_RUNNING, kWait), 0);
  EXPECT_EQ(shell_->ExitCode(), 0u);
  fake_.Control(SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND);
  fake_.Control(SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC);
  ASSERT_GE(fake_.WaitForReport(SERVICE_STOPPED, kWait), 0);
  runner_.join();
  EXPECT_EQ(States(), (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_PAUSED, SERVICE_STOPPED}));
  EXPECT_EQ(fake_.Reports().back().dwWin32ExitCode, static_cast<DWORD>(ERROR_BAD_CONFIGURATION));
  EXPECT_EQ(shell_->ExitCode(), static_cast<DWORD>(ERROR_BAD_CONFIGURATION));
  EXPECT_EQ(Events(), (std::vector<std::string>{"make", "end", "make"}));
}

// Progress while the bridge is made or ended repeats the pending state with a rising checkpoint
// and its wait hint; once running, progress reports nothing.
TEST_F(ServiceLoop, ProgressOfALongStartOrStopRaisesTheCheckpointAndNothingElse) {
  Start(/*failFrom=*/0, 0, /*stopFirst=*/false, /*progress=*/2);
  ASSERT_GE(fake_.WaitForReport(SERVICE_RUNNING, kWait), 0);
  ReportServiceProgress(40000);
  fake_.Control(SERVICE_CONTROL_INTERROGATE);
  ASSERT_GE(fake_.WaitForReport(SERVICE_RUNNING, kWait, 4), 4);
  StopAndJoin();
  struct Seen {
    DWORD state, checkPoint, waitHint;
  };
  std::vector<Seen> seen;
  for (const SERVICE_STATUS& s : fake_.Reports()) seen.push_back({s.dwCurrentState, s.dwCheckPoint, s.dwWaitHint});
  const std::vector<Seen> expected = {
      {SERVICE_START_PENDING, 0, 500}, {SERVICE_START_PENDING, 1, 40000}, {SERVICE_START_PENDING, 2, 40000},
      {SERVICE_RUNNING, 0, 0},         {SERVICE_RUNNING, 0, 0},           {SERVICE_STOP_PENDING, 0, 500},
      {SERVICE_STOP_PENDING, 1, 30000}, {SERVICE_STOP_PENDING, 2, 30000}, {SERVICE_STOPPED, 0, 0}};
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE("report " + std::to_string(i));
    EXPECT_EQ(seen[i].state, expected[i].state);
    EXPECT_EQ(seen[i].checkPoint, expected[i].checkPoint);
    EXPECT_EQ(seen[i].waitHint, expected[i].waitHint);
  }
}

// A stop asked for before the loop began (the platform root gone at once) is served after the
// start, not dropped with the queue of an earlier run.
TEST_F(ServiceLoop, AStopRequestedBeforeTheLoopBeganStopsTheService) {
  Start(/*failFrom=*/0, 0, /*stopFirst=*/true);
  ASSERT_GE(fake_.WaitForReport(SERVICE_STOPPED, kWait), 0);
  runner_.join();
  EXPECT_EQ(States(), (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED}));
  EXPECT_EQ(Events(), (std::vector<std::string>{"make", "end"}));
}

}  // namespace
