// The module transport over fake registers and a clock that moves only when slept.
#include "relay/module/module_transport.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/win32/systime.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"
#include "relay/framework/tests/relay_test.h"
#include "relay/module/tests/fake_module_registers.h"

namespace relay::testing {
namespace {

using Write = FakeModuleRegisters::Write;

// Everything but the last test runs the transport's passes on the test's own thread, with time
// held in waits_.now, so timeouts of a second finish at once and give exact times.
class ModuleTransportTest : public RelayTest {
 protected:
  void SetUp() override {
    CModuleTransport* created = nullptr;
    ASSERT_EQ(CModuleTransport::CreateInstance(&created), S_OK);
    // The assignment makes the CComPtr take its own reference, which TearDown gives back.
    transport_ = created;
    // Register writes are stamped with the fake time, which lets the power test check the delays
    // between steps.
    registers_.clock = [this] { return waits_.now; };
    transport_->SetRegisterInterface(&registers_);
    transport_->SetWaits(&waits_);
    transport_->SetLogFolder(root_.path());
    transport_->Register(&ModuleTransportTest::Received, this, 2, 0, 0, 0);
  }
  void TearDown() override {
    // Released before the count is read, because the transport holds the register interface while
    // it lives.
    transport_.Release();
    EXPECT_EQ(registers_.refs, 0) << "the transport kept the register interface";
    RelayTest::TearDown();
  }

  // The callback receives a pool buffer it has to give back. The bytes are copied first, as the
  // buffer may be reused once released.
  static DWORD Received(void* context, BYTE* buffer, DWORD length) {
    auto* self = static_cast<ModuleTransportTest*>(context);
    self->received_.emplace_back(buffer, buffer + length);
    g_BufferPool.Release(buffer);
    return 1;
  }

  // One pass of the I/O thread with a notification, as after OnDataReady.
  void ReceiveOnce() {
    transport_->OnDataReady(0, 0);
    transport_->TransportPass();
  }
  // The writes of an empty frame with `flags`: header, checksum, frame end.
  static std::vector<std::pair<DWORD, std::vector<BYTE>>> EmptyFrame(BYTE flags) {
    // The checksum adds up the header bytes, here 5 + flags, and is sent low byte first. For flags
    // 0x01 that is {6, 0}. The high byte is fixed at 0, so this holds for flags up to 0xFA.
    const BYTE sum = static_cast<BYTE>(5 + flags);
    return {{modulelink::kRegData, {5, 0, 0, 0, flags}}, {modulelink::kRegData, {sum, 0}}, {modulelink::kRegFrameEnd, {0, 1}}};
  }
  // Taking the writes also empties the record, so each call returns just those made since the last
  // one. A bare call discards them. Times are dropped; tests that need them use TakeWrites
  // directly.
  std::vector<std::pair<DWORD, std::vector<BYTE>>> Writes() {
    std::vector<std::pair<DWORD, std::vector<BYTE>>> plain;
    for (auto& write : registers_.TakeWrites()) plain.emplace_back(write.address, write.bytes);
    return plain;
  }
  std::string Log(const char* name) { return root_.Read(name); }

