// The opcode endpoint alone: each relay command answered in place, the peer ids, the power
// client over the module power server, the identification record over the simulated module
// driver and the clock.
#include "relay/protocol/opcode_endpoint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/moduledriver/moduledriver_testing.h"
#include "platform/win32/systime.h"
#include "relay/framework/tests/relay_test.h"
#include "relay/protocol/tests/relay_packets.h"
#include "testing/temp_root.h"

namespace relay::testing {
namespace {

namespace driver = norrik::moduledriver;
// The last two numbers are the unit and the slot, so this is Slot2 of Unit1 in the fixture's ini
// file, module 2210.
constexpr ULONG kOwn = MakeModulePosition(0, 0, 1, 2);
// Slot1 has no section in that file, so no power client can be opened for this position.
constexpr ULONG kEmpty = MakeModulePosition(0, 0, 1, 1);

// What the endpoint sent on its port 1 with one key.
struct Outbox {
  // Copies the bytes before it releases the block. A send passes the block on to its receiver, so
  // without the release each answer would cost the pool one block.
  static DWORD Take(void* context, BYTE* buffer, DWORD length) {
    auto* self = static_cast<Outbox*>(context);
    std::lock_guard<std::mutex> lock(self->lock);
    self->sent.emplace_back(buffer, buffer + length);
    g_BufferPool.Release(buffer);
    return 1;
  }
  std::mutex lock;
  std::vector<std::vector<BYTE>> sent;
};

// A zone the computer cannot read.
class UnreadableZone : public norrik::TimeSource {
 public:
  std::int64_t NowMs() override { return 1'700'000'000'000; }
  DWORD TimeZoneAt(std::int64_t, TIME_ZONE_INFORMATION*) override { return TIME_ZONE_ID_INVALID; }
};

// Runs one endpoint against simulated module servers, with two outboxes linked on its port 1: key
// 1 collects what goes to the host, key 2 what goes to the module side. Most requests go through
// Ask, which feeds one in and takes the answer from the outbox that grew.
class OpcodeEndpointTest : public RelayTest {
 protected:
  // The ini file gives the simulated driver its modules: slot 2 is the endpoint's own position,
  // slot 3 a second module to address, and slot 1 stays empty. The idle values 10, 20, 30, 40 and
  // 2 set here are the ones a budget read adds once idle power is granted.
  void SetUp() override {
    root_.Write("hardware/units.ini",
                "[Unit1]\nSlots=4\n"
                "[Unit1.Slot2]\nModuleId=2210\nModel=Norrik-2210\nSecondValue=513\nFirstText=ABC\nSecondText=Hello\n"
                "[Unit1.Slot3]\nModuleId=2710\nModel=Norrik-2710\n");
    ASSERT_TRUE(servers_.Joined());
    endpoint_ = std::make_unique<COpcodeEndpoint>();
    endpoint_->m_Wait.m_dwHeaderRoom = 4;
    endpoint_->Register(&Outbox::Take, &host_, 1, 1, 0, 0);
    endpoint_->Register(&Outbox::Take, &module_, 1, 2, 0, 0);
    endpoint_->SetModuleParameters(kOwn, {10, 20, 30, 40, 2});
  }
  // The endpoint is destroyed while the outboxes and the installed time source still exist. The
  // global time source is then cleared, so that a fixed clock does not carry over into the next
  // test.
  void TearDown() override {
    endpoint_.reset();
    norrik::SetTimeSource(nullptr);
    RelayTest::TearDown();
  }
  // Hands the command of `packet` (identifier header included) to the endpoint as the first
  // layer does, and answers what it sent in reply (empty when nothing).
  std::vector<BYTE> Ask(const std::vector<BYTE>& packet) {
    const size_t hostBefore = host_.sent.size();
    const size_t moduleBefore = module_.sent.size();
    BYTE* block = BlockWith(packet);
    // The first packet byte is the identifier header's length. The pointer moves past that header
    // and the length shrinks by as much, so the endpoint sees the command at its byte 0.
    COpcodeEndpoint::Receive(endpoint_.get(), block + packet[0], static_cast<DWORD>(packet.size() - packet[0]));
    last_to_host_ = host_.sent.size() > hostBefore;
    if (last_to_host_) return host_.sent.back();
    return module_.sent.size() > moduleBefore ? module_.sent.back() : std::vector<BYTE>{};
  }
  static int ReadBigEndian(const std::vector<BYTE>& bytes, size_t at) { return bytes[at] << 8 | bytes[at + 1]; }
  // Spells each value as four bytes, highest first: 1 becomes 0, 0, 0, 1. Five values give the
  // 20-byte body of command 10.
  static std::vector<BYTE> Values(std::initializer_list<DWORD> values) {
    std::vector<BYTE> bytes;
    for (DWORD v : values)
      for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<BYTE>(v >> shift));
    return bytes;
  }
  size_t StateCalls() {
    size_t n = 0;
    for (const auto& call : driver::PowerCalls()) n += call.call == driver::PowerCall::kSetModuleState;
    return n;
  }

