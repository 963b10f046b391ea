// Feeds arbitrary datagrams to a wired module stack: from hosts into the router's FromHost and
// from the module into FromModule, through stack channels that record what they are given. The
// router, both protocol-identifier layers and the opcode endpoint are the relay's own, over the
// simulated module driver and power server. After every input the pool must hold every block
// again with no bad release.
//
// Input: records of one control byte, a 16-bit big-endian length (taken modulo 1521) and that
// many bytes (fewer at the end of the input). Control bit 0: from the module (else from a host);
// bit 1: the host's source address is not the one it writes (10.0.0.7 rather than 127.0.0.1);
// bit 2: the router's peer check is off for this packet.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/moduledriver/moduledriver_testing.h"
#include "relay/framework/buffer_pool.h"
#include "relay/service/tests/recording_channels.h"
#include "testing/temp_root.h"

namespace {

constexpr ULONG kPosition = MakeModulePosition(0, 0, 1, 2);

struct Stack {
  Stack() {
    if (!root.RemoveWhenProcessEnds()) abort();
    root.Write("hardware/units.ini", "[Unit1]\nSlots=4\n[Unit1.Slot2]\nModuleId=2210\nModel=Norrik-2210\n");
    if (!servers.Joined()) abort();
    recording = std::make_unique<relay::testing::RecordingStack>(kPosition, CModulePower::Budget{1, 2, 3, 4, 5});
    if (!recording->wired) abort();
  }
  norrik::testing::TempRoot root;
  norrik::moduledriver::InProcessModuleServers servers;
  std::unique_ptr<relay::testing::RecordingStack> recording;
};

Stack& TheStack() {
  // One stack for the whole run: state carried from input to input is part of what is tried.
  // Ended at exit, before the pool it gives its blocks back to (made before it).
  static const std::unique_ptr<Stack> stack = std::make_unique<Stack>();
  return *stack;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  relay::testing::RecordingStack& s = *TheStack().recording;
  size_t at = 0;
  while (at + 3 <= size) {
    const BYTE control = data[at];
    size_t length = (static_cast<size_t>(data[at + 1]) << 8 | data[at + 2]) % 1521;
    at += 3;
    if (length > size - at) length = size - at;
    BYTE* block = g_BufferPool.Alloc(0);
    if (!block) abort();
    if (length) std::memcpy(block, data + at, length);
    at += length;
    s.stack.pRouter->SetCheckPeerAddress(!(control & 0x04));
    if (control & 0x01) {
      CRouterLayer::FromModule(s.stack.pRouter, block, static_cast<DWORD>(length));
    } else {
      using relay::testing::SocketAddress;
      const DWORD source = control & 0x02 ? SocketAddress(10, 0, 0, 7) : SocketAddress(127, 0, 0, 1);
      g_BufferPool.SetSource(block, PacketSource{source, 1000, true});
      CRouterLayer::FromHost(s.stack.pRouter, block, static_cast<DWORD>(length));
    }
  }
  s.udp->Clear();
  s.module->Clear();
  if (g_BufferPool.GetFreeCount() != CBufferPool::kBlockCount || g_BufferPool.GetStatus() != 0) {
    std::fprintf(stderr, "pool: %u free, status %u\n", g_BufferPool.GetFreeCount(), g_BufferPool.GetStatus());
    abort();
  }
  return 0;
}