  norrik::testing::TempRoot root_;
  FakeModuleRegisters registers_;
  FakeLinkWaits waits_;
  CComPtr<CModuleTransport> transport_;
  std::vector<std::vector<BYTE>> received_;
};

TEST_F(ModuleTransportTest, AnEmptyPacketIsHeaderChecksumAndFrameEnd) {
  ASSERT_TRUE(transport_->Send(BlockWith({}), 0));
  EXPECT_EQ(Writes(), EmptyFrame(0x01));
  const auto counters = transport_->GetCounters();
  EXPECT_EQ(counters.packetsTx, 1u);
  // The five header bytes count as sent, while the checksum and the frame end do not.
  EXPECT_EQ(counters.bytesTx, 5u);
}

TEST_F(ModuleTransportTest, PacketsUpTo2048BytesGoAndLongerOnesAreRefused) {
  std::vector<BYTE> payload(2048, 0x01);
  ASSERT_TRUE(transport_->Send(BlockWith(payload), 2048));
  const auto writes = Writes();
  ASSERT_EQ(writes.size(), 4u);
  // The length 2048 is 0x0800 and goes into the header high byte first, unlike the checksum.
  EXPECT_EQ(writes[0].second, (std::vector<BYTE>{5, 0, 0x08, 0x00, 0x01}));
  EXPECT_EQ(writes[1].second, payload);
  // The payload of 2048 ones adds 2048 to the header's 14, giving 2062 or 0x080E, sent as 0x0E,
  // 0x08.
  const DWORD sum = 5 + 0x08 + 0x01 + 2048;
  EXPECT_EQ(writes[2].second, (std::vector<BYTE>{static_cast<BYTE>(sum), static_cast<BYTE>(sum >> 8)}));
  // The length argument alone decides the refusal. It comes before any register write and raises
  // txOversize but not packetsTx.
  EXPECT_FALSE(transport_->Send(BlockWith({}), 2049));
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(transport_->GetCounters().txOversize, 1u);
  EXPECT_EQ(transport_->GetCounters().packetsTx, 1u);
}

TEST_F(ModuleTransportTest, ATransmitterBusyForASecondEndsTheSend) {
  registers_.statusBits = modulelink::kStatusTransmitterBusy;
  EXPECT_FALSE(transport_->Send(BlockWith({1, 2}), 2));
  EXPECT_TRUE(Writes().empty());
  // The send may give up no earlier than the limit and less than 50 ms after it, which also bounds
  // how coarse the polling may be.
  EXPECT_GE(waits_.now, modulelink::kGiveUpMs);
  EXPECT_LT(waits_.now, modulelink::kGiveUpMs + 50);
  EXPECT_EQ(transport_->GetCounters().txBusyTimeouts, 1u);
  // A stop request ends the wait at once.
  waits_.now = 0;
  waits_.stop = true;
  EXPECT_FALSE(transport_->Send(BlockWith({1, 2}), 2));
  // With a stop pending, no fake time may pass before the send returns.
  EXPECT_EQ(waits_.now, 0u);
  // Busy for a while only: the frame goes once the transmitter is free.
  waits_.stop = false;
  // The hook runs on each fake sleep and frees the transmitter once the clock reaches 30, well
  // inside the limit.
  waits_.onSleep = [this](DWORD now) {
    if (now >= 30) registers_.statusBits = 0;
  };
  EXPECT_TRUE(transport_->Send(BlockWith({1, 2}), 2));
  EXPECT_EQ(Writes().size(), 4u);
}

TEST_F(ModuleTransportTest, ARegisterFailureFailsTheSendAndFreesTheBlock) {
  registers_.failWrites = E_FAIL;
  EXPECT_FALSE(transport_->Send(BlockWith({1}), 1));
  EXPECT_EQ(transport_->GetCounters().comErrors, 1u);
  // Sending without a register interface must fail cleanly and count as a communication error,
  // just like a failed write.
  transport_->SetRegisterInterface(nullptr);
  EXPECT_FALSE(transport_->Send(BlockWith({1}), 1));
  EXPECT_EQ(transport_->GetCounters().comErrors, 2u);
}

TEST_F(ModuleTransportTest, ExtraHeaderBytesAreCheckedAndDropped) {
  // The last argument puts two extra bytes into the header. They must be read for the next frame
  // to start in the right place, but they reach neither the receiver nor bytesRx.
  registers_.Offer(ModuleFrame({0xAA, 0xBB}, 0x01, {0x77, 0x88}));
  ReceiveOnce();
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0], (std::vector<BYTE>{0xAA, 0xBB}));
  EXPECT_EQ(transport_->GetCounters().packetsRx, 1u);
  EXPECT_EQ(transport_->GetCounters().bytesRx, 2u);
  EXPECT_TRUE(registers_.inbound.empty());
}

