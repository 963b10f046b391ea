#include "gpibtool/msg_buffer.h"

#include <cstdlib>

namespace {

bool OnBoundary(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 4 == 0; }

}  // namespace

CMsgBuffer::CMsgBuffer(DWORD size, void* memory) {
  if (size == 0 || size % 4 != 0) {
    m_nStatus = kSizeInvalid;
    return;
  }
  if (memory) {
    if (!OnBoundary(memory)) {
      m_nStatus = kMisaligned;
      return;
    }
    m_pData = static_cast<BYTE*>(memory);
  } else {
    void* allocation = std::malloc(size);
    if (allocation && !OnBoundary(allocation)) {
      // Room for the first boundary inside, kept whole for freeing.
      std::free(allocation);
      allocation = std::malloc(static_cast<std::size_t>(size) + 4);
      if (allocation) {
        auto at = reinterpret_cast<std::uintptr_t>(allocation);
        m_pData = reinterpret_cast<BYTE*>((at + 3) & ~std::uintptr_t{3});
      }
    } else {
      m_pData = static_cast<BYTE*>(allocation);
    }
    if (!allocation) {
      m_nStatus = kNoMemory;
      return;
    }
    m_pAllocation = allocation;
  }
  m_nStatus = kUsable;
  m_nCapacity = size;
  m_bValid = true;
}

CMsgBuffer::~CMsgBuffer() { std::free(m_pAllocation); }
