// CMsgBuffer: a message buffer the NI-Device library reads from or writes into. Its data always
// starts on a 4-byte boundary, as the library requires.
#pragma once

#include <cstdint>

#include "platform/win32/wintypes.h"

class CMsgBuffer {
 public:
  enum Status : LONG {
    kUsable = 0,
    kSizeInvalid = 1,   // size zero or not a multiple of 4
    kNoMemory = 2,
    kMisaligned = 3,    // given memory not on a 4-byte boundary
  };

  // A buffer of `size` bytes in `memory` (which must outlive the buffer and is not freed by it)
  // or, with null, in memory of its own. Check IsValid: an unusable buffer has no data and
  // capacity 0, and Status says why.
  explicit CMsgBuffer(DWORD size, void* memory = nullptr);
  ~CMsgBuffer();
  CMsgBuffer(const CMsgBuffer&) = delete;
  CMsgBuffer& operator=(const CMsgBuffer&) = delete;

  bool IsValid() const { return m_bValid; }
  LONG Status() const { return m_nStatus; }
  BYTE* Data() const { return m_pData; }
  DWORD Capacity() const { return m_nCapacity; }
  // The part in use, at most Capacity.
  DWORD Length() const { return m_nLength; }
  // Sets the part in use; a length above the capacity is cut to it.
  void SetLength(DWORD length) { m_nLength = length > m_nCapacity ? m_nCapacity : length; }

 private:
  bool m_bValid = false;
  LONG m_nStatus = kNoMemory;
  BYTE* m_pData = nullptr;
  DWORD m_nCapacity = 0;
  DWORD m_nLength = 0;
  void* m_pAllocation = nullptr;
};
