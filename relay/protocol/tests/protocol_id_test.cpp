/*
 * Drives the layer that puts a four-byte header in front of outgoing payloads and strips it from
 * incoming packets, then checks the trace it can keep of both. The fixture links the layer to
 * recorders: port 1 takes what is sent, port 2 what is received with identifier 3. Buffers come
 * from the shared pool, and whoever takes a packet last must release its block. The trace tests
 * add a settable tick count, a fixed local time and a temporary drive folder, so that logs and
 * files can be compared as exact text.
 */
#include "relay/protocol/protocol_id.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>

#include "platform/win32/systime.h"
#include "testing/temp_root.h"
#include "relay/framework/buffer_pool.h"
#include "relay/framework/tests/relay_test.h"
#include "relay/protocol/tests/trace_capture.h"

namespace {

using relay::testing::RelayTest;

// What a layer passes on through one of its ports: recorded, then released.
struct Link {
  // Copies of the bytes, made before the block goes back to the pool, so they stay readable after
  // the release.
  std::vector<std::vector<BYTE>> packets;
  // Addresses for comparison at most: the blocks behind them have already been released.
  std::vector<BYTE*> buffers;
  static DWORD Take(void* context, BYTE* buffer, DWORD length) {
    auto* self = static_cast<Link*>(context);
    self->packets.emplace_back(buffer, buffer + length);
    self->buffers.push_back(buffer);
    // The callback owns the buffer it is handed, so without this release each packet would keep a
    // pool block occupied, and the wrap test alone sends more than 65536.
    g_BufferPool.Release(buffer);
    return TRUE;
  }
};

// The layer reads its time from here, so a test sets the moment of a packet by assigning before it
// sends or receives.
DWORD g_Ticks = 0;
DWORD FixedTicks() { return g_Ticks; }

class ProtocolIdTest : public RelayTest {
 protected:
  ProtocolIdTest() {
    layer.Register(&Link::Take, &down, 1, 0, 0, 0);
    // Packets with another identifier find no receiver on port 2, which is what the receive test
    // relies on.
    layer.Register(&Link::Take, &up, 2, 3, 0, 0);  // only identifier 3 is registered above
    layer.SetTickSource(&FixedTicks);
  }

  // Sends `payload` as the endpoint does: behind 4 bytes of room in a new block.
  bool SendPayload(const std::vector<BYTE>& payload, BYTE identifier) {
    BYTE* block = BlockWith(payload, CProtocolId::kHeaderLength);
    // The pointer handed over is the payload's, not the block's: the layer steps back four bytes
    // to write its header, so no payload byte has to move.
    return layer.Send(block + CProtocolId::kHeaderLength, static_cast<DWORD>(payload.size()), identifier);
  }
  DWORD ReceivePacket(const std::vector<BYTE>& packet) {
    return CProtocolId::Receive(&layer, BlockWith(packet), static_cast<DWORD>(packet.size()));
  }

