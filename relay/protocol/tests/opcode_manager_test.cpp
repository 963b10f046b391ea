/*
 * Drives the opcode manager with whole packets and checks its results, trace lines, counters and
 * the pool's free blocks. A test fills in a Wire; Deliver copies it to a pool block and enters
 * through the port-4 callback. An acknowledgement is matched with its armed entry before opcode
 * range and encryption mode matter; other packets must pass those checks to reach the opcode
 * registered for their number. Each block has one owner at a time: the manager releases what it
 * refuses, an opcode what it is handed, a waiter what it takes. With a traced host linked, error
 * reports also write files and start a logger.
 */
#include "relay/protocol/opcode_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "platform/win32/systime.h"
#include "testing/environment.h"
#include "testing/temp_root.h"
#include "relay/framework/buffer_pool.h"
#include "relay/framework/tests/relay_test.h"
#include "relay/protocol/protocol_id.h"
#include "relay/protocol/tests/trace_capture.h"

namespace {

using relay::testing::RelayTest;
using relay::testing::TraceCapture;

// The opcode header as a host puts it on the wire (big-endian).
struct Wire {
  // Counts the 18 header bytes only. It is not derived from the payload, so a test can send a
  // length that does not fit its packet.
  WORD length = 18;
  BYTE status = 0;
  BYTE bEncrypted = 0;
  BYTE Ack = 0;
  DWORD opc_n = 5;
  WORD index = 0xFFFF;
  WORD id = 42;
  DWORD reserved = 0x01020304;
  std::vector<BYTE> payload;

  std::vector<BYTE> Bytes() const {
    std::vector<BYTE> b = {static_cast<BYTE>(length >> 8), static_cast<BYTE>(length), status, bEncrypted, Ack,
                           static_cast<BYTE>(opc_n >> 24), static_cast<BYTE>(opc_n >> 16),
                           static_cast<BYTE>(opc_n >> 8), static_cast<BYTE>(opc_n),
                           static_cast<BYTE>(index >> 8), static_cast<BYTE>(index),
                           static_cast<BYTE>(id >> 8), static_cast<BYTE>(id),
                           static_cast<BYTE>(reserved >> 24), static_cast<BYTE>(reserved >> 16),
                           static_cast<BYTE>(reserved >> 8), static_cast<BYTE>(reserved), 0x77};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
  }
};

// A published TEA vector: key 00112233 44556677 8899AABB CCDDEEFF enciphers 01234567 89ABCDEF
// to 126C6B92 C0653A3E. Words travel least significant byte first.
const BYTE kKey[16] = {0x33, 0x22, 0x11, 0x00, 0x77, 0x66, 0x55, 0x44,
                       0xBB, 0xAA, 0x99, 0x88, 0xFF, 0xEE, 0xDD, 0xCC};
const std::vector<BYTE> kCipherBlock = {0x92, 0x6B, 0x6C, 0x12, 0x3E, 0x3A, 0x65, 0xC0};
const std::vector<BYTE> kPlainBlock = {0x67, 0x45, 0x23, 0x01, 0xEF, 0xCD, 0xAB, 0x89};

// The cipher block followed by its check word (the first deciphered byte, 0x67).
std::vector<BYTE> EncryptedPart(BYTE checkLow = 0x67) {
  std::vector<BYTE> part = kCipherBlock;
  // The check word travels low byte first as well. Another checkLow, such as 0x68, gives a part
  // whose block still deciphers to the plain block but whose sum is wrong.
  part.insert(part.end(), {checkLow, 0, 0, 0});
  return part;
}

// An opcode that keeps what it was handed.
class RecordingOpcode : public CBaseOpcode {
 public:
  // The manager takes ownership of the opcode, so the call count and the bytes go to variables of
  // the test, which must outlive the manager's use of it.
  RecordingOpcode(DWORD number, void* expectedContext, int* calls, std::vector<BYTE>* seen)
      : CBaseOpcode(number), expectedContext_(expectedContext), calls_(calls), seen_(seen) {}
  DWORD Execute(void* context, OpcodeHeader* header, OpcodeReply* reply) override {
    ++*calls_;
    EXPECT_EQ(reply->b0, 0);
    EXPECT_EQ(reply->b1, 0);
    EXPECT_EQ(context, expectedContext_) << "the context of the port-4 entry";
    const BYTE* bytes = reinterpret_cast<const BYTE*>(header);
    // The length covers the header alone, so 18 + 12 = 30 bytes are kept, enough for one cipher
    // block and its check word. The copy must come before the release, after which the pool may
    // hand the block out again.
    seen_->assign(bytes, bytes + header->length + 12);
    g_BufferPool.Release(header);
    // Differs from the 0 and 1 that the manager returns for refused packets, so a 7 from Deliver
    // shows that the opcode ran and its result was passed on.
    return 7;
  }