TEST_F(ModuleTransportTest, LinkCommandsInTheFlags) {
  // 0x12: statistics on, and the frame itself is echoed.
  registers_.Offer(ModuleFrame({0x42}, 0x12));
  ReceiveOnce();
  // An echoed frame goes back to the module and is not passed to the receiver.
  EXPECT_TRUE(received_.empty());
  EXPECT_TRUE(transport_->IsStatisticsRunning());
  auto writes = Writes();
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[1].second, (std::vector<BYTE>{0x42}));
  EXPECT_EQ(transport_->GetCounters().rxPacketsLoop, 1u);
  // A second start while the thread runs changes nothing; 0x20 stops it without a 10 s wait.
  registers_.Offer(ModuleFrame({}, 0x10));
  ReceiveOnce();
  EXPECT_TRUE(transport_->IsStatisticsRunning());
  // Its first record is written as it starts.
  ASSERT_TRUE(norrik::testing::WaitUntil([&] {
    const std::string log = Log("Yorv.log");
    return log != "<missing>" && !log.empty();
  }));
  registers_.Offer(ModuleFrame({}, 0x20));
  ReceiveOnce();
  EXPECT_FALSE(transport_->IsStatisticsRunning());
  EXPECT_NE(Log("Yorv.log").find("*** Lpbk Off\r\n"), std::string::npos);
  // 0x30: loopback on, and the frame is already echoed (with the loopback flag).
  Writes();
  registers_.Offer(ModuleFrame({0x30}, 0x30));
  ReceiveOnce();
  writes = Writes();
  ASSERT_EQ(writes.size(), 4u);
  // The echo carries 0x03: the 0x01 of an ordinary frame plus the loopback flag 0x02.
  EXPECT_EQ(writes[0].second[4], 0x03);
  EXPECT_EQ(transport_->GetCounters().txPacketsLoop, 1u);
  // 0x40: loopback off, and the frame goes up.
  registers_.Offer(ModuleFrame({0x40}, 0x40));
  ReceiveOnce();
  ASSERT_EQ(received_.size(), 3u);  // the two empty command frames (0x10, 0x20) and this one
  EXPECT_EQ(received_.back(), (std::vector<BYTE>{0x40}));
  EXPECT_FALSE(transport_->IsLoopback());
  // 0x50: every counter back to 0, the frame itself still counted after.
  registers_.Offer(ModuleFrame({}, 0x50));
  ReceiveOnce();
  // The echoes above had raised both counters, so zeros here show that the command really cleared
  // them.
  EXPECT_EQ(transport_->GetCounters().packetsTx, 0u);
  EXPECT_EQ(transport_->GetCounters().rxPacketsLoop, 0u);
}

TEST_F(ModuleTransportTest, AFrameAnnouncingTooMuchIsABadFrameWithAnHonestDump) {
  // A good frame first leaves its bytes in the block the bad one will use.
  registers_.Offer(ModuleFrame({0xDE, 0xAD}, 0x01));
  ReceiveOnce();
  Writes();
  // The length bytes 0x08, 0x01 announce 2049 bytes, one more than the largest packet. No payload
  // or checksum follows.
  registers_.Offer({5, 0, 0x08, 0x01, 0x01});
  ReceiveOnce();
  // The answer to a bad frame has a fixed order: an empty frame with flags 0x05, the link control
  // write, then an empty frame with flags 0x01.
  auto expected = EmptyFrame(0x05);
  expected.push_back({modulelink::kRegLinkControl, {0x00, 0x01, 0x00}});
  for (auto& write : EmptyFrame(0x01)) expected.push_back(write);
  EXPECT_EQ(Writes(), expected);
  EXPECT_EQ(transport_->GetCounters().badCheckSum, 1u);
  ASSERT_EQ(received_.size(), 1u);
  const std::string dump = Log("badCheckSum.log");
  // The first "***" directly before a line end closes the stamp line. Skipping these five
  // characters leaves the part that does not depend on the time.
  const auto body = dump.find("***\r\n");
  ASSERT_NE(body, std::string::npos) << dump;
  // The expected sum covers the header only: 5 + 0 + 8 + 1 + 1 = 15, or 000f. The payload line
  // must be empty, not show the DE AD left in the block by the frame before.
  EXPECT_EQ(dump.substr(body + 5), "05 00 08 01 01 \r\n\r\nchecksumRead     0000\r\nchecksumExpected 000f\r\n");
  EXPECT_EQ(dump.substr(0, 8), "\r\n\r\n*** ");
}