  norrik::testing::TempRoot root_;
  norrik::moduledriver::InProcessModuleServers servers_;
  std::unique_ptr<COpcodeEndpoint> endpoint_;
  Outbox host_, module_;
  bool last_to_host_ = false;
};

TEST_F(OpcodeEndpointTest, PeerIdsAreTheSmallestFreeAndAFullListAnswersStatusTwo) {
  std::vector<BYTE> a = Ask(PeerIdRequest(1000));
  ASSERT_EQ(a.size(), 8u);
  EXPECT_TRUE(last_to_host_);
  // Byte 2 of an answer is the request's code plus one and byte 3 the status. Byte 1 is the new
  // id, here 0.
  EXPECT_EQ(a, (std::vector<BYTE>{7, 0, 1, 0, 0, 0, 7, 0}));
  EXPECT_EQ(Ask(Command(0, 255, {0, 0, 0, 0, 0, 0}))[1], 1);
  EXPECT_EQ(Ask(Command(2, 0))[3], COpcodeEndpoint::kStatusOk);
  EXPECT_EQ(Ask(Command(0, 255, {0, 0, 0, 0, 0, 0}))[1], 0) << "the smallest free id again";
  // Ids 0 and 1 are held by now, so the loop takes 2 to 254 and fills the list. The next request
  // gets 255, the same value that a host without an id sends.
  for (int i = 2; i < 255; ++i) ASSERT_EQ(Ask(Command(0, 255, {0, 0, 0, 0, 0, 0}))[1], i);
  a = Ask(Command(0, 255, {0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(a[1], 255);
  EXPECT_EQ(a[3], COpcodeEndpoint::kStatusNoFreePeerId);
  EXPECT_TRUE(endpoint_->IsPowerClientOpen());
}

TEST_F(OpcodeEndpointTest, TheLastPeerIdGivenBackSwitchesTheModuleOffAndGivesTheBudgetBack) {
  ASSERT_EQ(Ask(Command(0, 255, {0, 0, 0, 0, 0, 0}))[3], 0);
  // Four rail values and a load. The load is granted in steps of 24, so the 5 shows up as 120 in
  // the check below.
  std::vector<BYTE> budget = Values({1, 2, 3, 4, 5});
  EXPECT_EQ(Ask(Command(10, 255, budget))[3], 0);
  EXPECT_EQ(Ask(Command(8, 255, {3}))[3], 0);
  EXPECT_EQ(driver::ModulePowerState(kOwn), 3);
  EXPECT_EQ(driver::GrantedBudget(2210).rails[3], 4u);
  EXPECT_EQ(driver::GrantedBudget(2210).load, 5u * 24);
  ASSERT_TRUE(endpoint_->RequestIdlePower());
  // Giving back an id that was not handed out must not count as the last one leaving, or the
  // module would go off under the host that still holds one.
  const std::vector<BYTE> notHeld = Ask(Command(2, 7));
  EXPECT_EQ(notHeld[3], COpcodeEndpoint::kStatusPeerIdNotHeld);
  EXPECT_EQ(driver::ModulePowerState(kOwn), 3) << "a host still holds id 0";
  EXPECT_EQ(Ask(Command(2, 0))[3], 0);
  EXPECT_EQ(driver::ModulePowerState(kOwn), 0);
  EXPECT_EQ(driver::GrantedBudget(2210).rails[0], 0u) << "idle power included";
  EXPECT_EQ(driver::GrantedBudget(2210).load, 0u);
}

// The id a host asked again for is given back without an answer; the module stays on while the
// host holds its new id, and goes off when the last one goes.
TEST_F(OpcodeEndpointTest, AReplacedPeerIdGoesBackWithoutAnAnswer) {
  ASSERT_EQ(Ask(Command(0, 255, {0, 0, 0, 0, 0, 0}))[1], 0);
  EXPECT_EQ(Ask(Command(8, 255, {3}))[3], 0);
  ASSERT_EQ(Ask(Command(0, 255, {0, 0, 0, 0, 0, 0}))[1], 1);
  EXPECT_TRUE(endpoint_->GiveBackPeerId(0));
  EXPECT_FALSE(endpoint_->GiveBackPeerId(0)) << "given back once";
  EXPECT_EQ(endpoint_->GetPeerIds(), (std::vector<BYTE>{1}));
  EXPECT_EQ(driver::ModulePowerState(kOwn), 3) << "a host still holds id 1";
  EXPECT_EQ(Ask(Command(0, 255, {0, 0, 0, 0, 0, 0}))[1], 0) << "the id is free again";
  EXPECT_TRUE(endpoint_->GiveBackPeerId(1));
  EXPECT_TRUE(endpoint_->GiveBackPeerId(0));
  EXPECT_EQ(driver::ModulePowerState(kOwn), 0);
}

TEST_F(OpcodeEndpointTest, StateAndBudgetFollowTheServersAnswers) {
  // The state before any command 8 counts as 0: no call.
  EXPECT_EQ(Ask(Command(8, 255, {0}))[3], 0);
  EXPECT_EQ(StateCalls(), 0u);
  EXPECT_EQ(Ask(Command(8, 255, {3}))[3], 0);
  // Asking for the state that is already set is answered with status 0 without a call to the
  // server, which is why the count stays at 1.
  EXPECT_EQ(Ask(Command(8, 255, {3}))[3], 0);
  EXPECT_EQ(StateCalls(), 1u);
  std::vector<BYTE> state = Ask(Command(6));
  EXPECT_FALSE(last_to_host_);
  EXPECT_EQ(state, (std::vector<BYTE>{7, 255, 7, 0, 0, 0, 7, 3}));
  driver::RefusePowerCall(driver::PowerCall::kSetModuleState, true);
  EXPECT_EQ(Ask(Command(8, 255, {1}))[3], COpcodeEndpoint::kStatusStateRefused);

  EXPECT_EQ(Ask(Command(10, 255, Values({1, 2, 3, 4, 0})))[3], 0);
  // The rails are requested before the load. With only the load refused, 9 has already been
  // granted on each rail and must go back to the earlier 1, 2, 3, 4, or the driver and the next
  // read would disagree.
  driver::RefusePowerCall(driver::PowerCall::kRequestLoad, true);
  EXPECT_EQ(Ask(Command(10, 255, Values({9, 9, 9, 9, 9})))[3], COpcodeEndpoint::kStatusBudgetRefused);
  driver::RefusePowerCall(driver::PowerCall::kRequestLoad, false);
  const std::vector<BYTE> read = Ask(Command(12));
  ASSERT_EQ(read.size(), 27u);
  EXPECT_EQ(read[3], 0);
  EXPECT_EQ(std::vector<BYTE>(read.begin() + 7, read.end()), Values({1, 2, 3, 4, 0}));
  EXPECT_EQ(driver::GrantedBudget(2210).rails[0], 1u) << "the refused load took its rails back";
  // While the idle power is granted, each value reads with its idle value added.
  ASSERT_TRUE(endpoint_->RequestIdlePower());
  // Budget and idle share add up value by value: 1 + 10, 2 + 20, 3 + 30, 4 + 40 and 0 + 2.
  const std::vector<BYTE> withIdle = Ask(Command(12));
  EXPECT_EQ(std::vector<BYTE>(withIdle.begin() + 7, withIdle.end()), Values({11, 22, 33, 44, 2}));
}

TEST_F(OpcodeEndpointTest, WithoutAPowerClientPowerCommandsAnswer255) {
  endpoint_->SetModuleParameters(kEmpty, {10, 20, 30, 40, 2});
  // A budget read normally has 27 bytes. Without a client only the 7-byte header comes back, while
  // commands 6 and 19 keep their one value byte, set to 0.
  EXPECT_EQ(Ask(Command(12)), (std::vector<BYTE>{7, 255, 13, 255, 0, 0, 7}));
  EXPECT_EQ(Ask(Command(6)), (std::vector<BYTE>{7, 255, 7, 255, 0, 0, 7, 0}));
  EXPECT_EQ(Ask(Command(19)), (std::vector<BYTE>{7, 255, 20, 255, 0, 0, 7, 0}));
  EXPECT_FALSE(endpoint_->RequestIdlePower());
  EXPECT_FALSE(endpoint_->IsPowerClientOpen());
}

TEST_F(OpcodeEndpointTest, TheIdleProbeGrantsAndGivesBackOrAnswersAtOnceWhenGranted) {
  EXPECT_EQ(Ask(Command(19)), (std::vector<BYTE>{7, 255, 20, 0, 0, 0, 7, 1}));
  EXPECT_EQ(driver::GrantedBudget(2210).rails[0], 0u) << "given back at once";
  driver::RefusePowerCall(driver::PowerCall::kRequestRails, true);
  // A refused grant is a valid result of the probe: the status stays 0 and only byte 7 turns from
  // 1 to 0.
  EXPECT_EQ(Ask(Command(19)), (std::vector<BYTE>{7, 255, 20, 0, 0, 0, 7, 0}));
  driver::RefusePowerCall(driver::PowerCall::kRequestRails, false);
  ASSERT_TRUE(endpoint_->RequestIdlePower());
  const size_t calls = driver::PowerCalls().size();
  EXPECT_EQ(Ask(Command(19))[7], 1);
  EXPECT_EQ(driver::PowerCalls().size(), calls) << "granted already: no call";
  EXPECT_TRUE(endpoint_->ReleaseIdlePower());
  EXPECT_EQ(driver::GrantedBudget(2210).rails[0], 0u);
}

TEST_F(OpcodeEndpointTest, TheClockRecordFollowsTheZone) {
  norrik::SetTimeSource(std::make_shared<UnreadableZone>());
  // The 7 asks for all three parts: time, zone and daylight saving. Byte 8 of the answer names the
  // parts that are really filled, which is 1 when the zone cannot be read.
  std::vector<BYTE> clock = Ask(Command(4, 255, {0, 7}));
  ASSERT_EQ(clock.size(), 16u);
  EXPECT_FALSE(last_to_host_);
  EXPECT_EQ(std::vector<BYTE>(clock.begin(), clock.begin() + 7), (std::vector<BYTE>{7, 255, 5, 0, 0, 0, 7}));
  const DWORD seconds = 1'700'000'000;
  EXPECT_EQ(std::vector<BYTE>(clock.begin() + 7, clock.end()),
            (std::vector<BYTE>{0, 1, BYTE(seconds >> 24), BYTE(seconds >> 16), BYTE(seconds >> 8), BYTE(seconds), 0, 0, 0}))
      << "the time only";
  // Dublin: standard time is summer time (UTC+1), winter time a negative daylight saving.
  auto dublin = std::make_shared<norrik::FixedTimeSource>(1'700'000'000'000, -60, 60, true);
  dublin->SetInDaylight(true);
  norrik::SetTimeSource(dublin);
  clock = Ask(Command(4, 255, {0, 7}));
  // The signs are turned round on the way out. The bias of -60 minutes becomes 0x003C, 60 minutes
  // ahead of UTC, and the daylight bias of 60 becomes the signed byte 0xC4, which is -60.
  EXPECT_EQ(std::vector<BYTE>(clock.begin() + 13, clock.end()), (std::vector<BYTE>{0x00, 0x3C, 0xC4}));
  EXPECT_EQ(clock[8], 7);
  EXPECT_EQ(endpoint_->SendTimeSync(COpcodeEndpoint::kClockTime), COpcodeEndpoint::kTimeSyncSent);
  EXPECT_EQ(module_.sent.back(), (std::vector<BYTE>{7, 255, 14, 11, 0xFF, 0xFF, 7, 0, 1, BYTE(seconds >> 24),
                                                    BYTE(seconds >> 16), BYTE(seconds >> 8), BYTE(seconds), 0, 0, 0}));
}

TEST_F(OpcodeEndpointTest, TheIdentificationRecordIsReadBigEndianFromTheChosenModule) {
  std::vector<BYTE> record = Ask(Command(15, 3, {0, 0, 0, 0, 0, 0}));
  // The 7 header bytes are followed by 127 of record: two 2-byte values at 7 and 9, a text field
  // of 10 at 11 and one of 113 at 21.
  ASSERT_EQ(record.size(), 134u);
  EXPECT_TRUE(last_to_host_);
  EXPECT_EQ(record[1], 3) << "the asking host's peer id stays";
  EXPECT_EQ(record[3], 0);
  EXPECT_EQ(std::vector<BYTE>(record.begin() + 7, record.begin() + 11), (std::vector<BYTE>{0x08, 0xA2, 0x02, 0x01}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[11])), "ABC");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[21])), "Hello");
  // Flag 0x10 makes the endpoint read the module at the position in the last four bytes, here unit
  // 1 slot 3. The choice holds for this request alone, as the next read shows.
  record = Ask(Command(15, 3, {0, 0x10, 0, 0, 1, 3}));
  EXPECT_EQ(ReadBigEndian(record, 7), 2710);
  record = Ask(Command(15, 3, {0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ReadBigEndian(record, 7), 2210) << "back at its own position";
  // A module that is not there: status 9 and nothing but zeros behind the header.
  record = Ask(Command(15, 3, {0, 0x10, 0, 0, 1, 1}));
  ASSERT_EQ(record.size(), 134u);
  EXPECT_EQ(record[3], COpcodeEndpoint::kStatusRecordUnreadable);
  EXPECT_EQ(std::vector<BYTE>(record.begin() + 7, record.end()), std::vector<BYTE>(127, 0));
}

TEST_F(OpcodeEndpointTest, WritesStopAtTheFirstFailureAndTextsEndWithinTheirFields) {
  std::vector<BYTE> fields = {0x12, 0x34, 0x00, 0x05};
  const std::string first = "0123456789";  // fills its field without a NUL
  fields.insert(fields.end(), first.begin(), first.end());
  const std::string second(120, 'x');  // longer than its field
  fields.insert(fields.end(), second.begin(), second.end());
  std::vector<BYTE> body = {0, 0x0F, 0, 0, 0, 0};
  body.insert(body.end(), fields.begin(), fields.end());
  EXPECT_EQ(Ask(Command(17, 3, body)), (std::vector<BYTE>{7, 3, 18, 0, 0, 0, 7, 0}));
  std::vector<BYTE> record = Ask(Command(15, 3, {0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ReadBigEndian(record, 7), 0x1234);
  EXPECT_EQ(ReadBigEndian(record, 9), 5);
  // The length is given because the ten characters fill their field; reading up to a NUL would run
  // on into the second text.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[11]), 10), first);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[21]), 113), std::string(113, 'x'));

  // Flags 0x0C with a first text that cannot be written: status 10, the second text untouched.
  driver::FailCall(driver::DriverCall::kWriteIdentification, E_FAIL);
  // The fields keep their places whether chosen or not, so four unused bytes stand before NEW. As
  // the first text fails, the Y behind it must not be written.
  std::vector<BYTE> texts = {0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 'N', 'E', 'W', 0, 0, 0, 0, 0, 0, 0, 'Y', 0};
  EXPECT_EQ(Ask(Command(17, 3, texts))[3], COpcodeEndpoint::kStatusWriteFailed);
  driver::ClearFailures();
  record = Ask(Command(15, 3, {0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[21]), 113), std::string(113, 'x'));
  // A request without the fields its flags choose writes nothing.
  EXPECT_EQ(Ask(Command(17, 3, {0, 0x01, 0, 0, 0, 0, 0x99}))[3], COpcodeEndpoint::kStatusWriteFailed);
  EXPECT_EQ(ReadBigEndian(Ask(Command(15, 3, {0, 0, 0, 0, 0, 0})), 7), 0x1234);
}

TEST_F(OpcodeEndpointTest, ShortRequestsAreAnsweredWith255AndOtherCodesDropped) {
  // Each body is one byte short of what its command needs, for instance 19 bytes where five values
  // take 20. The answer still has its full length, with zeros behind the header.
  const struct {
    BYTE code;
    std::vector<BYTE> body;
    size_t answerLength;
  } shorts[] = {{0, {1, 0, 0, 127, 0}, 8}, {4, {7}, 16}, {8, {}, 8}, {10, std::vector<BYTE>(19, 1), 8}, {15, {0, 0, 0, 0, 1}, 134}};
  for (const auto& c : shorts) {
    const std::vector<BYTE> answer = Ask(Command(c.code, 9, c.body));
    ASSERT_EQ(answer.size(), c.answerLength) << int(c.code);
    EXPECT_EQ(answer[2], c.code + 1);
    EXPECT_EQ(answer[3], COpcodeEndpoint::kStatusOther) << int(c.code);
    EXPECT_EQ(std::vector<BYTE>(answer.begin() + 7, answer.end()), std::vector<BYTE>(answer.size() - 7, 0));
  }
  EXPECT_TRUE(endpoint_->GetPeerIds().empty());
  for (BYTE code : {BYTE(5), BYTE(14), BYTE(23), BYTE(200)}) EXPECT_TRUE(Ask(Command(code)).empty()) << int(code);
  // Answers that reach the endpoint are only recorded.
  EXPECT_TRUE(Ask(Command(1, 5)).empty());
  // The same layout as the record behind its header: 2210, then 1, then two texts that are cut to
  // 10 and 113 characters when recorded.
  std::vector<BYTE> answer16 = {0x08, 0xA2, 0, 1};
  answer16.insert(answer16.end(), 10, 'A');    // no NUL within the field
  answer16.insert(answer16.end(), 130, 'B');   // longer than its field
  EXPECT_TRUE(Ask(Command(16, 5, answer16)).empty());
  EXPECT_TRUE(Ask(Command(22, 5, {1})).empty());
  const auto recorded = endpoint_->GetRecordedAnswers();
  EXPECT_EQ(recorded.peerId, 5);
  EXPECT_EQ(recorded.identification.ModuleId, 2210);
  EXPECT_EQ(std::string(recorded.identification.FirstText, 10), std::string(10, 'A'));
  EXPECT_EQ(std::string(recorded.identification.SecondText, 113), std::string(113, 'B'));
  EXPECT_EQ(recorded.readyAnswer, 1);
}

TEST_F(OpcodeEndpointTest, AnAnswerLongerThanItsRequestCarriesNothingOfAnEarlierPacket) {
  // The block held another packet before: a 4-byte command 21 is answered with zeros behind it.
  BYTE* block = BlockWith(std::vector<BYTE>(200, 0xEE));
  const BYTE request[] = {7, 2, 21, 0};
  std::memcpy(block + 4, request, sizeof request);
  // The request is shorter than a 7-byte header, so bytes 4 to 7 behind it still hold 0xEE. The
  // answer reuses the block and must overwrite them before it goes out.
  COpcodeEndpoint::Receive(endpoint_.get(), block + 4, sizeof request);
  ASSERT_FALSE(host_.sent.empty());
  EXPECT_EQ(host_.sent.back(), (std::vector<BYTE>{7, 2, 22, 0, 0, 0, 7, 0}));
}

TEST_F(OpcodeEndpointTest, ABodyBeginsAtTheCommandHeadersLength) {
  // A 9-byte command header: the state sits at byte 9, and the answer has the usual 7.
  EXPECT_EQ(Ask(Command(8, 255, {2}, 4, 9)), (std::vector<BYTE>{7, 255, 9, 0, 0, 0, 7, 0}));
  EXPECT_EQ(driver::ModulePowerState(kOwn), 2);
  // Command 21 answers with this value in byte 7. The request stands behind an 8-byte identifier
  // header this time, which must not change the answer.
  endpoint_->SetModuleReady(1);
  EXPECT_EQ(Ask(Command(21, 4, {}, 8, 7)), (std::vector<BYTE>{7, 4, 22, 0, 0, 0, 7, 1}));
}

}  // namespace
}  // namespace relay::testing
