// End to end: stacks for simulated modules built in the test process on free loopback ports,
// and ferrylink-host as a host application in another process.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <optional>
#include <string>
#include <vector>
#include <thread>

#include "platform/moduledriver/moduledriver_testing.h"
#include "relay/framework/tests/relay_test.h"
#include "relay/host/udp_channel.h"
#include "relay/module/module_channel.h"
#include "relay/protocol/opcode_endpoint.h"
#include "relay/protocol/router_layer.h"
#include "relay/protocol/tests/relay_packets.h"
#include "relay/service/module_stack.h"
#include "testing/program_runner.h"
#include "testing/relay_root.h"
#include "testing/temp_root.h"
#include "testing/udp_peer.h"

namespace relay::testing {
namespace {

namespace driver = norrik::moduledriver;
using norrik::testing::BinPath;
using norrik::testing::ProgramRun;
using norrik::testing::RunProgramCapturing;
using norrik::testing::UdpPeer;
using norrik::testing::WaitUntil;

constexpr ULONG kFirst = MakeModulePosition(0, 0, 1, 2);
constexpr ULONG kSecond = MakeModulePosition(0, 0, 1, 3);

class RelayEndToEndTest : public RelayTest {
 protected:
  void SetUp() override {
    root_.Write("hardware/units.ini",
                "[Unit1]\nSlots=4\n"
                "[Unit1.Slot2]\nModuleId=2210\nModel=Norrik-2210\nFirstText=Analyser\n"
                "[Unit1.Slot3]\nModuleId=2710\nModel=Norrik-2710\n");
    ASSERT_TRUE(servers_.Joined());
    ModuleStackSettings settings;
    settings.bindAddress = htonl(INADDR_LOOPBACK);
    settings.logFolder = root_.path();
    for (ModuleStack* stack : {&first_, &second_}) {
      ASSERT_TRUE(BuildModuleStack(stack, stack == &first_ ? kFirst : kSecond, {1, 2, 3, 4, 0}, settings));
      stack->pModuleChannel->SetPowerOffOnClose(1);
      ASSERT_TRUE(EnableModuleStack(*stack));
    }
  }
  void TearDown() override {
    DestroyModuleStack(first_);
    DestroyModuleStack(second_);
    RelayTest::TearDown();
  }
  static WORD PortOf(const ModuleStack& stack) { return stack.pUdpChannel->GetLocalPort(); }
  ProgramRun Host(const ModuleStack& stack, std::vector<std::string> command) {
    std::vector<std::string> args = {"--port", std::to_string(PortOf(stack)), "--timeout", "5000"};
    args.insert(args.end(), command.begin(), command.end());
    return RunProgramCapturing(BinPath("ferrylink-host"), args, 60000);
  }

