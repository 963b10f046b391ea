// The bridge in process over the simulated module driver: one stack per configured module on
// its port, the module walk's mutex and driver rules (and the start time it asks for while it
// waits), and a bridge destroyed right after it was made.
#include "relay/service/bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/com/combase.h"
#include "platform/moduledriver/moduledriver_testing.h"
#include "platform/win32/message_box.h"
#include "platform/win32/named_mutex.h"
#include "platform/win32/service.h"
#include "relay/framework/tests/relay_test.h"
#include "relay/host/udp_channel.h"
#include "relay/module/module_channel.h"
#include "relay/service/service_shell.h"
#include "testing/program_runner.h"
#include "testing/relay_root.h"

namespace relay::testing {
namespace {

namespace driver = norrik::moduledriver;
using norrik::testing::FreePortBase;
using norrik::testing::WriteRelayRoot;

class BridgeTest : public RelayTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    driver::UseInProcess();
    driver::ResetPlatform();
    norrik::SetMessageBoxHook([this](const std::string& text, const std::string&, UINT) {
      messages_.push_back(text);
      return IDOK;
    });
  }
  void TearDown() override {
    norrik::SetMessageBoxHook(nullptr);
    CBridge::SetMutexWaitMs(60000);
    driver::ClearFailures();
    driver::ResetPlatform();
    CoUninitialize();
    RelayTest::TearDown();
  }

  norrik::testing::TempRoot root_;
  std::vector<std::string> messages_;
};

TEST_F(BridgeTest, OneStackPerConfiguredModuleOnItsPort) {
  const WORD base = FreePortBase(3);
  ASSERT_NE(base, 0);
  WriteRelayRoot(root_, {{1, 2200, "Norrik-2200"}, {2, 4321, ""}, {3, 2210, "Norrik-2210"}}, base);
  ::testing::internal::CaptureStderr();
  auto bridge = std::make_unique<CBridge>();
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(messages_.empty()) << messages_.front();
  EXPECT_TRUE(bridge->IsConfigured());
  EXPECT_EQ(bridge->GetPlatformType(), kPlatformNorrik);
  ASSERT_EQ(bridge->GetStacks().size(), 2u);
  EXPECT_EQ(bridge->GetStacks()[0].pUdpChannel->GetLocalPort(), base + 1);
  EXPECT_EQ(bridge->GetStacks()[1].pUdpChannel->GetLocalPort(), base + 3);
  EXPECT_EQ(bridge->GetStacks()[1].pModuleChannel->GetPosition(), MakeModulePosition(0, 0, 1, 3));
  EXPECT_EQ(lines, "stack unit=1 slot=1 port=" + std::to_string(base + 1) + "\nstack unit=1 slot=3 port=" +
                       std::to_string(base + 3) + "\n");
  bridge.reset();
}

// A port another socket holds leaves its module out with the stack message; the others are
// served, and the status lines name both while the bridge lives (and only the left-out port after).
TEST_F(BridgeTest, APortTakenLeavesItsModuleOutAndTheStatusLinesNameBoth) {
  const WORD base = FreePortBase(3);
  ASSERT_NE(base, 0);
  WriteRelayRoot(root_, {{1, 2200, "Norrik-2200"}, {2, 2210, "Norrik-2210"}, {3, 2220, "Norrik-2220"}}, base);
  auto held = std::make_unique<norrik::testing::HeldUdpPorts>();
  ASSERT_TRUE(held->Hold(static_cast<WORD>(base + 2)));
  const std::string first = std::to_string(base + 1), second = std::to_string(base + 2), third = std::to_string(base + 3);
  {
    ::testing::internal::CaptureStderr();
    CBridge bridge;
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(bridge.IsConfigured());
    ASSERT_EQ(bridge.GetStacks().size(), 2u);
    EXPECT_EQ(bridge.GetUnservedPorts(), std::vector<WORD>{static_cast<WORD>(base + 2)});
    EXPECT_EQ(messages_, std::vector<std::string>{"Unable to instantiate the communication stack for the module at "
                                                  "position unit=1, slot=2\n\nPlease contact the customer support"});
    EXPECT_EQ(CBridge::PortStatusLines(), "SERVED_PORTS=" + first + "," + third + "\nUNSERVED_PORTS=" + second + "\n");
  }
  held.reset();
  EXPECT_EQ(CBridge::PortStatusLines(), "SERVED_PORTS=\nUNSERVED_PORTS=" + second + "\n");
}

TEST_F(BridgeTest, APortPast65535SkipsItsModuleWithTheStackMessage) {
  WriteRelayRoot(root_, {{3, 2200, "Norrik-2200"}}, 65533);
  CBridge bridge;
  EXPECT_TRUE(bridge.GetStacks().empty());
  EXPECT_EQ(messages_, std::vector<std::string>{"Unable to instantiate the communication stack for the module at "
                                                "position unit=1, slot=3\n\nPlease contact the customer support"});
}