TEST_F(ModuleTransportTest, BadChecksumsAndStallsAreBadFramesAndAStopDropsTheRead) {
  // The last argument makes the checksum wrong by one. The header adds up to 9 and the payload to
  // 6, so 0x0f is expected and 0x10 is read.
  registers_.Offer(ModuleFrame({1, 2, 3}, 0x01, {}, 1));
  ReceiveOnce();
  EXPECT_EQ(transport_->GetCounters().badCheckSum, 1u);
  std::string dump = Log("badCheckSum.log");
  EXPECT_NE(dump.find("05 00 00 03 01 \r\n01 02 03 \r\nchecksumRead     0010\r\nchecksumExpected 000f\r\n"),
            std::string::npos)
      << dump;
  // A module that stops in the middle of the payload: given up after about a second.
  registers_.Offer(ModuleFrame({9, 8, 7, 6}, 0x01));
  // Seven bytes are the five of the header and two of the payload, which is why the dump ends
  // after "09 08".
  registers_.stallAfter = 7;
  waits_.now = 0;
  ReceiveOnce();
  EXPECT_EQ(transport_->GetCounters().badCheckSum, 2u);
  EXPECT_LT(waits_.now, 2 * modulelink::kGiveUpMs + 100);
  dump = Log("badCheckSum.log");
  EXPECT_NE(dump.find("05 00 00 04 01 \r\n09 08 \r\nchecksumRead     0000\r\n"), std::string::npos) << dump;
  // A stop request while waiting for a byte drops the frame: no count, no dump.
  registers_.inbound.clear();
  registers_.stallAfter = 2;
  registers_.Offer(ModuleFrame({1}, 0x01));
  // The stop arrives during the first wait, after two header bytes, so the read is abandoned
  // before the frame's length is known.
  waits_.onSleep = [this](DWORD) { waits_.stop = true; };
  ReceiveOnce();
  EXPECT_EQ(transport_->GetCounters().badCheckSum, 2u);
  EXPECT_TRUE(received_.size() == 0u);
}

TEST_F(ModuleTransportTest, ARegisterFailureOnTheIoPassIsCountedAndLosesNoBlock) {
  registers_.Offer(ModuleFrame({1, 2, 3}, 0x01));
  // The stall comes after the header and one payload byte. The wait it causes then makes the reads
  // fail, so the error strikes in mid-frame.
  registers_.stallAfter = 6;
  transport_->OnDataReady(0, 0);
  waits_.onSleep = [this](DWORD) { registers_.failReads = E_FAIL; };
  transport_->TransportPass();
  EXPECT_EQ(transport_->GetCounters().comErrors, 1u);
}

TEST_F(ModuleTransportTest, WithoutANoticeAWaitingFrameIsReadAfter100Ms) {
  registers_.Offer(ModuleFrame({5}, 0x01));
  // Without OnDataReady, a pass at time 0 leaves the frame alone. At 101 ms the transport looks by
  // itself, so a lost notification only delays a frame.
  transport_->TransportPass();
  EXPECT_TRUE(received_.empty());
  waits_.now = 101;
  transport_->TransportPass();
  EXPECT_EQ(received_.size(), 1u);
}

TEST_F(ModuleTransportTest, PowerGoesUpStepByStepAndDownAtOnce) {
  ASSERT_TRUE(transport_->SetPowerState(3));
  auto writes = registers_.TakeWrites();
  ASSERT_EQ(writes.size(), 3u);
  // The states 1, 2 and 3 are the register values 0x02, 0x03 and 0x07. Each step up adds a bit,
  // with 250 ms after the first write and 50 ms after the second.
  EXPECT_EQ(writes[0], (Write{0, {0x02}, 0}));
  EXPECT_EQ(writes[1], (Write{0, {0x03}, 250}));
  EXPECT_EQ(writes[2], (Write{0, {0x07}, 300}));
  // The state is already reached, so nothing is written. State 4 is out of range and is refused.
  EXPECT_TRUE(transport_->SetPowerState(3));
  EXPECT_TRUE(registers_.TakeWrites().empty());
  EXPECT_FALSE(transport_->SetPowerState(4));
  ASSERT_TRUE(transport_->SetPowerState(0));
  EXPECT_EQ(Writes(), (std::vector<std::pair<DWORD, std::vector<BYTE>>>{{0, {0x00}}}));
  // The register is changed behind the transport's back. It must start from the value it reads
  // there, so only the two remaining steps are written.
  registers_.power = 0x02;  // state 1
  ASSERT_TRUE(transport_->SetPowerState(3));
  EXPECT_EQ(Writes(), (std::vector<std::pair<DWORD, std::vector<BYTE>>>{{0, {0x03}}, {0, {0x07}}}));
  // 0x05 matches none of the four states' values. Reading the state fails, and so does any change,
  // even to 0.
  registers_.power = 0x05;  // no valid state
  BYTE state = 9;
  EXPECT_FALSE(transport_->GetPowerState(&state));
  EXPECT_FALSE(transport_->SetPowerState(0));
  transport_->SetRegisterInterface(nullptr);
  EXPECT_FALSE(transport_->SetPowerState(0));
}

