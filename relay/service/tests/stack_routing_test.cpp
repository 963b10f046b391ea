// The router inside a wired stack: which host each packet reaches, when the module channel
// opens and closes, and what it refuses to learn or read.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "relay/protocol/tests/relay_packets.h"
#include "relay/service/tests/stack_fixture.h"
#include "testing/program_runner.h"

namespace relay::testing {
namespace {

namespace driver = norrik::moduledriver;
using norrik::testing::WaitUntil;

class StackRoutingTest : public StackFixture {
 protected:
  CRouterLayer& Router() { return *stack_.pRouter; }
  // Opens a session for the host at 127.0.0.1:`port`; whether it reached the module.
  bool Open(WORD port) {
    const size_t before = module_->Sent().size();
    FromHost(OpenRequest(port), SocketAddress(127, 0, 0, 1), port);
    return module_->Sent().size() == before + 1;
  }
  std::vector<WORD> PortsSentTo() {
    std::vector<WORD> ports;
    for (const auto& d : udp_->Sent()) ports.push_back(d.port);
    return ports;
  }
};

TEST_F(StackRoutingTest, ModulePacketsBeforeAnySessionAreDropped) {
  FromModule(OpcodePacket(1));
  FromModule(OpenReply(1));
  FromModule(CloseReply(1));
  EXPECT_TRUE(udp_->Sent().empty());
  EXPECT_EQ(module_->opens.load(), 0);
}

TEST_F(StackRoutingTest, OpenRepliesGoToTheHostsInTheOrderTheyAsked) {
  ASSERT_TRUE(Open(1000));
  ASSERT_TRUE(Open(2000));
  EXPECT_EQ(module_->opens.load(), 1) << "opened for the first session only";
  EXPECT_TRUE(module_->IsEnabled());
  FromModule(OpenReply(5));
  FromModule(OpenReply(3));
  FromModule(OpcodePacket(3));
  FromModule(OpcodePacket(5));
  FromModule(OpcodePacket(4));  // no host holds session 4
  EXPECT_EQ(PortsSentTo(), (std::vector<WORD>{1000, 2000, 2000, 1000}));
  for (const auto& d : udp_->Sent()) EXPECT_EQ(d.address, SocketAddress(127, 0, 0, 1));
  // The idle power was granted once, for the first session.
  EXPECT_EQ(driver::GrantedBudget(kStackModuleId).rails[0], 10u);
  EXPECT_EQ(driver::GrantedBudget(kStackModuleId).load, 2u * 24);
}

TEST_F(StackRoutingTest, AModuleChannelThatCannotOpenKeepsNoIdlePower) {
  module_->openFails = true;
  EXPECT_FALSE(Open(1000));
  EXPECT_EQ(driver::GrantedBudget(kStackModuleId).rails[0], 0u);
  EXPECT_TRUE(Router().IsPeerListEmpty(CRouterLayer::kSessionList));
  module_->openFails = false;
  EXPECT_TRUE(Open(1000)) << "the next open request tries again";
  EXPECT_EQ(driver::GrantedBudget(kStackModuleId).rails[0], 10u);
}

TEST_F(StackRoutingTest, AReopenReplacesTheEntryAndItsSession) {
  ASSERT_TRUE(Open(1000));
  FromModule(OpenReply(1));
  ASSERT_TRUE(Open(1000));
  ASSERT_EQ(Router().GetPeers(CRouterLayer::kSessionList).size(), 1u);
  EXPECT_EQ(Router().GetPeers(CRouterLayer::kSessionList)[0].unbound, 1);
  udp_->Clear();
  FromModule(OpcodePacket(1));
  EXPECT_TRUE(udp_->Sent().empty()) << "session 1 went with the old entry";
}

TEST_F(StackRoutingTest, ARefusedReplyGoesToTheOldestUnboundHostAndTheLastOneClosesTheChannel) {
  ASSERT_TRUE(Open(1000));
  FromModule(OpenReply(0xFF, false));
  EXPECT_EQ(PortsSentTo(), (std::vector<WORD>{1000}));
  ASSERT_TRUE(Router().WaitCloseIdle(5000));
  EXPECT_EQ(module_->closes.load(), 1);
  EXPECT_FALSE(module_->IsEnabled());
  EXPECT_EQ(driver::GrantedBudget(kStackModuleId).rails[0], 0u) << "idle power given back";
  // The next open opens the channel again.
  ASSERT_TRUE(Open(1000));
  EXPECT_EQ(module_->opens.load(), 2);
}

TEST_F(StackRoutingTest, TheMessageEndingTheLastSessionReachesItsHostBeforeTheChannelCloses) {
  ASSERT_TRUE(Open(1000));
  FromModule(OpenReply(2));
  FromModule(CloseReply(2));
  EXPECT_EQ(PortsSentTo(), (std::vector<WORD>{1000, 1000}));
  ASSERT_TRUE(Router().WaitCloseIdle(5000));
  EXPECT_EQ(module_->closes.load(), 1);
  // Late module packets stop at the disabled channel.
  EXPECT_EQ(FromModule(OpcodePacket(2)), 0u);
}

TEST_F(StackRoutingTest, AnswerThreeEndsTheRelayLinkAndLeavesTheModuleChannelOpen) {
  ASSERT_TRUE(Open(1000));
  FromModule(OpenReply(1));
  FromHost(PeerIdRequest(3000), SocketAddress(127, 0, 0, 1), 3000);
  FromHost(Command(2, 0), SocketAddress(127, 0, 0, 1), 3000);
  const auto sent = udp_->Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].port, 3000);
  EXPECT_EQ(sent[1].bytes[4 + 2], 1);
  EXPECT_EQ(sent[2].port, 3000);
  EXPECT_EQ(sent[2].bytes[4 + 2], 3);
  EXPECT_TRUE(Router().IsPeerListEmpty(CRouterLayer::kCommandList));
  EXPECT_TRUE(Router().WaitCloseIdle(1000));
  EXPECT_EQ(module_->closes.load(), 0);
  EXPECT_TRUE(module_->TestFlags(CChannel::kStateOpen));
}

