// The stack assembly: six objects built, wired and taken down around a simulated module, with
// a host played by a UDP socket of the test.
#include "relay/service/module_stack.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <thread>

#include "platform/moduledriver/moduledriver_testing.h"
#include "relay/framework/tests/relay_test.h"
#include "relay/host/udp_channel.h"
#include "relay/module/module_channel.h"
#include "relay/protocol/opcode_endpoint.h"
#include "relay/protocol/router_layer.h"
#include "relay/protocol/tests/relay_packets.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"
#include "testing/udp_peer.h"

namespace relay::testing {
namespace {

namespace driver = norrik::moduledriver;
using norrik::testing::UdpPeer;
using norrik::testing::WaitUntil;

constexpr ULONG kPosition = MakeModulePosition(0, 0, 1, 2);
const CModulePower::Budget kIdle = {10, 20, 30, 40, 1};

class ModuleStackTest : public RelayTest {
 protected:
  void SetUp() override {
    // The unit table has to be on disk before a stack is built, since the build is handed this
    // root only as its log folder and takes no table.
    root_.Write("hardware/units.ini", "[Unit1]\nSlots=4\n[Unit1.Slot2]\nModuleId=2210\nModel=Norrik-2210\n");
    ASSERT_TRUE(servers_.Joined());
    settings_.bindAddress = htonl(INADDR_LOOPBACK);
    settings_.logFolder = root_.path();
  }
  void TearDown() override {
    // Runs after every test, so it also meets a stack whose build failed and one that the test has
    // already destroyed. It comes before the base teardown, which then finds the stack gone.
    DestroyModuleStack(stack_);
    RelayTest::TearDown();
  }
  // The port is read between building and enabling: with `udpPort` 0 the number is known only once
  // the channel has its socket. If the build fails, `port_` stays 0.
  bool Build() {
    if (!BuildModuleStack(&stack_, kPosition, kIdle, settings_)) return false;
    port_ = stack_.pUdpChannel->GetLocalPort();
    return EnableModuleStack(stack_);
  }
  // The next datagram whose protocol identifier is `id`.
  std::vector<BYTE> Next(UdpPeer& peer, BYTE id) {
    // Datagrams with another identifier are dropped for good, so callers must ask in the order
    // they expect answers. A timeout or twenty mismatches gives an empty vector; check the size
    // before indexing.
    for (int i = 0; i < 20; ++i) {
      auto got = peer.Receive(5000);
      if (!got) break;
      if (got->size() >= 2 && (*got)[1] == id) return *got;
    }
    return {};
  }

