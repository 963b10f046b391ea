// Feeds arbitrary module output through the module transport's I/O pass: the first byte sets
// how the module behaves (where it stalls, whether it stays busy after a bad frame, whether it
// announces its frames), the rest is what it sends. After every input the transport is dropped
// and the pool must hold every block again with no bad release.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "relay/framework/buffer_pool.h"
#include "relay/module/module_transport.h"
#include "relay/module/tests/fake_module_registers.h"
#include "testing/temp_root.h"

namespace {

DWORD Drop(void*, BYTE* buffer, DWORD) {
  g_BufferPool.Release(buffer);
  return 1;
}

// One folder for the whole run, removed when it ends: a job of a forked run ends with _Exit or
// is stopped, never running the root's destructor.
const std::string& LogFolder() {
  static const norrik::testing::TempRoot root;
  static const bool watched = root.RemoveWhenProcessEnds();
  if (!watched) abort();
  return root.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const BYTE mode = data[0];
  relay::testing::FakeModuleRegisters registers;
  relay::testing::FakeLinkWaits waits;
  registers.Offer(std::vector<BYTE>(data + 1, data + size));
  if (mode & 0x01) registers.stallAfter = static_cast<int>(mode >> 1);
  if (mode & 0x80) registers.statusBits = modulelink::kStatusBusyAfterBadFrame;
  {
    CModuleTransport* created = nullptr;
    if (FAILED(CModuleTransport::CreateInstance(&created))) abort();
    CComPtr<CModuleTransport> transport(created);
    transport->SetRegisterInterface(&registers);
    transport->SetWaits(&waits);
    transport->SetLogFolder(LogFolder());
    transport->SetLogLimit(64 * 1024);
    transport->Register(&Drop, nullptr, 2, 0, 0, 0);
    for (int pass = 0; pass < 64; ++pass) {
      if (mode & 0x40) transport->OnDataReady(0, 0);
      waits.Sleep(modulelink::kPollMs);
      transport->TransportPass();
      std::lock_guard<std::mutex> lock(registers.mutex);
      if (registers.inbound.empty() || registers.stallAfter == 0) break;
    }
  }
  if (g_BufferPool.GetFreeCount() != CBufferPool::kBlockCount || g_BufferPool.GetStatus() != 0) {
    std::fprintf(stderr, "pool: %u free, status %u\n", g_BufferPool.GetFreeCount(), g_BufferPool.GetStatus());
    abort();
  }
  if (registers.refs != 0) abort();
  return 0;
}