 private:
  void* expectedContext_;
  int* calls_;
  std::vector<BYTE>* seen_;
};

class OpcodeManagerTest : public RelayTest {
 protected:
  // Hands `bytes` to the manager in a new block, as its port-4 entry would.
  DWORD Deliver(const std::vector<BYTE>& bytes) {
    return COpcodeManager::OpcodeManagerReceive(&manager, BlockWith(bytes), static_cast<DWORD>(bytes.size()));
  }
  DWORD Deliver(const Wire& wire) { return Deliver(wire.Bytes()); }

  TraceCapture trace;
  COpcodeManager manager;
};

TEST_F(OpcodeManagerTest, RefusedPacketsAreReportedCountedAndReleased) {
  using C = COpcodeManager::Counters;
  // The packet has 30 bytes, so only the length field of 8, below the 18 of a header, can be the
  // reason for the refusal.
  Wire shortHeader;
  shortHeader.length = 8;
  shortHeader.payload.assign(12, 0);  // 30 bytes in all
  Wire pastThePacket;
  pastThePacket.length = 40;
  Wire badNumber;
  badNumber.opc_n = 72;
  Wire hugeNumber;
  // The number must be compared as unsigned: taken as signed it is -1 and would pass a check
  // against the upper limit alone. Only the report prints it as -1.
  hugeNumber.opc_n = 0xFFFFFFFF;
  Wire encrypted;
  encrypted.bEncrypted = 1;
  encrypted.payload = EncryptedPart();
  Wire notRegistered;
  notRegistered.opc_n = 9;

  const struct {
    const char* what;
    std::vector<BYTE> bytes;
    DWORD result;
    std::vector<std::string> reports;
    DWORD C::*counter;
  } cases[] = {
      {"length 8", shortHeader.Bytes(), 0, {"COpcodeManager: API incompatibility"}, &C::headerTooShort},
      {"length past the packet", pastThePacket.Bytes(), 0, {"COpcodeManager: API incompatibility"}, &C::headerTooShort},
      {"shorter than a header", std::vector<BYTE>(17, 0), 0, {"COpcodeManager: API incompatibility"}, &C::headerTooShort},
      {"opcode 72", badNumber.Bytes(), 1, {"OpcodeManager : Invalid opcode number 72"}, &C::opcodeOutOfRange},
      {"opcode 0xFFFFFFFF", hugeNumber.Bytes(), 1, {"OpcodeManager : Invalid opcode number -1"}, &C::opcodeOutOfRange},
      {"encrypted while the mode is plain", encrypted.Bytes(), 1, {"OpcodeManager : Encryption mode mismatch"},
       &C::modeMismatch},
      {"nothing registered", notRegistered.Bytes(), 1, {}, &C::notRegistered},
  };
  // Each case gets its own capture for an exact comparison of its reports, while the fixture's
  // capture goes on collecting for the checks behind the loop. A full pool after each pass shows
  // that the refused block was released.
  for (const auto& c : cases) {
    TraceCapture lines;
    const C before = manager.GetCounters();
    EXPECT_EQ(Deliver(c.bytes), c.result) << c.what;
    EXPECT_EQ(lines.Reports(), c.reports) << c.what;
    EXPECT_EQ(manager.GetCounters().*c.counter, before.*c.counter + 1) << c.what;
    EXPECT_EQ(g_BufferPool.GetFreeCount(), CBufferPool::kBlockCount) << c.what;
  }
  EXPECT_EQ(trace.With("OpcodeManager : Opcode 9 not registered").size(), 1u);
  EXPECT_EQ(trace.With("OpcodeManager::Manager : Opcode 72").size(), 0u) << "no received line for a bad number";
  EXPECT_EQ(trace.With("OpcodeManager::Manager : Opcode 9 (Not registered) received id #42").size(), 1u);
}

TEST_F(OpcodeManagerTest, ANullOrEmptyPacketIsRefused) {
  OpcodeReply reply;
  EXPECT_EQ(manager.Manager(nullptr, nullptr, &reply, 30), 0u);
  EXPECT_EQ(manager.Manager(nullptr, g_BufferPool.Alloc(0), &reply, 0), 0u);
  EXPECT_EQ(trace.Reports(), (std::vector<std::string>{"COpcodeManager: pHeader == NULL", "COpcodeManager: BufLength == 0"}));
}

TEST_F(OpcodeManagerTest, ReportsNameTheHostAndTheTickCount) {
  manager.ReportError("value %d", 12);
  const std::vector<std::string> lines = trace.With("ERROR: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ERROR: ip:0.0.0.0 ["), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("] :value 12\n"), std::string::npos) << lines[0];
  EXPECT_LE(lines[0].size(), 255u);
  manager.SetHostPeer("10.0.0.9");
  // Longer than a trace line may be. The host is still found in the line because it stands in
  // front of the message, whose tail is cut.
  std::string longMessage(2000, 'x');
  manager.ReportError("%s", longMessage.c_str());
  EXPECT_NE(trace.Lines().back().find("ip:10.0.0.9 ["), std::string::npos);
  EXPECT_LE(trace.Lines().back().size(), 255u) << "trace lines are bounded";
}

