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
#include <arpa/inet.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/moduledriver/moduledriver_testing.h"
#include "relay/framework/buffer_pool.h"
#include "relay/protocol/opcode_endpoint.h"
#include "relay/protocol/protocol_id.h"
#include "relay/protocol/router_layer.h"
#include "relay/service/module_stack.h"
#include "relay/service/tests/recording_channels.h"
#include "testing/temp_root.h"

namespace {

constexpr ULONG kPosition = MakeModulePosition(0, 0, 1, 2);

DWORD SocketAddress(BYTE a, BYTE b, BYTE c, BYTE d) {
  const BYTE octets[4] = {a, b, c, d};
  DWORD address;
  std::memcpy(&address, octets, sizeof address);
  return address;
}

struct Stack {
  Stack() {
    root.Write("hardware/units.ini", "[Unit1]\nSlots=4\n[Unit1.Slot2]\nModuleId=2210\nModel=Norrik-2210\n");
    if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) abort();
    norrik::moduledriver::UseInProcess();
    norrik::moduledriver::ResetPlatform();
    udp = new relay::testing::RecordingUdpChannel;
    module = new relay::testing::RecordingModuleChannel;
    stack.pUdpChannel = udp;
    stack.pModuleChannel = module;
    stack.pRouter = new CRouterLayer;
    stack.pFirstProtocolId = new CProtocolId;
    stack.pSecondProtocolId = new CProtocolId;
    stack.pEndpoint = new COpcodeEndpoint;
    ConfigureModuleChannel(module, kPosition);
    stack.pEndpoint->SetModuleParameters(kPosition, {1, 2, 3, 4, 5});
    if (!WireModuleStack(stack) || !EnableModuleStack(stack)) abort();
  }
  norrik::testing::TempRoot root;
  relay::testing::RecordingUdpChannel* udp;
  relay::testing::RecordingModuleChannel* module;
  ModuleStack stack;
};

Stack& TheStack() {
  // One stack for the whole run: state carried from input to input is part of what is tried.
  static Stack* stack = new Stack;
  return *stack;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Stack& s = TheStack();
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