TEST_F(BridgeTest, AnAbandonedMutexCountsAsTakenAndAHeldOneSkipsAfterTheBound) {
  const WORD base = FreePortBase(1);
  ASSERT_NE(base, 0);
  WriteRelayRoot(root_, {{1, 2200, "Norrik-2200"}}, base);
  HANDLE kept = nullptr;
  std::thread([&] { kept = CreateMutexA(nullptr, TRUE, "QuozSrvMutex"); }).join();  // owner gone
  ASSERT_NE(kept, nullptr);
  {
    CBridge bridge;
    EXPECT_EQ(bridge.GetStacks().size(), 1u);
    EXPECT_TRUE(messages_.empty());
  }
  CloseHandle(kept);

  // Held by a live thread: each module waits its bound and is skipped with a message.
  CBridge::SetMutexWaitMs(50);
  HANDLE held = CreateMutexA(nullptr, TRUE, "QuozSrvMutex");
  std::thread([&] {
    CBridge bridge;
    EXPECT_TRUE(bridge.GetStacks().empty());
  }).join();
  ReleaseMutex(held);
  CloseHandle(held);
  ASSERT_FALSE(messages_.empty());
  for (const std::string& m : messages_) EXPECT_NE(m.find("Unable to take QuozSrvMutex for the module at position"), std::string::npos);
  EXPECT_NE(std::find(messages_.begin(), messages_.end(),
                      "Unable to take QuozSrvMutex for the module at position unit=1, slot=1; the module is not served"),
            messages_.end());
}

TEST_F(BridgeTest, AFirstHolderThatCannotInitialiseTheDriverEndsTheLoad) {
  WriteRelayRoot(root_, {{1, 2200, "Norrik-2200"}}, 47000);
  driver::FailCall(driver::DriverCall::kInitialize, E_FAIL);
  CBridge bridge;
  EXPECT_TRUE(bridge.GetStacks().empty());
  EXPECT_FALSE(bridge.IsConfigured());
  EXPECT_EQ(messages_, std::vector<std::string>{"Unable to initialize the module driver"});
}

// A module manager holding the shared mutex makes the start wait: the service tells its manager
// the start goes on (a checkpoint per wait, with the time it may still need) before each wait,
// and says nothing when the mutex is free.
TEST_F(BridgeTest, WaitingForTheSharedMutexExtendsTheServiceStart) {
  const WORD base = FreePortBase(3);
  ASSERT_NE(base, 0);
  WriteRelayRoot(root_, {{1, 2200, "Norrik-2200"}, {2, 2210, "Norrik-2210"}}, base);
  CBridge::SetMutexWaitMs(50);
  // What the service's start reports: each report's state, checkpoint and wait hint.
  auto start = [](bool holdMutex) {
    HANDLE held = holdMutex ? CreateMutexA(nullptr, TRUE, "QuozSrvMutex") : nullptr;
    norrik::ServiceManagerFake fake;
    CServiceShell shell([](DWORD*) { return std::static_pointer_cast<void>(std::make_shared<CBridge>()); });
    SetProgramServiceShell(&shell);
    std::thread service([&] { shell.Run(); });
    EXPECT_GE(fake.WaitForReport(SERVICE_RUNNING, 60000), 0);
    fake.Control(SERVICE_CONTROL_STOP);
    EXPECT_GE(fake.WaitForReport(SERVICE_STOPPED, 60000), 0);
    service.join();
    SetProgramServiceShell(nullptr);
    if (held) {
      ReleaseMutex(held);
      CloseHandle(held);
    }
    std::vector<std::string> reports;
    for (const SERVICE_STATUS& s : fake.Reports()) {
      if (s.dwCurrentState != SERVICE_START_PENDING) break;
      reports.push_back(std::to_string(s.dwCheckPoint) + "/" + std::to_string(s.dwWaitHint));
    }
    return reports;
  };
  // The walk takes the mutex for each of the four positions: the platform's two controllers and
  // the two modules; each waited its bound and was left out.
  EXPECT_EQ(start(true), (std::vector<std::string>{"0/500", "1/40000", "2/40000", "3/40000", "4/40000"}));
  EXPECT_EQ(messages_.size(), 4u);
  EXPECT_EQ(start(false), (std::vector<std::string>{"0/500"}));
}

TEST_F(BridgeTest, DestroyedRightAfterItWasMadeWithoutConfiguration) {
  for (int i = 0; i < 5; ++i) {
    auto bridge = std::make_unique<CBridge>();
    bridge.reset();
  }
  EXPECT_EQ(messages_.size(), 5u);
  EXPECT_EQ(messages_.front(), "Unable to obtain from the registry the path for the configuration file");
  EXPECT_FALSE(CBridge().IsConfigured());
}

// The clock watch asks module channels for life while the router's close thread lets their
// transport go: the channel lends its transport by counted reference, so a close never frees it
// under the poll.
TEST_F(BridgeTest, PollingAModuleChannelWhileItOpensAndClosesIsSafe) {
  root_.Write("hardware/units.ini", "[Unit1]\nSlots=4\n[Unit1.Slot2]\nModuleId=2210\nModel=Norrik-2210\n");
  driver::ResetPlatform();
  CModuleChannel channel;
  channel.SetPosition(MakeModulePosition(0, 0, 1, 2));
  channel.SetLogFolder(root_.path());
  std::atomic<bool> stop{false};
  std::atomic<int> polls{0};
  std::thread poller([&] {
    while (!stop.load()) {
      channel.WaitModuleAlive(5);
      ++polls;
    }
  });
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(channel.RequestOpen(), CChannel::kRequestDone);
    ASSERT_EQ(channel.RequestClose(), CChannel::kRequestDone);
  }
  stop = true;
  poller.join();
  EXPECT_GT(polls.load(), 0);
}

}  // namespace
}  // namespace relay::testing