TEST_F(OpcodeManagerTest, TeaDeciphersTheKnownVectorsAndChecksTheSum) {
  manager.SetKey(kKey);
  std::vector<BYTE> part = EncryptedPart();
  EXPECT_TRUE(manager.DecryptPayload(part.data(), static_cast<DWORD>(part.size())));
  EXPECT_EQ(std::vector<BYTE>(part.begin(), part.begin() + 8), kPlainBlock);

  const BYTE zeroKey[16] = {};
  manager.SetKey(zeroKey);
  std::vector<BYTE> zero = {0x0A, 0x3A, 0xEA, 0x41, 0x40, 0xA9, 0xBA, 0x94, 0, 0, 0, 0};
  EXPECT_TRUE(manager.DecryptPayload(zero.data(), static_cast<DWORD>(zero.size())));
  EXPECT_EQ(zero, std::vector<BYTE>(12, 0));

  manager.SetKey(kKey);
  std::vector<BYTE> wrong = EncryptedPart(0x68);
  EXPECT_FALSE(manager.DecryptPayload(wrong.data(), static_cast<DWORD>(wrong.size())));
}

TEST_F(OpcodeManagerTest, AnEncryptedPartMustBeWholeBlocksAndACheckWord) {
  manager.SetKey(kKey);
  // Without this the mode check would refuse the packets before their sizes mattered.
  manager.SetEncryptionMode(1);
  int calls = 0;
  std::vector<BYTE> seen;
  manager.RegisterOpcode(std::make_unique<RecordingOpcode>(5, &manager, &calls, &seen), "Five");
  // Size 12 is one block and its check word, 8 + 4. Sizes 0 and 3 have no room for a check word,
  // and 5 leaves one odd byte. Size 4 takes the first cipher bytes as the check word of no blocks,
  // and 20 is two blocks with 0xEE filler as the check word.
  const struct {
    std::size_t size;
    bool passes;
  } cases[] = {{0, false}, {3, false}, {5, false}, {12, true}, {20, false}, {4, false}};
  for (const auto& c : cases) {
    Wire wire;
    wire.bEncrypted = 1;
    wire.payload = EncryptedPart();
    wire.payload.resize(c.size, 0xEE);
    TraceCapture lines;
    const int callsBefore = calls;
    const DWORD result = Deliver(wire);
    if (c.passes) {
      EXPECT_EQ(result, 7u) << c.size;
      EXPECT_EQ(calls, callsBefore + 1) << c.size;
      EXPECT_EQ(std::vector<BYTE>(seen.begin() + 18, seen.begin() + 26), kPlainBlock);
    } else {
      EXPECT_EQ(result, 1u) << c.size;
      EXPECT_EQ(calls, callsBefore) << c.size;
      EXPECT_EQ(lines.Reports(), std::vector<std::string>{"OpcodeManager : Encryption key mismatch"}) << c.size;
    }
  }
  {
    // A part of 4 bytes whose check word is the sum of no blocks, 0, passes.
    Wire wire;
    wire.bEncrypted = 1;
    wire.payload = {0, 0, 0, 0};
    EXPECT_EQ(Deliver(wire), 7u);
  }
  {
    // Nothing behind a short part is deciphered: the manager reads only the packet.
    std::vector<BYTE> part = {1, 2, 3, 4, 5};
    // One byte is left beside the check word, which is no whole block, so the call must fail
    // before it changes anything.
    EXPECT_FALSE(manager.DecryptPayload(part.data(), 5));
    EXPECT_EQ(part, (std::vector<BYTE>{1, 2, 3, 4, 5}));
  }
}