TEST_F(StackRoutingTest, OnlyAHostsOwnSingleAddressIsLearned) {
  const DWORD loopback = SocketAddress(127, 0, 0, 1);
  const struct {
    const char* what;
    std::vector<BYTE> address;
    bool check;
    bool learned;
  } cases[] = {
      {"its own address, last octet first", AddressBytes(127, 0, 0, 1), true, true},
      {"written in network order", {127, 0, 0, 1}, true, false},
      {"another host's", AddressBytes(10, 0, 0, 7), true, false},
      {"another host's, check off", AddressBytes(10, 0, 0, 7), false, true},
      {"any address, check off", AddressBytes(0, 0, 0, 0), false, false},
      {"broadcast, check off", AddressBytes(255, 255, 255, 255), false, false},
      {"multicast, check off", AddressBytes(224, 0, 0, 9), false, false},
  };
  for (const auto& c : cases) {
    Router().SetCheckPeerAddress(c.check);
    FromHost(OpenRequest(1000, c.address), loopback, 1000);
    FromHost(PeerIdRequest(1000, c.address), loopback, 1000);
    EXPECT_EQ(Router().GetPeers(CRouterLayer::kSessionList).size(), c.learned ? 1u : 0u) << c.what;
    EXPECT_EQ(Router().GetPeers(CRouterLayer::kCommandList).size(), c.learned ? 1u : 0u) << c.what;
    // Answers of a learned host go to the address it wrote.
    FromModule(OpenReply(1));
    if (c.learned) {
      ASSERT_FALSE(udp_->Sent().empty()) << c.what;
      const BYTE* written = c.address.data();
      EXPECT_EQ(udp_->Sent().back().address, SocketAddress(written[3], written[2], written[1], written[0])) << c.what;
    }
    FromModule(CloseReply(1));
    if (c.learned) FromHost(Command(2, 0), loopback, 1000);
    ASSERT_TRUE(Router().WaitCloseIdle(5000));
    udp_->Clear();
  }
}