  norrik::testing::TempRoot root_;
  norrik::moduledriver::InProcessModuleServers servers_;
  ModuleStackSettings settings_;
  ModuleStack stack_;
  WORD port_ = 0;
};

TEST_F(ModuleStackTest, APortAlreadyTakenFailsTheBuildAndLeavesNothing) {
  UdpPeer holder;
  ASSERT_TRUE(holder.IsOpen());
  // `holder` stays open to the end of the test, so this port is still occupied when the build
  // tries to bind it.
  settings_.udpPort = holder.Port();
  EXPECT_FALSE(BuildModuleStack(&stack_, kPosition, kIdle, settings_));
  EXPECT_EQ(stack_.pUdpChannel, nullptr);
  EXPECT_EQ(stack_.pRouter, nullptr);
  EXPECT_FALSE(BuildModuleStack(nullptr, kPosition, kIdle, settings_));
  // The same `stack_` is built again, which shows that the failed attempt left it reusable. Port 0
  // lets the system pick a free one.
  settings_.udpPort = 0;
  ASSERT_TRUE(Build());
  EXPECT_NE(port_, 0);
  ModuleStack empty;
  EXPECT_FALSE(EnableModuleStack(empty));
  EXPECT_FALSE(WireModuleStack(empty));
}

TEST_F(ModuleStackTest, HostCommandsReachTheEndpointThroughTheFirstLayer) {
  ASSERT_TRUE(Build());
  UdpPeer host;
  ASSERT_TRUE(host.SendTo(port_, PeerIdRequest(host.Port())));
  std::vector<BYTE> answer = Next(host, 3);
  ASSERT_EQ(answer.size(), 12u);
  EXPECT_EQ(answer[0], 4);
  EXPECT_EQ(answer[3], 0);  // the first layer's first sequence number
  // Indexes written `4 + n` count from the end of the four-byte header, so this is payload byte 2.
  EXPECT_EQ(answer[4 + 2], 1);
  EXPECT_EQ(answer[4 + 1], 0);  // peer id 0
  EXPECT_EQ(answer[4 + 3], 0);
  ASSERT_TRUE(host.SendTo(port_, Command(2, 0)));
  answer = Next(host, 3);
  ASSERT_EQ(answer.size(), 12u);
  // Same layer, next answer: the sequence byte goes from 0 to 1.
  EXPECT_EQ(answer[3], 1);
  EXPECT_EQ(answer[4 + 2], 3);
  EXPECT_EQ(answer[4 + 3], 0);
  EXPECT_TRUE(stack_.pRouter->IsPeerListEmpty(CRouterLayer::kCommandList));
}

TEST_F(ModuleStackTest, ModuleCommandsReachTheEndpointAndItsMessagesCarryTheSecondLayersSequence) {
  ASSERT_TRUE(Build());
  UdpPeer host;
  // Two host answers go through the first layer first; the module's sequence starts apart.
  ASSERT_TRUE(host.SendTo(port_, PeerIdRequest(host.Port())));
  ASSERT_FALSE(Next(host, 3).empty());
  ASSERT_TRUE(host.SendTo(port_, OpenRequest(host.Port())));
  const std::vector<BYTE> reply = Next(host, 1);
  ASSERT_EQ(reply.size(), 36u);
  EXPECT_EQ(reply[15], 7);
  // The module asks for the clock on its own; the endpoint's answer goes down the second layer.
  ASSERT_TRUE(WaitUntil([&] { return driver::LinkRecordHas(kPosition, "clock answer, status 0"); }, 10000));
  // The fourth byte is the sequence number. It is 00 although the first layer has already answered
  // the host, so the two layers count separately.
  EXPECT_TRUE(driver::LinkRecordHas(kPosition, "bytes: 04 03 00 00 07 FF 05 00"));
  EXPECT_EQ(stack_.pEndpoint->SendTimeSync(COpcodeEndpoint::kClockTime), COpcodeEndpoint::kTimeSyncSent);
  ASSERT_TRUE(WaitUntil([&] { return driver::LinkRecordHas(kPosition, "time synchronisation"); }));
  // The second message down this layer carries 01 in the fourth byte, following the clock answer's
  // 00.
  EXPECT_TRUE(driver::LinkRecordHas(kPosition, "bytes: 04 03 00 01 07 FF 0E 0B FF FF 07 00 01"));
}

TEST_F(ModuleStackTest, TakingAStackDownUnderTrafficReleasesEveryBlock) {
  ASSERT_TRUE(Build());
  UdpPeer host;
  ASSERT_TRUE(host.SendTo(port_, OpenRequest(host.Port())));
  ASSERT_FALSE(Next(host, 1).empty());
  std::atomic<bool> stop{false};
  // The thread uses only `host`, `port_` and `stop`, never `stack_`, so the main thread can clear
  // the stack's pointers while it sends.
  std::thread sender([&] {
    while (!stop.load()) {
      host.SendTo(port_, OpcodePacket(1, 64));
      host.SendTo(port_, PeerIdRequest(host.Port()));
    }
  });
  // Waiting for one 64-byte frame at the module proves that traffic is flowing through the whole
  // stack before it is taken down.
  ASSERT_TRUE(WaitUntil([&] { return driver::LinkRecordHas(kPosition, "frame from relay, flags 01, 64 bytes"); }));
  // Destroyed before `stop` is set, so datagrams keep arriving throughout the teardown.
  DestroyModuleStack(stack_);
  stop = true;
  sender.join();
  EXPECT_EQ(stack_.pUdpChannel, nullptr);
}

}  // namespace
}  // namespace relay::testing
