// The drop counts' lines in the service's status file, written by the service's own dispatcher
// in this process: a refresh that could not write the file says so, and the report writes the
// counts again once the file can be written, even when they have not changed since.
#include "relay/service/drop_report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/service.h"
#include "relay/framework/drop_counts.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

namespace {

using norrik::testing::TempRoot;
using norrik::testing::WaitUntil;

// A service main function that reports RUNNING, then STOPPED once told to end.
struct StatusService {
  static inline std::atomic<bool> end{false};
  static DWORD Handler(DWORD, DWORD, LPVOID, LPVOID) { return NO_ERROR; }
  static void Main(DWORD, LPSTR*) {
    SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExA("Lumetra Ferrylink", Handler, nullptr);
    if (!handle) return;
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
    SetServiceStatus(handle, &status);
    WaitUntil([] { return end.load(); }, 60000, 2);
    status.dwCurrentState = SERVICE_STOPPED;
    SetServiceStatus(handle, &status);
  }
};

// The report's refreshes and what each answered.
class RefreshLog {
 public:
  bool Refresh() {
    const bool written = norrik::RefreshServiceStatus();
    std::lock_guard<std::mutex> lock(lock_);
    answers_.push_back(written);
    return written;
  }
  // Whether a refresh after the first `skip` failed.
  bool FailedAfter(std::size_t skip) {
    std::lock_guard<std::mutex> lock(lock_);
    for (std::size_t i = skip; i < answers_.size(); ++i)
      if (!answers_[i]) return true;
    return false;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(lock_);
    return answers_.size();
  }

 private:
  std::mutex lock_;
  std::vector<bool> answers_;
};

// The dispatcher on a thread of its own, ended (its main function told to return) with the object.
class Dispatcher {
 public:
  Dispatcher() {
    StatusService::end = false;
    thread_ = std::thread([] {
      char name[] = "Lumetra Ferrylink";
      const SERVICE_TABLE_ENTRYA table[] = {{name, StatusService::Main}, {nullptr, nullptr}};
      StartServiceCtrlDispatcherA(table);
    });
  }
  ~Dispatcher() {
    StatusService::end = true;
    thread_.join();
  }

 private:
  std::thread thread_;
};

// A full disk is played by a folder in the status file's place: nothing can be renamed over it.
TEST(DropReport, AStatusWriteThatFailedIsTriedAgainUntilTheFileHoldsTheCounts) {
  TempRoot root;
  const std::string statusPath = root.path() + "/run/ferrylink.status";
  RefreshLog log;
  {
    // As the program does: the lines are the report's before the service reports its first state.
    CDropReport report(20, [] { return std::string("OTHER=1\n"); }, [&] { return log.Refresh(); });
    Dispatcher dispatcher;
    ASSERT_TRUE(WaitUntil([&] { return root.Read("run/ferrylink.status").find("STATE=RUNNING\n") == 0; }, 30000));
    EXPECT_NE(root.Read("run/ferrylink.status").find(g_DropCounts.StatusLines() + "OTHER=1\n"), std::string::npos)
        << root.Read("run/ferrylink.status");

    ASSERT_TRUE(std::filesystem::remove(statusPath));
    ASSERT_TRUE(std::filesystem::create_directory(statusPath));
    EXPECT_FALSE(norrik::RefreshServiceStatus()) << "a refresh that wrote nothing said it had";
    EXPECT_TRUE(norrik::ServiceStatusBehind());
    const std::size_t before = log.Count();
    for (int i = 0; i < 5; ++i) g_DropCounts.Count(DropReason::kMalformed);
    const std::string counts = g_DropCounts.StatusLines();
    ASSERT_TRUE(WaitUntil([&] { return log.FailedAfter(before); }, 30000)) << "the report never tried the new counts";

    // Space is back: a later period writes the counts without any new drop.
    std::filesystem::remove_all(statusPath);
    EXPECT_TRUE(WaitUntil([&] { return root.Read("run/ferrylink.status").find(counts) != std::string::npos; }, 30000))
        << root.Read("run/ferrylink.status") << "expected " << counts;
    EXPECT_EQ(root.Read("run/ferrylink.status").find("STATE=RUNNING\n"), 0u);
    EXPECT_TRUE(WaitUntil([] { return !norrik::ServiceStatusBehind(); }, 30000));
  }
  EXPECT_EQ(root.Read("run/ferrylink.status").find("STATE=STOPPED\n"), 0u);
}

}  // namespace