TEST_F(StackRoutingTest, PacketsTooShortForTheirRuleAreDroppedUnread) {
  ASSERT_TRUE(Open(1000));
  FromModule(OpenReply(1));
  udp_->Clear();
  module_->Clear();
  std::vector<BYTE> shortOpen = OpenRequest(1000);
  shortOpen.resize(35);
  std::vector<BYTE> headerSix = OpenRequest(1000);  // HdrLen 6: the address moves two bytes on
  headerSix[0] = 6;
  std::vector<BYTE> shortReply = OpenReply(1);
  shortReply.resize(16);
  const struct {
    const char* what;
    std::vector<BYTE> bytes;
  } fromHost[] = {
      {"empty identifier header", {4, 1, 0}},
      {"HdrLen below 4", {3, 2, 0, 0, 1, 1}},
      {"HdrLen past the end", {9, 2, 0, 0, 1, 1}},
      {"open request of 35 bytes", shortOpen},
      {"open request whose HdrLen leaves no room for the address", headerSix},
      {"command header shorter than 7", {4, 3, 0, 0, 6, 255, 0, 0, 0, 0, 7, 1, 0, 0, 127, 0, 0}},
      {"command 0 without its port", {4, 3, 0, 0, 7, 255, 0, 0, 0, 0, 7, 1, 0, 0, 127, 0}},
      {"identifier 3 with 7 bytes", {4, 3, 0, 0, 7, 255, 0}},
      {"identifier 9", {4, 9, 0, 0, 1, 1}},
  };
  for (const auto& c : fromHost) {
    EXPECT_EQ(FromHost(c.bytes), 0u) << c.what;
  }
  const struct {
    const char* what;
    std::vector<BYTE> bytes;
  } fromModule[] = {
      {"identifier 2 without its session id", {4, 2, 0, 0, 12}},
      {"open reply without its session id", shortReply},
      {"code 6 without byte 18", {4, 1, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"session code 2", {4, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"relay command without its status", {4, 3, 0, 0, 7, 0, 1}},
  };
  for (const auto& c : fromModule) {
    EXPECT_EQ(FromModule(c.bytes), 0u) << c.what;
  }
  EXPECT_TRUE(udp_->Sent().empty());
  EXPECT_TRUE(module_->Sent().empty());
  EXPECT_EQ(Router().GetPeers(CRouterLayer::kSessionList).size(), 1u);
  EXPECT_TRUE(Router().IsPeerListEmpty(CRouterLayer::kCommandList));
}

TEST_F(StackRoutingTest, EachPeerListHoldsAtMostSixtyFourHosts) {
  for (WORD port = 1; port <= CRouterLayer::kMaxPeers + 1; ++port)
    FromHost(PeerIdRequest(port), SocketAddress(127, 0, 0, 1), port);
  EXPECT_EQ(Router().GetPeers(CRouterLayer::kCommandList).size(), CRouterLayer::kMaxPeers);
  EXPECT_EQ(stack_.pEndpoint->GetPeerIds().size(), CRouterLayer::kMaxPeers);
  // A host already listed may still ask again.
  FromHost(PeerIdRequest(1), SocketAddress(127, 0, 0, 1), 1);
  EXPECT_EQ(Router().GetPeers(CRouterLayer::kCommandList).size(), CRouterLayer::kMaxPeers);
}

// Sessions open on one thread while the module ends them on another: once both are done and
// the close thread is idle, the module channel is open exactly when a session is listed.
TEST_F(StackRoutingTest, ClosesRacingOpensLeaveTheChannelOpenExactlyWhileASessionExists) {
  for (int round = 0; round < 100; ++round) {
    ASSERT_TRUE(Open(1000));
    FromModule(OpenReply(1));
    std::thread host([&] { FromHost(OpenRequest(2000), SocketAddress(127, 0, 0, 1), 2000); });
    std::thread module([&] { FromModule(CloseReply(1)); });
    host.join();
    module.join();
    ASSERT_TRUE(Router().WaitCloseIdle(10000));
    const bool sessions = !Router().IsPeerListEmpty(CRouterLayer::kSessionList);
    ASSERT_EQ(module_->TestFlags(CChannel::kStateOpen), sessions) << "round " << round;
    ASSERT_EQ(module_->IsEnabled(), sessions) << "round " << round;
    // End the second host's session too, if it was listed, and start again.
    FromModule(OpenReply(2));
    FromModule(CloseReply(2));
    ASSERT_TRUE(Router().WaitCloseIdle(10000));
    ASSERT_FALSE(module_->TestFlags(CChannel::kStateOpen));
    udp_->Clear();
    module_->Clear();
  }
}

}  // namespace
}  // namespace relay::testing