TEST_F(ModuleTransportTest, ModuleAliveOnReadyOnFiveTogglesAndNeverWithoutTime) {
  registers_.power = 0x07;
  registers_.statusBits = modulelink::kStatusReady;
  EXPECT_TRUE(transport_->WaitModuleAlive(1000));
  // One sleep is needed even though the module is ready from the start.
  EXPECT_EQ(waits_.sleeps.size(), 1u);
  registers_.statusBits = 0;
  // The running bit flips on each sleep, so the fifth change, and with it success, comes at the
  // fifth sleep.
  waits_.onSleep = [this](DWORD) { registers_.statusBits ^= modulelink::kStatusRunning; };
  waits_.sleeps.clear();
  EXPECT_TRUE(transport_->WaitModuleAlive(1000));
  EXPECT_EQ(waits_.sleeps.size(), 5u);
  EXPECT_FALSE(transport_->WaitModuleAlive(0));
  // Without the hook the running bit stands still, and the 200 ms run out.
  waits_.onSleep = nullptr;
  EXPECT_FALSE(transport_->WaitModuleAlive(200));
}

TEST_F(ModuleTransportTest, StatisticsRecordsUseATwelveHourClock) {
  struct Case {
    std::int64_t utcMs;
    const char* stamp;
  } cases[] = {{1797510600000, "*** Thu Dec 17 12:30:00 PM *** Lpbk Off"},
               {1797467400000, "*** Thu Dec 17 12:30:00 AM *** Lpbk Off"}};
  for (const auto& c : cases) {
    norrik::SetTimeSource(std::make_shared<norrik::FixedTimeSource>(c.utcMs, 0, 0, false));
    // The log is removed first so that it holds just the one record compared below.
    std::remove((root_.path() + "/Yorv.log").c_str());
    // Three payload bytes plus the five header bytes give the bytesTx of 8 in the record.
    ASSERT_TRUE(transport_->Send(BlockWith({1, 2, 3}), 3));
    transport_->WriteStatisticsRecord();
    EXPECT_EQ(Log("Yorv.log"), std::string("\r\n\r\n") + c.stamp +
                                   "\r\npacketsRx:       0\r\npacketsTx:       1\r\nbytesRx:         0\r\n"
                                   "bytesTx:         8\r\nbadCheckSum:     0\r\nrxOversize:      0\r\n"
                                   "txOversize:      0\r\nrxPacketsLoop:   0\r\ntxPacketsLoop:   0\r\n"
                                   "tx rate (Bps):   0\r\n");
    // Brings the counters back to 0, as the second case expects one packet and 8 bytes again.
    transport_->ResetCounters();
  }
  norrik::SetTimeSource(nullptr);
}

TEST_F(ModuleTransportTest, LogsAreCappedAndRotatedOnce) {
  transport_->SetLogLimit(600);
  // A record takes about 245 bytes, so two fit into 600. Six need about 1470, more than both files
  // may hold together, so older records have to be dropped.
  for (int i = 0; i < 6; ++i) transport_->WriteStatisticsRecord();
  const std::string current = Log("Yorv.log"), old = Log("Yorv.log.old");
  ASSERT_NE(current, "<missing>");
  ASSERT_NE(old, "<missing>");
  EXPECT_LE(current.size(), 600u);
  EXPECT_LE(old.size(), 600u);
  EXPECT_FALSE(old.empty());
}

TEST_F(ModuleTransportTest, TheIoThreadStartsOnceAndStopsAtOnce) {
  // Takes the fake waits away: from here a real thread runs in real time.
  transport_->SetWaits(nullptr);
  registers_.statusBits = 0;
  transport_->StartThread();
  transport_->StartThread();
  EXPECT_TRUE(transport_->IsThreadRunning());
  registers_.Offer(ModuleFrame({7, 7}, 0x01));
  transport_->OnDataReady(0, 0);
  // The first frame must be fully counted before the partial one is offered, or the final count of
  // 1 would depend on timing.
  ASSERT_TRUE(norrik::testing::WaitUntil([&] { return transport_->GetCounters().packetsRx == 1; }));
  // Stalled mid-frame: the stop still ends the wait for the next byte at once.
  registers_.Offer({5, 0});
  registers_.Stall(1);
  transport_->OnDataReady(0, 0);
  // Gives the thread time to read into the partial frame, so that the stop meets it while it waits
  // for a byte.
  Sleep(30);
  transport_->StopThread();
  EXPECT_FALSE(transport_->IsThreadRunning());
  EXPECT_EQ(transport_->GetCounters().packetsRx, 1u);
  // A frame broken off by a stop counts neither as received nor as bad.
  EXPECT_EQ(transport_->GetCounters().badCheckSum, 0u);
}

}  // namespace
}  // namespace relay::testing