TEST_F(OpcodeManagerTest, ARegisteredOpcodeGetsTheHeaderInHostOrderAndOwnsTheBlock) {
  int calls = 0;
  std::vector<BYTE> seen;
  // 71 is the highest number accepted. A second registration for it is refused and leaves the
  // first in place, as the name check shows.
  EXPECT_TRUE(manager.RegisterOpcode(std::make_unique<RecordingOpcode>(71, &manager, &calls, &seen), "Seventy-one"));
  EXPECT_FALSE(manager.RegisterOpcode(std::make_unique<CBaseOpcode>(71), "again"));
  EXPECT_FALSE(manager.RegisterOpcode(std::make_unique<CBaseOpcode>(72), "too high"));
  EXPECT_STREQ(manager.GetOpcodeName(71), "Seventy-one");
  EXPECT_STREQ(manager.GetOpcodeName(70), "Not registered");
  EXPECT_STREQ(manager.GetOpcodeName(72), "Invalid");

  Wire wire;
  wire.opc_n = 71;
  wire.id = 0x1234;
  wire.payload.assign(12, 0xAB);
  EXPECT_EQ(Deliver(wire), 7u);
  ASSERT_EQ(calls, 1);
  OpcodeHeader h;
  // The fields are in host order by now: the id went out as the bytes 12 34 and must read as
  // 0x1234 here.
  std::memcpy(&h, seen.data(), sizeof h);
  EXPECT_EQ(h.length, 18);
  EXPECT_EQ(h.opc_n, 71u);
  EXPECT_EQ(h.index, 0xFFFF);
  EXPECT_EQ(h.id, 0x1234);
  EXPECT_EQ(h.reserved, 0x01020304u);
  EXPECT_EQ(h.reserved2, 0x77);
}

TEST_F(OpcodeManagerTest, TheBaseOpcodeBuildsHeadersAndReleasesWhatItIsHanded) {
  CBaseOpcode opcode(33);
  BYTE* fresh = opcode.NewHeader();
  ASSERT_NE(fresh, nullptr);
  const auto* h = reinterpret_cast<const OpcodeHeader*>(fresh);
  EXPECT_EQ(h->length, 18);
  EXPECT_EQ(h->opc_n, 33u);
  EXPECT_EQ(h->index, 0xFFFF);
  EXPECT_EQ(h->id, 0);
  EXPECT_EQ(h->Ack, 0);
  // A copy takes over the id but not the length: 30 is set here, and the copy is back at the 18 of
  // a bare header.
  reinterpret_cast<OpcodeHeader*>(fresh)->length = 30;
  reinterpret_cast<OpcodeHeader*>(fresh)->id = 9;
  BYTE* copy = opcode.CopyHeader(h);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(reinterpret_cast<const OpcodeHeader*>(copy)->length, 18);
  EXPECT_EQ(reinterpret_cast<const OpcodeHeader*>(copy)->id, 9);
  OpcodeReply reply;
  EXPECT_EQ(opcode.Execute(nullptr, reinterpret_cast<OpcodeHeader*>(copy), &reply), 0u);
  g_BufferPool.Release(fresh);
}

TEST_F(OpcodeManagerTest, AnAcknowledgementGoesToItsArmedEntry) {
  // Arms entry 3 for id 42 and returns the event to wait on. Null means that the call armed
  // nothing.
  HANDLE event = manager.ArmAcknowledge(3, 42);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(manager.ArmAcknowledge(3, 42), nullptr) << "already armed";
  EXPECT_EQ(manager.ArmAcknowledge(10, 42), nullptr) << "no entry 10";

  Wire ack;
  ack.Ack = 1;
  ack.index = 3;
  ack.id = 42;
  ack.bEncrypted = 1;  // matched although the mode differs; its payload deciphered first
  manager.SetKey(kKey);
  ack.payload = EncryptedPart();
  EXPECT_EQ(Deliver(ack), 1u);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(trace.Reports().empty());

  // A second acknowledgement replaces the first, which goes back to the pool.
  ack.payload = EncryptedPart();
  ack.status = 9;
  EXPECT_EQ(Deliver(ack), 1u);
  // One block is still out: the second acknowledgement, kept in the entry. A count lower by two
  // would mean that the first was lost.
  EXPECT_EQ(g_BufferPool.GetFreeCount(), CBufferPool::kBlockCount - 1);

  // Taking hands the block to the caller, who must release it, and frees the entry.
  BYTE* stored = manager.TakeAcknowledge(3);
  ASSERT_NE(stored, nullptr);
  const auto* h = reinterpret_cast<const OpcodeHeader*>(stored);
  EXPECT_EQ(h->status, 9);
  EXPECT_EQ(h->index, 3);
  EXPECT_EQ(std::vector<BYTE>(stored + 18, stored + 26), kPlainBlock);
  g_BufferPool.Release(stored);
  EXPECT_EQ(manager.TakeAcknowledge(3), nullptr) << "taken and disarmed";
}

