// The router inside a wired stack: which host each packet reaches, when the module channel
// opens and closes, and what it refuses to learn or read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <utility>

#include "relay/framework/drop_counts.h"
#include "relay/protocol/packet_headers.h"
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
  // Command 0 from 127.0.0.1:`source` naming `port`: the answer's status and peer id, or
  // nullopt when nothing answered.
  std::optional<std::pair<BYTE, BYTE>> TakePeerId(WORD source, WORD port) {
    const size_t before = udp_->Sent().size();
    FromHost(PeerIdRequest(port), SocketAddress(127, 0, 0, 1), source);
    const auto sent = udp_->Sent();
    if (sent.size() != before + 1 || sent.back().port != port) return std::nullopt;
    return std::make_pair(sent.back().bytes[4 + 3], sent.back().bytes[4 + 1]);
  }
};

// How many drops of `reason` the relay has counted since it was built.
class DropDelta {
 public:
  explicit DropDelta(DropReason reason) : m_Reason(reason), m_Start(g_DropCounts.Get(reason)) {}
  std::uint64_t operator()() const { return g_DropCounts.Get(m_Reason) - m_Start; }

 private:
  DropReason m_Reason;
  std::uint64_t m_Start;
};

TEST_F(StackRoutingTest, ModulePacketsBeforeAnySessionAreDropped) {
  const DropDelta unknown(DropReason::kUnknownSession);
  FromModule(OpcodePacket(1));
  FromModule(OpenReply(1));
  FromModule(CloseReply(1));
  EXPECT_TRUE(udp_->Sent().empty());
  EXPECT_EQ(module_->opens.load(), 0);
  EXPECT_EQ(unknown(), 3u);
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

// A host that asks again (its reply lost) from the same socket for the same reply port once the
// open wait is over gets a new session; the one it held is closed at the module by the relay, and
// what the module still sends for it, its close reply too, reaches nobody.
TEST_F(StackRoutingTest, AReopenEndsTheReplacedSessionAtTheModule) {
  ASSERT_TRUE(Open(1000));
  FromModule(OpenReply(1));
  module_->Clear();
  Router().SetOpenReplyWait(0);
  FromHost(OpenRequest(1000), SocketAddress(127, 0, 0, 1), 1000);
  EXPECT_EQ(module_->Sent(), (std::vector<std::vector<BYTE>>{CloseRequest(1), OpenRequest(1000)}))
      << "the module closes the old session before it opens the next";
  udp_->Clear();
  const DropDelta unknown(DropReason::kUnknownSession);
  FromModule(OpcodePacket(1));
  FromModule(CloseReply(1));
  EXPECT_TRUE(udp_->Sent().empty()) << "session 1 went with the old entry";
  EXPECT_EQ(unknown(), 2u);
  FromModule(OpenReply(1));  // the module gives the freed id again
  FromModule(OpcodePacket(1));
  EXPECT_EQ(PortsSentTo(), (std::vector<WORD>{1000, 1000}));
  ASSERT_EQ(Router().GetPeers(CRouterLayer::kSessionList).size(), 1u);
  EXPECT_EQ(Router().GetPeers(CRouterLayer::kSessionList)[0].id, 1);
  // A close for the ended session from its old holder acts for nothing it holds.
  const DropDelta notOwner(DropReason::kNotOwner);
  module_->Clear();
  FromHost(CloseRequest(2), SocketAddress(127, 0, 0, 1), 1000);
  EXPECT_EQ(notOwner(), 1u);
  EXPECT_TRUE(module_->Sent().empty());
}

// A host that asks again before its reply came: its second open request is dropped while the
// first waits for its reply. Once that wait is over, the second goes to the module; the host keeps
// the first session it hears of, and the second, which nobody waits for, is closed at the module.
TEST_F(StackRoutingTest, AnAcceptedReplyNobodyWaitsForIsClosedAtTheModule) {
  ASSERT_TRUE(Open(1000));
  const DropDelta full(DropReason::kListFull);
  EXPECT_FALSE(Open(1000));
  EXPECT_EQ(full(), 1u);
  Router().SetOpenReplyWait(0);
  ASSERT_TRUE(Open(1000));
  FromModule(OpenReply(1));
  module_->Clear();
  FromModule(OpenReply(2));
  EXPECT_EQ(module_->Sent(), (std::vector<std::vector<BYTE>>{CloseRequest(2)}));
  FromModule(CloseReply(2));
  FromModule(OpcodePacket(1));
  EXPECT_EQ(PortsSentTo(), (std::vector<WORD>{1000, 1000})) << "only session 1 reaches the host";
  ASSERT_EQ(Router().GetPeers(CRouterLayer::kSessionList).size(), 1u);
  EXPECT_EQ(Router().GetPeers(CRouterLayer::kSessionList)[0].id, 1);
}

// One socket naming many reply ports holds its share of a module's sessions and no more; the
// module keeps sessions for everyone else.
TEST_F(StackRoutingTest, OneSenderHoldsAtMostItsShareOfSessions) {
  const DropDelta full(DropReason::kListFull);
  for (WORD n = 0; n < 6; ++n) {
    const size_t before = module_->Sent().size();
    FromHost(OpenRequest(static_cast<WORD>(6000 + n)), SocketAddress(127, 0, 0, 1), 5000);
    const bool reached = module_->Sent().size() == before + 1;
    EXPECT_EQ(reached, n < CRouterLayer::kMaxSessionsPerSender) << "reply port " << 6000 + n;
    if (reached) FromModule(OpenReply(static_cast<BYTE>(n + 1)));
  }
  EXPECT_EQ(full(), 6u - CRouterLayer::kMaxSessionsPerSender);
  // Asking again for a reply port it holds (after the open wait) stays within the share.
  module_->Clear();
  Router().SetOpenReplyWait(0);
  FromHost(OpenRequest(6000), SocketAddress(127, 0, 0, 1), 5000);
  EXPECT_EQ(module_->Sent(), (std::vector<std::vector<BYTE>>{CloseRequest(1), OpenRequest(6000)}));
  EXPECT_TRUE(Open(7000)) << "another host still opens";
}

// A sender repeating the open request that opened its session: within the open wait the module
// hears nothing of it; the first repeats identical to that request get the reply the module gave
// it, any other or one past those is dropped and counted; after the wait one repeat closes the
// session and opens the next, whose repeats get its own reply.
TEST_F(StackRoutingTest, RepeatsOfAnOpenRequestCostTheModuleLinkOneCloseAndOneOpenPerWait) {
  Router().SetOpenReplyWait(600000);  // no busy machine reaches its end by chance
  const std::vector<BYTE> request = OpenRequest(1000);
  std::vector<BYTE> other = request;
  other[2] = 9;  // another sequence number: not the request that opened the session
  std::vector<BYTE> reply = OpenReply(1);
  reply[20] = 0x33;  // whatever the module wrote, the repeat gets it back
  ASSERT_TRUE(Open(1000));
  FromModule(reply);
  ASSERT_EQ(udp_->Sent().size(), 1u);
  module_->Clear();
  udp_->Clear();
  const DropDelta full(DropReason::kListFull);
  struct Repeat {
    const char* what;
    const std::vector<BYTE>* bytes;
    WORD source;
    bool answered;
  };
  const Repeat repeats[] = {
      {"identical", &request, 1000, true},
      {"identical again", &request, 1000, true},
      {"another request for the same reply port", &other, 1000, false},
      {"identical after it", &request, 1000, true},
  };
  std::uint64_t dropped = 0;
  std::size_t answered = 0;
  for (const Repeat& repeat : repeats) {
    SCOPED_TRACE(repeat.what);
    FromHost(*repeat.bytes, SocketAddress(127, 0, 0, 1), repeat.source);
    EXPECT_TRUE(module_->Sent().empty()) << "the module link carried a frame";
    if (repeat.answered) {
      ++answered;
      ASSERT_EQ(udp_->Sent().size(), answered);
      EXPECT_EQ(udp_->Sent().back().bytes, reply);
      EXPECT_EQ(udp_->Sent().back().port, 1000);
    } else {
      ++dropped;
    }
    EXPECT_EQ(full(), dropped);
  }
  // Past the repeats the wait looks at, every one is dropped (and counted) unread.
  for (int n = 0; n < 50; ++n) FromHost(request, SocketAddress(127, 0, 0, 1), 1000);
  EXPECT_TRUE(module_->Sent().empty());
  EXPECT_EQ(udp_->Sent().size(), CRouterLayer::kOpenRepeatAnswers - dropped);
  EXPECT_EQ(full(), dropped + 50 + std::size(repeats) - CRouterLayer::kOpenRepeatAnswers);
  // Another host of the module is served meanwhile.
  EXPECT_TRUE(Open(2000));
  FromModule(OpenReply(2));
  // The wait over, one repeat replaces the session: one close and one open.
  module_->Clear();
  udp_->Clear();
  Router().SetOpenReplyWait(0);
  FromHost(request, SocketAddress(127, 0, 0, 1), 1000);
  EXPECT_EQ(module_->Sent(), (std::vector<std::vector<BYTE>>{CloseRequest(1), request}));
  Router().SetOpenReplyWait(600000);
  FromModule(CloseReply(1));
  FromModule(OpenReply(3));
  for (int n = 0; n < 20; ++n) FromHost(request, SocketAddress(127, 0, 0, 1), 1000);
  EXPECT_EQ(module_->Sent().size(), 2u) << "no frame for the new session's repeats";
  const auto sent = udp_->Sent();
  ASSERT_EQ(sent.size(), 1u + CRouterLayer::kOpenRepeatAnswers);
  for (const auto& d : sent) EXPECT_EQ(d.bytes, OpenReply(3));
  // Its session ends: the sender's next open request goes to the module at once.
  FromHost(CloseRequest(3), SocketAddress(127, 0, 0, 1), 1000);
  FromModule(CloseReply(3));
  module_->Clear();
  FromHost(request, SocketAddress(127, 0, 0, 1), 1000);
  EXPECT_EQ(module_->Sent(), (std::vector<std::vector<BYTE>>{request}));
}

// An open request from a sender whose last one still waits for its reply, or which holds its
// share, is dropped before the peer lists are looked at again (the refusal remembered), and
// the refusal ends with the change that lifts it: the reply, a session ended.
TEST_F(StackRoutingTest, ARememberedRefusalEndsWithTheChangeThatLiftsIt) {
  Router().SetOpenReplyWait(600000);
  const DropDelta full(DropReason::kListFull);
  ASSERT_TRUE(Open(1000));
  for (int n = 0; n < 10; ++n) EXPECT_FALSE(Open(1000));
  EXPECT_EQ(full(), 10u);
  FromModule(OpenReply(1));
  // The reply came: a second reply port of the same sender is within its share.
  FromHost(OpenRequest(1001), SocketAddress(127, 0, 0, 1), 1000);
  FromModule(OpenReply(2));
  const size_t before = module_->Sent().size();
  for (int n = 0; n < 10; ++n) FromHost(OpenRequest(1002), SocketAddress(127, 0, 0, 1), 1000);
  EXPECT_EQ(module_->Sent().size(), before) << "a third session for one sender";
  EXPECT_EQ(full(), 20u);
  FromHost(CloseRequest(2), SocketAddress(127, 0, 0, 1), 1000);
  FromModule(CloseReply(2));
  module_->Clear();
  FromHost(OpenRequest(1002), SocketAddress(127, 0, 0, 1), 1000);
  EXPECT_EQ(module_->Sent(), (std::vector<std::vector<BYTE>>{OpenRequest(1002)}));
}

// Taking a stack down ends at the module every session the relay opened there, also one whose
// open reply is still on its way; the hosts hear nothing of it.
TEST_F(StackRoutingTest, EndingTheSessionsClosesEachAtTheModule) {
  Router().SetOpenReplyWait(600000);  // no busy machine gives the awaited reply up by chance
  ASSERT_TRUE(Open(1000));
  FromModule(OpenReply(1));
  ASSERT_TRUE(Open(2000));
  module_->Clear();
  udp_->Clear();
  std::atomic<bool> ended{false};
  std::thread teardown([&] { ended = Router().EndSessions(60000); });
  // The reply to the second open comes while the teardown waits for it.
  FromModule(OpenReply(2));
  const auto closed = [&](BYTE id) {
    const auto sent = module_->Sent();
    return std::find(sent.begin(), sent.end(), CloseRequest(id)) != sent.end();
  };
  EXPECT_TRUE(WaitUntil([&] { return closed(1) && closed(2); }, 30000));
  FromModule(CloseReply(2));
  FromModule(CloseReply(1));
  teardown.join();
  EXPECT_TRUE(ended.load());
  EXPECT_TRUE(Router().IsPeerListEmpty(CRouterLayer::kSessionList));
  EXPECT_EQ(PortsSentTo(), (std::vector<WORD>{2000})) << "only the open reply that was awaited";
  ASSERT_TRUE(Router().WaitCloseIdle(5000));
  EXPECT_EQ(module_->closes.load(), 1) << "the module channel closes after the last session";
}

// An open reply that came before the teardown began reaches its host all the same, and its
// session is closed with the others.
TEST_F(StackRoutingTest, EndingTheSessionsClosesASessionAnsweredBeforeIt) {
  ASSERT_TRUE(Open(1000));
  FromModule(OpenReply(1));
  ASSERT_TRUE(Open(2000));
  module_->Clear();
  udp_->Clear();
  FromModule(OpenReply(2));
  std::atomic<bool> ended{false};
  std::thread teardown([&] { ended = Router().EndSessions(60000); });
  const auto closed = [&](BYTE id) {
    const auto sent = module_->Sent();
    return std::find(sent.begin(), sent.end(), CloseRequest(id)) != sent.end();
  };
  EXPECT_TRUE(WaitUntil([&] { return closed(1) && closed(2); }, 30000));
  FromModule(CloseReply(1));
  FromModule(CloseReply(2));
  teardown.join();
  EXPECT_TRUE(ended.load());
  EXPECT_TRUE(Router().IsPeerListEmpty(CRouterLayer::kSessionList));
  EXPECT_EQ(PortsSentTo(), (std::vector<WORD>{2000})) << "only the open reply";
}

// An open request the module left unanswered past the open wait holds no teardown up: the
// sessions held are closed at once, and nothing opens after the teardown began.
TEST_F(StackRoutingTest, EndingTheSessionsWaitsForNoOpenTheModuleLeftUnanswered) {
  ASSERT_TRUE(Open(1000));
  FromModule(OpenReply(1));
  Router().SetOpenReplyWait(0);
  ASSERT_TRUE(Open(2000));  // never answered
  module_->Clear();
  std::atomic<bool> ended{false};
  std::thread teardown([&] { ended = Router().EndSessions(60000); });
  const auto closed = [&] {
    const auto sent = module_->Sent();
    return std::find(sent.begin(), sent.end(), CloseRequest(1)) != sent.end();
  };
  EXPECT_TRUE(WaitUntil(closed, 30000)) << "the close waited for an open nobody answers";
  FromModule(CloseReply(1));
  teardown.join();
  EXPECT_TRUE(ended.load());
  EXPECT_TRUE(Router().IsPeerListEmpty(CRouterLayer::kSessionList));
  module_->Clear();
  FromHost(OpenRequest(3000), SocketAddress(127, 0, 0, 1), 3000);
  EXPECT_TRUE(module_->Sent().empty()) << "an open request after the teardown began";
}

// A module that lost its sessions (switched off, unplugged and plugged in again) gives their ids
// anew: the new holder gets its open reply and its packets, and the host that held the id before
// no longer acts for it.
TEST_F(StackRoutingTest, ASessionIdTheModuleGivesAgainBelongsToItsNewHost) {
  ASSERT_TRUE(Open(1000));
  FromModule(OpenReply(1));
  ASSERT_TRUE(Open(2000));
  FromModule(OpenReply(1));
  FromModule(OpcodePacket(1));
  EXPECT_EQ(PortsSentTo(), (std::vector<WORD>{1000, 2000, 2000}));
  ASSERT_EQ(Router().GetPeers(CRouterLayer::kSessionList).size(), 1u);
  const DropDelta notOwner(DropReason::kNotOwner);
  module_->Clear();
  FromHost(OpcodePacket(1), SocketAddress(127, 0, 0, 1), 1000);
  EXPECT_EQ(notOwner(), 1u);
  EXPECT_TRUE(module_->Sent().empty());
}

// A host asking again and again for a peer id from one socket (each answer lost) holds one id at
// a time: each earlier one is given back, so the port never runs out of ids.
TEST_F(StackRoutingTest, ARepeatedCommandZeroGivesTheReplacedIdBack) {
  for (int n = 0; n < 300; ++n) {
    const auto answer = TakePeerId(1000, 1000);
    ASSERT_TRUE(answer.has_value()) << "request " << n;
    ASSERT_EQ(answer->first, COpcodeEndpoint::kStatusOk) << "request " << n;
    ASSERT_EQ(stack_.pEndpoint->GetPeerIds(), (std::vector<BYTE>{answer->second})) << "request " << n;
  }
  EXPECT_EQ(Router().GetPeers(CRouterLayer::kCommandList).size(), 1u);
  EXPECT_EQ(TakePeerId(2000, 2000)->first, COpcodeEndpoint::kStatusOk);
  // Only the id it holds now is its own to give back.
  const BYTE held = Router().GetPeers(CRouterLayer::kCommandList)[0].id;
  FromHost(Command(2, held), SocketAddress(127, 0, 0, 1), 1000);
  EXPECT_EQ(stack_.pEndpoint->GetPeerIds().size(), 1u);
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
  const DropDelta malformed(DropReason::kMalformed);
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
  EXPECT_EQ(malformed(), std::size(fromHost) + std::size(fromModule));
  EXPECT_TRUE(udp_->Sent().empty());
  EXPECT_TRUE(module_->Sent().empty());
  EXPECT_EQ(Router().GetPeers(CRouterLayer::kSessionList).size(), 1u);
  EXPECT_TRUE(Router().IsPeerListEmpty(CRouterLayer::kCommandList));
}

TEST_F(StackRoutingTest, EachPeerListHoldsAtMostSixtyFourHosts) {
  const DropDelta full(DropReason::kListFull);
  for (WORD port = 1; port <= CRouterLayer::kMaxPeers; ++port)
    FromHost(PeerIdRequest(port), SocketAddress(127, 0, 0, 1), port);
  // The 65th host hears that no id is left.
  EXPECT_EQ(TakePeerId(CRouterLayer::kMaxPeers + 1, CRouterLayer::kMaxPeers + 1),
            std::make_pair(COpcodeEndpoint::kStatusNoFreePeerId, CommandHeader::kNoPeer));
  EXPECT_EQ(full(), 1u);
  EXPECT_EQ(Router().GetPeers(CRouterLayer::kCommandList).size(), CRouterLayer::kMaxPeers);
  EXPECT_EQ(stack_.pEndpoint->GetPeerIds().size(), CRouterLayer::kMaxPeers);
  // A host already listed may still ask again.
  FromHost(PeerIdRequest(1), SocketAddress(127, 0, 0, 1), 1);
  EXPECT_EQ(Router().GetPeers(CRouterLayer::kCommandList).size(), CRouterLayer::kMaxPeers);
}

// A session message is read at the places the module reads it: one whose identifier header is
// longer than 4 bytes would be another message to the router than to the module (here the
// module would see code 9 and ignore it, while the router filed an open), so it is dropped
// both ways, and the next host's open reply reaches that host.
TEST_F(StackRoutingTest, ASessionMessageWithAnotherHeaderLengthIsDroppedBothWays) {
  const DropDelta malformed(DropReason::kMalformed);
  for (BYTE shiftedCode : {9, 2}) {
    std::vector<BYTE> shifted = {8, 1, 0, 0, shiftedCode, 0, 0, 0};
    std::vector<BYTE> body = OpenRequest(2000);
    shifted.insert(shifted.end(), body.begin() + 4, body.end());
    EXPECT_EQ(FromHost(shifted, SocketAddress(127, 0, 0, 1), 2000), 0u);
  }
  EXPECT_TRUE(module_->Sent().empty());
  EXPECT_TRUE(Router().IsPeerListEmpty(CRouterLayer::kSessionList));
  ASSERT_TRUE(Open(1000));
  FromModule(OpenReply(1));
  EXPECT_EQ(PortsSentTo(), (std::vector<WORD>{1000}));
  // From the module alike: a close reply behind 8 header bytes ends nothing.
  std::vector<BYTE> shiftedClose = {8, 1, 0, 0, 0, 0, 0, 0};
  std::vector<BYTE> close = CloseReply(1);
  shiftedClose.insert(shiftedClose.end(), close.begin() + 4, close.end());
  EXPECT_EQ(FromModule(shiftedClose), 0u);
  EXPECT_EQ(Router().GetPeers(CRouterLayer::kSessionList).size(), 1u);
  EXPECT_EQ(malformed(), 3u);
}

// With the peer check on, a datagram that acts for a session or a peer id is taken only from
// the sender that holds it; with it off, from anyone. The holder is 127.0.0.1:1000 with session
// 1 and peer id 0; the stranger, 127.0.0.1:2000, holds peer id 1 and no session.
TEST_F(StackRoutingTest, OnlyTheSenderHoldingASessionOrPeerIdActsForIt) {
  const std::vector<BYTE> recordRead = {0, 0, 0, 0, 0, 0};
  const std::vector<BYTE> recordWrite = {0, 1, 0, 0, 0, 0, 0x6B, 0xFD};
  const struct {
    const char* what;
    std::vector<BYTE> bytes;
    WORD source;
    bool passesChecked;
  } cases[] = {
      {"the holder's own packet", OpcodePacket(1), 1000, true},
      {"a packet into another's session", OpcodePacket(1), 2000, false},
      {"an identifier-4 packet into another's session", [] { auto p = OpcodePacket(1); p[1] = 4; return p; }(), 2000,
       false},
      {"a packet for a session nobody holds", OpcodePacket(5), 1000, false},
      {"closing another's session", CloseRequest(1), 2000, false},
      {"another session message without a session", {4, 1, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 2000, false},
      {"the same, from the holder of a session", {4, 1, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1000, true},
      {"reading the record for another's peer id", Command(15, 0, recordRead), 2000, false},
      {"reading it for its own", Command(15, 1, recordRead), 2000, true},
      {"writing the record for another's peer id", Command(17, 0, recordWrite), 2000, false},
      {"writing it without a peer id", Command(17, 255, recordWrite), 2000, false},
      {"asking for idle power for another's peer id", Command(19, 0), 2000, false},
      {"setting the power state without a peer id", Command(8, 255, {3}), 2000, false},
      {"setting the budget for another's peer id", Command(10, 0, std::vector<BYTE>(20, 0)), 2000, false},
      {"reading the power state without a peer id", Command(6, 255), 2000, true},
      {"giving back another's peer id", Command(2, 0), 2000, false},
  };
  for (const bool check : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (check ? ", checked" : ", unchecked"));
      Router().SetCheckPeerAddress(true);
      ASSERT_TRUE(Open(1000));
      FromModule(OpenReply(1));
      ASSERT_EQ(TakePeerId(1000, 1000), std::make_pair(BYTE{0}, BYTE{0}));
      ASSERT_EQ(TakePeerId(2000, 2000), std::make_pair(BYTE{0}, BYTE{1}));
      Router().SetCheckPeerAddress(check);
      udp_->Clear();
      module_->Clear();
      const DropDelta notOwner(DropReason::kNotOwner);
      const DropDelta answerToNobody(DropReason::kUnknownSession);
      FromHost(c.bytes, SocketAddress(127, 0, 0, 1), c.source);
      // Taken, it is answered, passed on, or answered to nobody (peer id 255).
      const bool passed = !udp_->Sent().empty() || !module_->Sent().empty() || answerToNobody() != 0;
      const bool passes = c.passesChecked || !check;
      EXPECT_EQ(passed, passes);
      EXPECT_EQ(notOwner(), passes ? 0u : 1u);
      if (!passes) {
        // Nothing of the holder's went away.
        EXPECT_EQ(stack_.pEndpoint->GetPeerIds(), (std::vector<BYTE>{0, 1}));
        EXPECT_EQ(Router().GetPeers(CRouterLayer::kCommandList).size(), 2u);
        ASSERT_EQ(Router().GetPeers(CRouterLayer::kSessionList).size(), 1u);
        EXPECT_EQ(Router().GetPeers(CRouterLayer::kSessionList)[0].id, 1);
      }

      // Start again: both peer ids back, the session ended.
      Router().SetCheckPeerAddress(true);
      FromHost(Command(2, 0), SocketAddress(127, 0, 0, 1), 1000);
      FromHost(Command(2, 1), SocketAddress(127, 0, 0, 1), 2000);
      FromModule(CloseReply(1));
      ASSERT_TRUE(Router().WaitCloseIdle(5000));
      ASSERT_TRUE(Router().IsPeerListEmpty(CRouterLayer::kCommandList));
      ASSERT_TRUE(Router().IsPeerListEmpty(CRouterLayer::kSessionList));
    }
  }
}

// One socket naming 64 reply ports gets its share of peer ids and then hears, port by port,
// that no id is left; the list keeps room for everyone else.
TEST_F(StackRoutingTest, OneSenderHoldsAFewPeerIdsAndHearsWhenNoMoreAreLeft) {
  const DropDelta full(DropReason::kListFull);
  for (WORD n = 0; n < 64; ++n) {
    const auto answer = TakePeerId(5000, static_cast<WORD>(6000 + n));
    ASSERT_TRUE(answer.has_value()) << "port " << 6000 + n << " was not answered";
    if (n < CRouterLayer::kMaxPeerIdsPerSender)
      EXPECT_EQ(*answer, std::make_pair(COpcodeEndpoint::kStatusOk, static_cast<BYTE>(n)));
    else
      EXPECT_EQ(*answer, std::make_pair(COpcodeEndpoint::kStatusNoFreePeerId, CommandHeader::kNoPeer));
  }
  EXPECT_EQ(full(), 64u - CRouterLayer::kMaxPeerIdsPerSender);
  EXPECT_EQ(Router().GetPeers(CRouterLayer::kCommandList).size(), CRouterLayer::kMaxPeerIdsPerSender);
  EXPECT_EQ(stack_.pEndpoint->GetPeerIds().size(), CRouterLayer::kMaxPeerIdsPerSender);
  EXPECT_EQ(TakePeerId(7000, 7000), std::make_pair(COpcodeEndpoint::kStatusOk, BYTE{4}));
  // Asking again for a reply port it holds replaces its own entry: still within its share.
  EXPECT_EQ(TakePeerId(5000, 6000), std::make_pair(COpcodeEndpoint::kStatusOk, BYTE{5}));
}

// Another sender may name the same reply address and port as a host (both sit at 127.0.0.1),
// but the host keeps its session and its peer id.
TEST_F(StackRoutingTest, AnotherSenderNamingAHostsReplyPortTakesNothingFromIt) {
  ASSERT_TRUE(Open(1000));
  FromModule(OpenReply(1));
  ASSERT_EQ(TakePeerId(1000, 1000), std::make_pair(BYTE{0}, BYTE{0}));
  FromHost(OpenRequest(1000), SocketAddress(127, 0, 0, 1), 2000);
  FromHost(PeerIdRequest(1000), SocketAddress(127, 0, 0, 1), 2000);
  udp_->Clear();
  FromModule(OpcodePacket(1));
  EXPECT_EQ(PortsSentTo(), (std::vector<WORD>{1000})) << "the session still reaches its host";
  FromHost(Command(21, 0), SocketAddress(127, 0, 0, 1), 1000);
  ASSERT_EQ(udp_->Sent().size(), 2u) << "the peer id still answers its host";
  EXPECT_EQ(udp_->Sent()[1].bytes[4 + 2], 22);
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
