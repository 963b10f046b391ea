/*
 * Keeps a table of callbacks per port and routes each buffer to the one whose three keys match.
 * Register fills a free slot and returns a handle made of the port's tag and the slot index, which
 * SetContext and Unregister take apart again. Dispatch finds the slot through Match and passes the
 * buffer on, or releases it when nobody is registered.
 */
#include "relay/framework/layer.h"

#include "relay/framework/buffer_pool.h"

namespace {

// Entry p belongs to port p + 1. The low 16 bits of a tag must be zero, since handles carry the
// slot index there.
constexpr DWORD kTags[CLayer::kPorts] = {CLayer::kTagPort1, CLayer::kTagPort2, CLayer::kTagPort3,
                                         CLayer::kTagPort4};

// The port (1 to 4) whose tag the handle carries, or 0.
DWORD PortOfHandle(DWORD handle) {
  for (DWORD p = 0; p < CLayer::kPorts; ++p)
    if ((handle & 0xFFFF0000u) == kTags[p]) return p + 1;
  return 0;
}

bool SameKeys(const LayerCallback& slot, DWORD key1, DWORD key2, DWORD key3) {
  return slot.key1 == key1 && slot.key2 == key2 && slot.key3 == key3;
}

}  // namespace

CLayer::CLayer() = default;

CLayer::~CLayer() = default;

DWORD CLayer::Register(LayerFunction function, void* context, DWORD port, DWORD key1, DWORD key2,
                       DWORD key3) {
  port &= 0xFF;
  if (port < 1 || port > kPorts || !function) return 0;
  LayerCallback* slots = m_Slots[port - 1];
  // All slots are checked for the same keys before one is taken, because a free slot may come
  // ahead of the duplicate.
  for (DWORD i = 0; i < kSlots; ++i)
    if (slots[i].function && SameKeys(slots[i], key1, key2, key3)) return 0;
  for (DWORD i = 0; i < kSlots; ++i) {
    if (!slots[i].function) {
      slots[i] = LayerCallback{function, context, key1, key2, key3};
      return kTags[port - 1] + i;
    }
  }
  return 0;
}

bool CLayer::SetContext(DWORD handle, void* context) {
  const DWORD port = PortOfHandle(handle);
  const DWORD index = handle & 0xFFFF;
  // Only callbacks on ports 1 and 2 can have their context replaced.
  if ((port != 1 && port != 2) || index >= kSlots) return false;
  m_Slots[port - 1][index].context = context;
  return true;
}

bool CLayer::Unregister(DWORD handle) {
  if (handle == kAllSlots) {
    for (DWORD i = 0; i < kSlots; ++i)
      for (DWORD p = 0; p < kPorts; ++p) Unregister(kTags[p] + i);
    return true;
  }
  const DWORD port = PortOfHandle(handle);
  const DWORD index = handle & 0xFFFF;
  if (port == 0 || index >= kSlots) return false;
  // The slot becomes free for Register, which may then return the same handle value for another
  // callback.
  m_Slots[port - 1][index] = LayerCallback{};
  return true;
}

const LayerCallback* CLayer::Match(DWORD port, DWORD key1, DWORD key2, DWORD key3) const {
  port &= 0xFF;
  if (port < 1 || port > kPorts) return nullptr;
  // Register refuses duplicate keys on a port, so the first match is the only one.
  for (const LayerCallback& slot : m_Slots[port - 1])
    if (slot.function && SameKeys(slot, key1, key2, key3)) return &slot;
  return nullptr;
}

LayerFunction CLayer::FindCallback(DWORD port, DWORD key1, DWORD key2, DWORD key3) const {
  const LayerCallback* slot = Match(port, key1, key2, key3);
  return slot ? slot->function : nullptr;
}

BYTE CLayer::Dispatch(DWORD port, DWORD key1, DWORD key2, DWORD key3, BYTE* buffer, DWORD length) {
  const LayerCallback* slot = Match(port, key1, key2, key3);
  if (!slot) {
    // With no callback to take the buffer over, its reference ends here. Null is skipped because
    // Release would record it as a foreign pointer.
    if (buffer) g_BufferPool.Release(buffer);
    return 0;
  }
  // Only the low byte survives: a result of 0x100 comes back as 0, the same as no callback.
  return static_cast<BYTE>(slot->function(slot->context, buffer, length) & 0xFF);
}