// An acknowledgement may arrive while its waiter takes the entry and closes its event: the event
// is set under the entry lock or the acknowledgement finds no entry, never a closed event.
TEST_F(OpcodeManagerTest, AnAcknowledgementRacingItsTakeNeverSetsAClosedEvent) {
  Wire ack;
  ack.Ack = 1;
  ack.index = 3;
  ack.id = 42;
  for (int round = 0; round < 100; ++round) {
    ASSERT_NE(manager.ArmAcknowledge(3, 42), nullptr);
    std::thread deliverer([&] { Deliver(ack); });
    // Either order is right. If the take comes first, it gets null and the late acknowledgement
    // finds no entry; otherwise the block comes back here. The entry must be free after the join,
    // or the next round could not arm it.
    if (BYTE* taken = manager.TakeAcknowledge(3)) g_BufferPool.Release(taken);
    deliverer.join();
    if (BYTE* late = manager.TakeAcknowledge(3)) g_BufferPool.Release(late);
  }
}

TEST_F(OpcodeManagerTest, AnAcknowledgementWithoutItsEntryIsRefusedTwice) {
  // Entry 2 waits for id 7, so the last case meets an armed entry with the wrong id 8. That packet
  // must not be stored, which is why the final take gives null.
  ASSERT_NE(manager.ArmAcknowledge(2, 7), nullptr);
  const struct {
    const char* what;
    WORD index;
    WORD id;
    DWORD opc_n;
    std::vector<std::string> reports;
  } cases[] = {
      {"entry not armed, opcode 72", 4, 5, 72,
       {"COpcodeManager::setAcknowledgeBuffer : Opcode id #5 rejected, reason : Not an acknowledge buffer",
        "OpcodeManager : Opcode 72 (Unknown) id #5 rejected, reason : Not in list"}},
      {"index past the entries", 0xFFFF, 5, 3,
       {"COpcodeManager::setAcknowledgeBuffer : Opcode id #5 rejected, reason : Not an acknowledge buffer",
        "OpcodeManager : Opcode 3 (Not registered) id #5 rejected, reason : Not in list"}},
      {"another id", 2, 8, 3,
       {"COpcodeManager::setAcknowledgeBuffer : Opcode id #8 rejected, reason : invalid ID",
        "OpcodeManager : Opcode 3 (Not registered) id #8 rejected, reason : Not in list"}},
  };
  for (const auto& c : cases) {
    TraceCapture lines;
    Wire ack;
    ack.Ack = 1;
    ack.index = c.index;
    ack.id = c.id;
    // Number 72 is not reported as invalid here, because acknowledgements are sorted out before
    // the range check; it only shows as Unknown in the second report.
    ack.opc_n = c.opc_n;
    EXPECT_EQ(Deliver(ack), 0u) << c.what;
    EXPECT_EQ(lines.Reports(), c.reports) << c.what;
  }
  EXPECT_EQ(manager.GetCounters().ackRefused, 3u);
  EXPECT_EQ(manager.TakeAcknowledge(2), nullptr);
}

TEST_F(OpcodeManagerTest, ThePortFourEntryIsRegisteredAtConstruction) {
  // The constructor links the manager to its own port 4, so a packet dispatched there reaches
  // OpcodeManagerReceive without any set-up by the caller.
  EXPECT_EQ(manager.FindCallback(4, 0, 0, 0), &COpcodeManager::OpcodeManagerReceive);
  EXPECT_EQ(manager.m_Wait.m_dwTimeout, 4000u);
  EXPECT_EQ(manager.m_Wait.m_dwHeaderLength, 18u);
  Wire wire;
  const std::vector<BYTE> bytes = wire.Bytes();
  EXPECT_EQ(manager.Dispatch(4, 0, 0, 0, BlockWith(bytes), static_cast<DWORD>(bytes.size())), 1);
  EXPECT_STREQ(g_OpcodeManager.GetOpcodeName(5), "Not registered");
}

