// Feeds arbitrary packets through the protocol-identifier layer's Receive into the opcode
// manager (key and encryption mode set, one opcode registered, acknowledge entries armed) and
// checks after every input that the pool got every block back and saw no bad release.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "relay/framework/buffer_pool.h"
#include "relay/protocol/opcode_manager.h"
#include "relay/protocol/packet_headers.h"
#include "relay/protocol/protocol_id.h"

namespace {

struct Stack {
  CProtocolId layer;
  COpcodeManager manager;

  Stack() {
    const BYTE key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    manager.SetKey(key);
    manager.SetEncryptionMode(1);
    manager.RegisterOpcode(std::make_unique<CBaseOpcode>(5), "Five");
    LayerFunction entry = manager.FindCallback(4, 0, 0, 0);
    for (BYTE id : {kProtocolOpcode, kProtocolRelayCommand}) layer.Register(entry, &manager, 2, id, 0, 0);
    layer.SetTrace(1, 8);
    Arm();
  }
  void Arm() {
    for (DWORD i = 0; i < 4; ++i) manager.ArmAcknowledge(i, static_cast<WORD>(i * 257));
  }
  // Gives back what acknowledge entries kept, then arms them again.
  void Collect() {
    for (DWORD i = 0; i < COpcodeManager::kAckEntries; ++i)
      if (BYTE* packet = manager.TakeAcknowledge(i)) g_BufferPool.Release(packet);
    Arm();
  }
};

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "relay_receive_fuzzer: %s (free %u, status %u)\n", what, g_BufferPool.GetFreeCount(),
               g_BufferPool.GetStatus());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Stack* stack = new Stack;
  // A datagram as the socket would hand it on: at most 1520 bytes, copied into a block.
  if (size > 1520) size = 1520;
  BYTE* block = g_BufferPool.Alloc(0);
  if (!block) Broken("no block");
  if (size) std::memcpy(block, data, size);
  CProtocolId::Receive(&stack->layer, block, static_cast<DWORD>(size));
  stack->layer.GetLog("fuzz");
  stack->Collect();
  if (g_BufferPool.GetFreeCount() != CBufferPool::kBlockCount) Broken("a block was not given back");
  if (g_BufferPool.GetStatus() != 0) Broken("the pool saw a bad release");
  return 0;
}
