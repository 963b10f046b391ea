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
    // The size is a whole number of 4-byte words (checked above), as aligned_alloc wants it.
    void* allocation = std::aligned_alloc(4, size);
    if (!allocation) {
      m_nStatus = kNoMemory;
      return;
    }
    m_pAllocation = allocation;
    m_pData = static_cast<BYTE*>(allocation);
  }
  m_nStatus = kUsable;
  m_nCapacity = size;
  m_bValid = true;
}

CMsgBuffer::~CMsgBuffer() { std::free(m_pAllocation); }