// The error report's trace files and packet logger.
class ErrorReportTest : public OpcodeManagerTest {
 protected:
  // Builds a root with the folder that reports write to and the one programs start from. The clock
  // is fixed at 1772442303000 ms, Monday 2 March 2026, 09:05:03 UTC, so file names begin with
  // Mon_Mar__2_09_05_03_2026; the one-digit day is padded, hence the double underscore.
  ErrorReportTest() {
    root.MakeFolder("drive_c");
    root.MakeFolder("bin");
    // A packet logger that notes its arguments, one per line.
    root.Write("bin/wirescribe", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >> \"$(dirname \"$0\")/calls\"\n");
    chmod((root.path() + "/bin/wirescribe").c_str(), 0755);
    norrik::SetTimeSource(std::make_shared<norrik::FixedTimeSource>(1772442303000, 0, 0, false));
  }
  ~ErrorReportTest() override {
    norrik::SetTimeSource(nullptr);
  }
  std::string Read(const std::string& relative) const { return root.Read(relative); }

  // Must stand before the environment entry, whose value is built from the root's path during
  // construction.
  norrik::testing::TempRoot root;
  // The platform's programs are the root's bin/ folder, holding the fake packet logger.
  norrik::testing::ScopedEnvironment bin{"NORRIK_BIN", (root.path() + "/bin").c_str()};
  CProtocolId hostLayer;
};

TEST_F(ErrorReportTest, WithoutLinksOnlyTheTraceLineIsWritten) {
  manager.SetHostPeer("127.0.0.1");  // no trace link: no files, no logger
  manager.ReportError("nothing else");
  manager.SetHostTrace(&hostLayer);  // tracing off: still nothing
  manager.ReportError("nothing else");
  EXPECT_EQ(trace.Reports().size(), 2u);
  EXPECT_EQ(Read("drive_c/Mon_Mar__2_09_05_03_2026_Host.log"), "<missing>");
  EXPECT_EQ(Read("bin/calls"), "<missing>");
}

TEST_F(ErrorReportTest, AReportWithATracedHostWritesItsFilesAndStartsTheLogger) {
  ASSERT_TRUE(hostLayer.SetTrace(1, 10));
  BYTE* block = g_BufferPool.Alloc(0);
  // This one packet, sent before the report, gives the transmit file its row with size 6. Nothing
  // was received, so the receive file has only its heading.
  hostLayer.Send(block + 4, 2, 3);  // nothing is linked below: the dispatch releases it
  manager.SetHostTrace(&hostLayer);
  manager.SetHostPeer("127.0.0.1");
  manager.ReportError("bad %s", "thing");
  const std::string log = Read("drive_c/Mon_Mar__2_09_05_03_2026_Host.log");
  EXPECT_EQ(log.rfind("ip:127.0.0.1 [", 0), 0u) << log;
  EXPECT_NE(log.find("] :bad thing\n"), std::string::npos) << log;
  EXPECT_NE(log.find("#1  "), std::string::npos);
  EXPECT_EQ(Read("drive_c/Mon_Mar__2_09_05_03_2026_Host_Rx.pkt"), "Time   Size\n");
  EXPECT_EQ(Read("drive_c/Mon_Mar__2_09_05_03_2026_Host_Tx.pkt"), "Time   Size\n0    0\n0    6\n0    0\n");
  EXPECT_EQ(Read("bin/calls"), "-ip127.0.0.1\n") << "one argument, the address behind -ip";
}

TEST_F(ErrorReportTest, APeerTextThatIsNoAddressNeverReachesTheLogger) {
  ASSERT_TRUE(hostLayer.SetTrace(1, 10));
  manager.SetHostTrace(&hostLayer);
  // Only an address of four numbers may become the logger's argument. Three numbers, a name, or an
  // address with more text behind it must each be turned down; a single one let through would
  // leave a calls file.
  for (const char* peer : {"1.2.3.4; touch x", "host.example", "1.2.3", "$(id)", ""}) {
    manager.SetHostPeer(peer);
    manager.ReportError("r");
  }
  EXPECT_EQ(Read("bin/calls"), "<missing>");
}

}  // namespace