  norrik::testing::TempRoot root_;
  norrik::moduledriver::InProcessModuleServers servers_;
  ModuleStack first_;
  ModuleStack second_;
};

TEST_F(RelayEndToEndTest, AHostEchoesThroughTheModuleAndItsChannelClosesAfterwards) {
  const ProgramRun run = Host(first_, {"echo", "100", "200"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("echoed 100 packets of 200 bytes: round trip p50"), std::string::npos) << run.out;
  // The session has ended: the module channel closes and, with its flag set, turns the module off.
  ASSERT_TRUE(WaitUntil([&] { return !first_.pModuleChannel->TestFlags(CChannel::kStateOpen); }, 10000));
  EXPECT_TRUE(driver::LinkRecordHas(kFirst, "power 00"));
  EXPECT_EQ(driver::GrantedBudget(2210).rails[0], 0u) << "the idle power went back";
  EXPECT_FALSE(second_.pModuleChannel->TestFlags(CChannel::kStateOpen)) << "the other module was never opened";
}

TEST_F(RelayEndToEndTest, RelayCommandsAnswerTheHostThatAsked) {
  ProgramRun run = Host(first_, {"peer"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "peer id 0\npeer id 0 given back\n");
  run = Host(first_, {"ident"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "ModuleId=2210\nSecondValue=0\nFirstText=\"Analyser\"\nSecondText=\"\"\n");
  run = Host(first_, {"ident", "1", "3"});
  EXPECT_NE(run.out.find("ModuleId=2710"), std::string::npos) << run.out << run.err;
  run = Host(first_, {"set-ident", "1", "3", "SecondValue=7", "SecondText=calibrated"});
  EXPECT_EQ(run.out, "written\n") << run.err;
  run = Host(second_, {"ident"});
  EXPECT_NE(run.out.find("SecondValue=7\nFirstText=\"\"\nSecondText=\"calibrated\""), std::string::npos) << run.out;
  run = Host(first_, {"ident", "1", "1"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "ferrylink-host: the record cannot be read (status 9)\n");
  EXPECT_EQ(Host(first_, {"idle"}).out, "idle power can be granted\n");
  first_.pEndpoint->SetModuleReady(1);
  EXPECT_EQ(Host(first_, {"alive"}).out, "module shows life: yes\n");
  EXPECT_EQ(Host(second_, {"alive"}).out, "module shows life: no\n");
  // Command 23 is dropped: no answer, and a bounded wait says so.
  run = RunProgramCapturing(BinPath("ferrylink-host"),
                            {"--port", std::to_string(PortOf(first_)), "--timeout", "200", "raw", "0403000007001700000007"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "ferrylink-host: no answer within 200 ms\n");
  run = RunProgramCapturing(BinPath("ferrylink-host"), {"ident"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "ferrylink-host: --port and a COMMAND are needed (see --help)\n");
}

// A shorter text written over a longer one leaves nothing of the old one in the record.
TEST_F(RelayEndToEndTest, AShorterTextLeavesNoTailOfTheOldOne) {
  ProgramRun run = Host(first_, {"set-ident", "1", "2", "FirstText=XY"});
  ASSERT_EQ(run.out, "written\n") << run.err;
  const std::string units = root_.Read("hardware/units.ini");
  EXPECT_NE(units.find("\nFirstText=XY\n"), std::string::npos) << units;
  run = Host(first_, {"ident"});
  EXPECT_EQ(run.out, "ModuleId=2210\nSecondValue=0\nFirstText=\"XY\"\nSecondText=\"\"\n") << run.err;
}

// A session one run opens stays open, and a later run from the same source port closes it: the
// relay knows a sender by its address and port. From another port the close is not the owner's.
TEST_F(RelayEndToEndTest, ALaterRunFromTheSameSourcePortClosesWhatAnEarlierOneOpened) {
  const WORD source = norrik::testing::FreePortBase(0);
  ASSERT_NE(source, 0);
  const std::string sourcePort = std::to_string(source);
  ProgramRun run = Host(first_, {"--source-port", sourcePort, "open"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_EQ(run.out.rfind("session ", 0), 0u) << run.out;
  const std::string session = run.out.substr(8, run.out.size() - 9);
  EXPECT_TRUE(first_.pModuleChannel->TestFlags(CChannel::kStateOpen)) << "the session did not stay";

  run = RunProgramCapturing(BinPath("ferrylink-host"),
                            {"--port", std::to_string(PortOf(first_)), "--timeout", "500", "close", session});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "ferrylink-host: no close reply within 500 ms\n");
  EXPECT_TRUE(first_.pModuleChannel->TestFlags(CChannel::kStateOpen));

  run = Host(first_, {"--source-port", sourcePort, "close", session});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "session " + session + " closed\n");
  EXPECT_TRUE(WaitUntil([&] { return !first_.pModuleChannel->TestFlags(CChannel::kStateOpen); }, 10000));

  // A source port another socket holds is refused with a reason.
  UdpPeer holder;
  run = Host(first_, {"--source-port", std::to_string(holder.Port()), "open"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err.rfind("ferrylink-host: cannot use source port " + std::to_string(holder.Port()) + ": ", 0), 0u)
      << run.err;
}

TEST_F(RelayEndToEndTest, TheModulesClockRequestIsAnswered) {
  UdpPeer host;
  ASSERT_TRUE(host.SendTo(PortOf(first_), OpenRequest(host.Port())));
  ASSERT_TRUE(host.Receive(10000));
  ASSERT_TRUE(WaitUntil([&] { return driver::LinkRecordHas(kFirst, "clock answer, status 0: flags 7"); }, 10000));
}

TEST_F(RelayEndToEndTest, TwoHostsAtOnceEachGetTheirOwnAnswers) {
  ProgramRun run;
  std::thread other([&] { run = Host(first_, {"echo", "100", "100"}); });
  // Meanwhile this test is a second host on the same port, with a session and a peer id.
  UdpPeer host;
  ASSERT_TRUE(host.SendTo(PortOf(first_), OpenRequest(host.Port())));
  int session = -1;
  int peer = -1;
  int echoes = 0;
  ASSERT_TRUE(host.SendTo(PortOf(first_), PeerIdRequest(host.Port())));
  for (int i = 0; i < 200 && echoes < 20; ++i) {
    const auto got = host.Receive(5000);
    ASSERT_TRUE(got) << "no answer for this host";
    const std::vector<BYTE>& d = *got;
    if (d[1] == 1 && d[4] == 1) {
      ASSERT_EQ(d[15], 7);
      session = d[16];
    } else if (d[1] == 3) {
      ASSERT_EQ(d[4 + 2], 1) << "only the answer to its own command 0";
      peer = d[4 + 1];
    } else if (d[1] == 2) {
      ASSERT_EQ(d, OpcodePacket(static_cast<BYTE>(session), 48, static_cast<BYTE>(echoes))) << "its own echo";
      ++echoes;
    }
    if (session >= 0 && echoes < 20 && (d[1] == 2 || d[1] == 1))
      host.SendTo(PortOf(first_), OpcodePacket(static_cast<BYTE>(session), 48, static_cast<BYTE>(echoes)));
  }
  other.join();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(echoes, 20);
  EXPECT_GE(peer, 0);
  ASSERT_TRUE(host.SendTo(PortOf(first_), CloseRequest(static_cast<BYTE>(session))));
  ASSERT_TRUE(host.SendTo(PortOf(first_), Command(2, static_cast<BYTE>(peer))));
  ASSERT_TRUE(WaitUntil([&] { return !first_.pModuleChannel->TestFlags(CChannel::kStateOpen); }, 10000));
}

// The session messages the relay has written to the module at `position` (link frames of
// identifier 1), as the module's link record shows them: "00" opens, "02" closes.
std::vector<std::string> SessionFrames(ULONG position) {
  std::vector<std::string> codes;
  const std::string mark = "bytes: 04 01 00 00 ";
  for (const driver::LinkEvent& event : driver::LinkRecord(position)) {
    const std::size_t at = event.text.find(mark);
    if (event.text.rfind("frame from relay", 0) == 0 && at != std::string::npos)
      codes.push_back(event.text.substr(at + mark.size(), 2));
  }
  return codes;
}

// A host repeating the open request that opened its session (its reply lost, as it thinks):
// within the open wait each repeat gets the module's reply again and the module link carries no
// frame for it; once the wait is over, a repeat costs the link one close and one open.
TEST_F(RelayEndToEndTest, ARepeatedOpenRequestCostsTheLinkOneCloseAndOneOpenPerWait) {
  first_.pRouter->SetOpenReplyWait(600000);  // no busy machine reaches its end by chance
  UdpPeer host;
  const std::vector<BYTE> request = OpenRequest(host.Port());
  auto next = [&](auto match) -> std::optional<std::vector<BYTE>> {
    while (auto d = host.Receive(30000))
      if (match(*d)) return d;
    return std::nullopt;
  };
  auto isOpenReply = [](const std::vector<BYTE>& d) { return d.size() == 36 && d[1] == 1 && d[4] == 1; };
  ASSERT_TRUE(host.SendTo(PortOf(first_), request));
  const auto reply = next(isOpenReply);
  ASSERT_TRUE(reply);
  ASSERT_EQ((*reply)[15], 7);
  const BYTE session = (*reply)[16];
  EXPECT_EQ(SessionFrames(kFirst), (std::vector<std::string>{"00"}));
  for (int n = 0; n < 5; ++n) {
    ASSERT_TRUE(host.SendTo(PortOf(first_), request));
    EXPECT_EQ(next(isOpenReply), reply) << "repeat " << n;
  }
  // An echo behind the repeats: once it is back, the module has read every frame sent before it.
  const std::vector<BYTE> echo = OpcodePacket(session, 32, 0x6E);
  ASSERT_TRUE(host.SendTo(PortOf(first_), echo));
  ASSERT_TRUE(next([&](const std::vector<BYTE>& d) { return d == echo; }));
  EXPECT_EQ(SessionFrames(kFirst), (std::vector<std::string>{"00"})) << "a repeat reached the module";

  first_.pRouter->SetOpenReplyWait(0);
  ASSERT_TRUE(host.SendTo(PortOf(first_), request));
  const auto again = next(isOpenReply);
  ASSERT_TRUE(again);
  ASSERT_EQ((*again)[15], 7);
  EXPECT_EQ(SessionFrames(kFirst), (std::vector<std::string>{"00", "02", "00"}));
  ASSERT_TRUE(host.SendTo(PortOf(first_), CloseRequest((*again)[16])));
  ASSERT_TRUE(WaitUntil([&] { return !first_.pModuleChannel->TestFlags(CChannel::kStateOpen); }, 30000));
}

}  // namespace
}  // namespace relay::testing