  CProtocolId layer;
  Link down, up;
};

TEST_F(ProtocolIdTest, SendWritesTheHeaderInFrontAndNumbersPacketsUntilTheSequenceWraps) {
  ASSERT_TRUE(SendPayload({0xAA, 0xBB}, 3));
  ASSERT_EQ(down.packets.size(), 1u);
  EXPECT_EQ(down.packets[0], (std::vector<BYTE>{4, 3, 0, 0, 0xAA, 0xBB}));
  // With the packet sent above this makes 65536 packets, numbered 0 to 65535 and stored at the
  // same indexes. The sequence is two bytes, high byte first, so the next packet starts again at
  // 0, whichever identifier it carries.
  for (int i = 1; i < 65536; ++i) SendPayload({}, 3);
  SendPayload({}, 1);
  // The reference is taken after the last send; another packet could make the vector move its
  // elements and leave it dangling.
  const std::vector<BYTE>& last = down.packets[65535];
  EXPECT_EQ(last, (std::vector<BYTE>{4, 3, 0xFF, 0xFF})) << "the 65536th carries 65535";
  EXPECT_EQ(down.packets[65536], (std::vector<BYTE>{4, 1, 0, 0})) << "the 65537th carries 0 again";
}

TEST_F(ProtocolIdTest, EachIdentifierHasItsSendEntryOnPort3) {
  for (BYTE id : {1, 2, 3, 4}) {
    // The entry found under an identifier takes no identifier argument: it has to write its own
    // into byte 1 of the header, which is checked below.
    LayerFunction send = layer.FindCallback(3, id, 0, 0);
    ASSERT_NE(send, nullptr) << int{id};
    // An empty payload still needs a block, because the header has to be written somewhere.
    BYTE* block = g_BufferPool.Alloc(0);
    EXPECT_EQ(send(&layer, block + 4, 0), TRUE);
    EXPECT_EQ(down.packets.back()[1], id);
    EXPECT_EQ(send(&layer, nullptr, 0), FALSE);
  }
  EXPECT_EQ(layer.FindCallback(3, 5, 0, 0), nullptr);
  EXPECT_EQ(layer.FindCallback(4, 0, 0, 0), &CProtocolId::Receive);
  EXPECT_EQ(layer.m_dwHeaderLength, 4u);
}

TEST_F(ProtocolIdTest, APayloadWithoutRoomForTheHeaderIsReleasedNotWrittenInFrontOfItsBlock) {
  BYTE* block = g_BufferPool.Alloc(0);
  // Three bytes of room are one too few: the header would begin at block - 1, outside the block.
  // Send has to answer false and hand nothing to port 1.
  EXPECT_FALSE(layer.Send(block + 3, 1, 3));
  EXPECT_TRUE(down.packets.empty());
}

TEST_F(ProtocolIdTest, ReceivePassesUpOnlyIdentifier3AndStripsExactlyHdrLen) {
  // HdrLen, the first byte, says where the payload starts, not the constant 4. With HdrLen 6 the
  // two 0xEE bytes are skipped and the payload is {7}; with HdrLen 4 in a four-byte packet it is
  // empty but still passed up; with HdrLen 9 in a five-byte packet it would start past the end, so
  // the packet is dropped.
  const struct {
    const char* what;
    std::vector<BYTE> packet;
    bool passed;
    std::vector<BYTE> payload;
  } cases[] = {
      {"identifier 3", {4, 3, 0, 9, 1, 2, 3}, true, {1, 2, 3}},
      {"a longer header", {6, 3, 0, 9, 0xEE, 0xEE, 7}, true, {7}},
      {"exactly HdrLen bytes", {4, 3, 0, 0}, true, {}},
      {"identifier 1", {4, 1, 0, 0, 1}, false, {}},
      {"identifier 2", {4, 2, 0, 0, 1}, false, {}},
      {"identifier 4", {4, 4, 0, 0, 1}, false, {}},
      {"HdrLen past the packet", {9, 3, 0, 0, 1}, false, {}},
      {"a packet shorter than a header", {4, 3}, false, {}},
      {"an empty packet", {}, false, {}},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that the count below speaks of this packet alone.
    up.packets.clear();
    EXPECT_EQ(ReceivePacket(c.packet), c.passed ? TRUE : FALSE) << c.what;
    // An assertion, not an expectation, because the next step reads element 0 and must not do so
    // on an empty list.
    ASSERT_EQ(up.packets.size(), c.passed ? 1u : 0u) << c.what;
    if (c.passed) {
      EXPECT_EQ(up.packets[0], c.payload) << c.what;
    }
  }
  EXPECT_EQ(CProtocolId::Receive(&layer, nullptr, 4), FALSE);
}

TEST_F(ProtocolIdTest, AHeaderShorterThanItselfIsDroppedBeforeAnAnswerCanLandInFrontOfTheBlock) {
  // The endpoint answers in the block it was handed, with the room in front of the payload.
  struct Endpoint {
    // Answering from inside the receive callback means that Receive and Send run nested on the
    // same block.
    CProtocolId* layer;
    int calls = 0;
    static DWORD Answer(void* context, BYTE* payload, DWORD length) {
      auto* self = static_cast<Endpoint*>(context);
      ++self->calls;
      return self->layer->Send(payload, length, 3);
    }
  } endpoint{&layer};
  layer.Unregister(0x5AA50000);
  // A packet passed up with identifier 3 now comes straight back through Send, which writes four
  // bytes in front of the payload.
  layer.Register(&Endpoint::Answer, &endpoint, 2, 3, 0, 0);

  // The payload would start at upper + hdrLen and the answer's header four bytes earlier. For 0
  // that is upper - 4, for 3 it is upper - 1: for all four lengths the write would reach into the
  // lower neighbour.
  for (BYTE hdrLen = 0; hdrLen < 4; ++hdrLen) {
    // Two neighbouring blocks: the packet in the upper one, a pattern at the end of the lower.
    std::vector<BYTE*> blocks;
    BYTE* lower = nullptr;
    BYTE* upper = nullptr;
    // Blocks are allocated and held until two of them lie exactly one block size apart. Holding
    // them keeps the pool from handing out the same block again; the loop ends only if the pool
    // has such neighbours to give.
    while (!upper) {
      BYTE* b = g_BufferPool.Alloc(0);
      for (BYTE* other : blocks) {
        if (other + CBufferPool::kBlockSize == b) lower = other, upper = b;
        if (b + CBufferPool::kBlockSize == other) lower = b, upper = other;
      }
      blocks.push_back(b);
    }
    // Eight bytes cover the four that a misplaced header could reach, with some to spare.
    std::memset(lower + CBufferPool::kBlockSize - 8, 0x5A, 8);
    const BYTE packet[] = {hdrLen, 3, 0, 1, 0x11, 0x22, 0x33, 0x44};
    std::memcpy(upper, packet, sizeof packet);
    // The count goes to 2 here and back to 1 when Receive releases its hold. Without the extra
    // hold the block would be back in the pool when its count is read.
    g_BufferPool.AddRef(upper);  // kept to look at it after the layer has released its hold

    EXPECT_EQ(CProtocolId::Receive(&layer, upper, sizeof packet), FALSE) << int{hdrLen};
    EXPECT_EQ(endpoint.calls, 0) << int{hdrLen};
    EXPECT_EQ(g_BufferPool.GetRefCount(upper), 1) << "the layer released its hold";
    for (int i = 0; i < 8; ++i) EXPECT_EQ(lower[CBufferPool::kBlockSize - 8 + i], 0x5A) << int{hdrLen};
    EXPECT_EQ(g_BufferPool.GetRefCount(lower), 1) << "the neighbour is still held, once";
    // Gives back the one hold left on every block, the extra one on the upper block included.
    for (BYTE* b : blocks) g_BufferPool.Release(b);
  }
  EXPECT_TRUE(down.packets.empty());
}

TEST_F(ProtocolIdTest, TwoSendersNeverShareASequenceNumber) {
  // Two threads send 6000 packets together, well below the 65536 numbers there are, so the
  // sequence cannot wrap and a repeated number can only come from a race.
  constexpr int kEach = 3000;
  struct Collector {
    std::mutex lock;
    std::vector<WORD> numbers;
    static DWORD Take(void* context, BYTE* buffer, DWORD) {
      auto* self = static_cast<Collector*>(context);
      {
        // The callback runs on whichever thread is sending, so both threads append to this list.
        std::lock_guard guard(self->lock);
        self->numbers.push_back(static_cast<WORD>(buffer[2] << 8 | buffer[3]));
      }
      g_BufferPool.Release(buffer);
      return TRUE;
    }
  } collector;
  // A layer of its own, because the fixture's recorder has no lock and could not be called from
  // two threads.
  CProtocolId shared;
  shared.Register(&Collector::Take, &collector, 1, 0, 0, 0);
  auto send = [&] {
    for (int i = 0; i < kEach; ++i) {
      BYTE* block = g_BufferPool.Alloc(0);
      // Inside the lambda a failed assertion leaves only this thread's loop; the final count then
      // fails as well.
      ASSERT_NE(block, nullptr);
      shared.Send(block + 4, 0, 3);
    }
  };
  std::thread a(send), b(send);
  a.join();
  b.join();
  // Read without the lock, since both senders have been joined. A number given out twice would
  // collapse in the set and leave fewer than 6000.
  std::set<WORD> distinct(collector.numbers.begin(), collector.numbers.end());
  EXPECT_EQ(distinct.size(), 2u * kEach);
}

// The trace, with a fixed clock and a fixed local time.
class PacketTraceTest : public ProtocolIdTest {
 protected:
  PacketTraceTest() {
    // The layer's C: paths end up below this folder. It has to exist first, since a write into a
    // missing folder fails.
    root.MakeFolder("drive_c");
    // Monday 2 March 2026, 09:05:03, in a zone without offset.
    norrik::SetTimeSource(std::make_shared<norrik::FixedTimeSource>(1772442303000, 0, 0, false));
    g_Ticks = 90061001;  // 1 day, 01:01:01.001
  }
  ~PacketTraceTest() override { norrik::SetTimeSource(nullptr); }

  std::string ReadFile(const std::string& name) const { return root.Read("drive_c/" + name); }
  bool Exists(const std::string& name) const {
    struct stat st;
    return stat((root.path() + "/drive_c/" + name).c_str(), &st) == 0;
  }

  // A received packet of identifier 2: session header, opcode header of opcode 5, 4 bytes.
  static std::vector<BYTE> OpcodePacket() {
    // The parts are 4, 12, 18 and 4 bytes, 38 in all. The headers end at byte 34, within the 42
    // bytes a record keeps, so all three can be shown.
    return {4,    2,    0x12, 0x34,                                      // HdrLen 4, id 2, Sequence 4660
            12,   5,    0xC0, 0,    0, 0, 0, 7, 0, 0, 0, 9,              // session: ack, ackReq, 7, 9
            0,    18,   1,    0,    0, 0, 0, 0, 5, 0xFF, 0xFF, 0, 42,    // opcode 5, index 65535, id 42
            0,    0,    0,    0,    0,                                   // the unnamed fields
            0xDE, 0xAD, 0xBE, 0xEF};
  }

  norrik::testing::TempRoot root;
};

const std::string kDashes(87, '-');

TEST_F(PacketTraceTest, TheLogShowsEachPacketWithTheHeadersItCarries) {
  ASSERT_TRUE(layer.SetTrace(1, CProtocolId::kTraceCapacity));
  // Six payload bytes are logged as 10, because the size in the log includes the header.
  SendPayload({1, 2, 3, 4, 5, 6}, 3);
  ReceivePacket(OpcodePacket());
  ReceivePacket({4, 1, 0, 2, 9});
  // The session and opcode parts are printed only when their bytes are there; identifier 2 alone
  // is not enough.
  ReceivePacket({4, 2, 0, 3});  // identifier 2 but nothing behind the header

  const std::string expected =
      "Title\n" +
      kDashes + "\n"
      "#1  01d 01:01:01:001 Tx   Host ----> Target      10 bytes\n"
      "--- Protocol ID layer ---\n"
      "HdrLen = 4 ProtocolId = 3 (Undefined) Sequence = 0\n" +
      kDashes + "\n"
      "#2  01d 01:01:01:001 Rx   Host <---- Target   38 bytes\n"
      "--- Protocol ID layer ---\n"
      "HdrLen = 4 ProtocolId = 2 (Opcode) Sequence = 4660\n"
      "--- Session layer ---\n"
      "HdrLen = 12  Session Id = 5 ack = 1 ackReq = 1 SequenceId = 7 AcknowledgeId = 9\n"
      "--- Opcode layer ---\n"
      "length = 18 status = 1 Ack = 0 opc_n = 5 (Not registered)\n"
      "index = 65535 bEncrypted = 0 id = 42\n" +
      kDashes + "\n"
      "#3  01d 01:01:01:001 Rx   Host <---- Target   5 bytes\n"
      "--- Protocol ID layer ---\n"
      "HdrLen = 4 ProtocolId = 1 (Session) Sequence = 2\n" +
      kDashes + "\n"
      "#4  01d 01:01:01:001 Rx   Host <---- Target   4 bytes\n"
      "--- Protocol ID layer ---\n"
      "HdrLen = 4 ProtocolId = 2 (Opcode) Sequence = 3\n";
  EXPECT_EQ(layer.GetLog("Title"), expected);
  // Six characters are "Title" and its line break; the rest of the log must not change.
  EXPECT_EQ(layer.GetLog(nullptr), expected.substr(6)) << "no title, no title line";
  const std::string longTitle(200, 'T');
  // A title is cut after 130 characters and still ends its line.
  EXPECT_EQ(layer.GetLog(longTitle.c_str())->substr(0, 131), std::string(130, 'T') + "\n");
}

TEST_F(PacketTraceTest, HeadersBeyondTheStoredBytesAreLeftOut) {
  ASSERT_TRUE(layer.SetTrace(1, 10));
  std::vector<BYTE> far(70, 0);
  far[0] = 61;  // the session header would begin past the 42 bytes a record keeps
  far[1] = 2;
  ReceivePacket(far);
  std::vector<BYTE> longSession = OpcodePacket();
  // The session header starts at 4 and still fits, but the opcode header would start at 4 + 30 =
  // 34 and end at 52.
  longSession[4] = 30;  // the opcode header would begin at 34 and end past 42
  ReceivePacket(longSession);
  const std::string log = *layer.GetLog(nullptr);
  EXPECT_NE(log.find("HdrLen = 61 ProtocolId = 2 (Opcode) Sequence = 0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("HdrLen = 30  Session Id = 5"), std::string::npos) << log;
  EXPECT_EQ(log.find("--- Opcode layer ---"), std::string::npos) << log;
  EXPECT_EQ(log.find("--- Session layer ---"), log.rfind("--- Session layer ---")) << "one session header only";
}

TEST_F(PacketTraceTest, AFullRingOverwritesItsOldestRecord) {
  ASSERT_TRUE(layer.SetTrace(1, CProtocolId::kTraceCapacity));
  // This makes 5001 packets, with their sequence numbers 0 to 5000 split into two bytes: 256
  // becomes 1, 0.
  for (int i = 0; i <= 5000; ++i)
    ReceivePacket({4, 1, static_cast<BYTE>(i >> 8), static_cast<BYTE>(i)});
  const std::string log = *layer.GetLog(nullptr);
  // The two spaces keep the search from matching #10 or #1000. Numbering follows what is left in
  // the ring, so #1 is now the packet with sequence 1.
  const std::size_t first = log.find("#1  ");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find("Sequence = 1\n", first), std::string::npos);
  EXPECT_EQ(log.find("Sequence = 0\n"), std::string::npos) << "the first packet is gone";
  EXPECT_NE(log.find("#5000  "), std::string::npos);
  EXPECT_EQ(log.find("#5001  "), std::string::npos);
  EXPECT_EQ(layer.GetTiming(true, true)->size(), 5000u);
}

TEST_F(PacketTraceTest, TraceFilesAreNamedByLocalTimeAndWrittenToTheLogFolder) {
  ASSERT_TRUE(layer.SetTrace(1, 10));
  g_Ticks = 1000;
  SendPayload({1}, 3);
  g_Ticks = 1250;
  ReceivePacket({4, 1, 0, 0, 7, 7});
  g_Ticks = 1600;
  SendPayload({2, 2}, 3);

  ASSERT_TRUE(layer.WriteLog(nullptr, "Host"));
  EXPECT_EQ(ReadFile("Mon_Mar__2_09_05_03_2026_Host.log"), *layer.GetLog(nullptr))
      << "every line is written, also without a title";
  ASSERT_TRUE(layer.WritePkt(true, false, "Host_Rx"));
  // A packet gives three lines at the same time, zero, its size and zero, which draws a spike when
  // plotted. Times count from the first record of the trace in either direction: 1250 - 1000 =
  // 250, although this is the first received packet.
  EXPECT_EQ(ReadFile("Mon_Mar__2_09_05_03_2026_Host_Rx.pkt"), "Time   Size\n250    0\n250    6\n250    0\n");
  ASSERT_TRUE(layer.WritePkt(false, true, "Host_Tx"));
  EXPECT_EQ(ReadFile("Mon_Mar__2_09_05_03_2026_Host_Tx.pkt"),
            "Time   Size\n0    0\n0    5\n0    0\n600    0\n600    6\n600    0\n");
}

TEST_F(PacketTraceTest, ADirectionWithoutPacketsGivesOnlyTheHeading) {
  ASSERT_TRUE(layer.SetTrace(1, 10));
  SendPayload({1}, 3);
  ASSERT_TRUE(layer.WritePkt(true, false, "Host_Rx"));
  EXPECT_EQ(ReadFile("Mon_Mar__2_09_05_03_2026_Host_Rx.pkt"), "Time   Size\n");
}

TEST_F(PacketTraceTest, AnotherLogFolderIsHonouredAndAMissingOneFailsTheWrite) {
  ASSERT_TRUE(layer.SetTrace(1, 10));
  SendPayload({1}, 3);
  root.MakeFolder("drive_c/Logs");
  // Given without a closing backslash here and with one below; the file must still land inside the
  // folder.
  layer.SetLogFolder("C:\\Logs");
  ASSERT_TRUE(layer.WriteLog("t", "Host"));
  EXPECT_TRUE(Exists("Logs/Mon_Mar__2_09_05_03_2026_Host.log"));
  layer.SetLogFolder("C:\\Missing\\");
  EXPECT_FALSE(layer.WriteLog("t", "Host"));
  EXPECT_FALSE(layer.WritePkt(true, true, "Host_Rx"));
}

TEST_F(PacketTraceTest, WithTracingOffThereIsNoTraceAndNoFile) {
  // Nothing has called SetTrace on this layer yet, so the process-wide setting decides.
  EXPECT_FALSE(layer.IsTracing()) << "the process-wide switch is off";
  SendPayload({1}, 3);
  EXPECT_FALSE(layer.GetLog("t").has_value());
  EXPECT_FALSE(layer.GetTiming(true, true).has_value());
  EXPECT_FALSE(layer.WriteLog("t", "Host"));
  EXPECT_FALSE(layer.WritePkt(true, true, "Host_Rx"));
  EXPECT_FALSE(Exists("Mon_Mar__2_09_05_03_2026_Host.log"));
  ASSERT_TRUE(layer.SetTrace(1, 3));
  // Switching off succeeds and takes the trace away, so the log is absent rather than empty.
  ASSERT_TRUE(layer.SetTrace(0, 0));
  EXPECT_FALSE(layer.GetLog("t").has_value()) << "switched off again";
}

}  // namespace
