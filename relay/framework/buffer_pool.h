// The relay's packet buffers: 2048-byte blocks of one arena, with small reference counts.
//
// Every packet of the relay lives in a block of the one process-wide pool, g_BufferPool. A block
// is named by any address inside it (layers pass addresses a few bytes into a block, in front of
// or behind a header). Alloc hands out a block with count 1; AddRef adds a holder; each holder
// passes the block on or releases it; the last Release returns it to the pool.
//
// Threading: every operation takes the pool's one lock for its whole length and calls nothing
// outside the pool while holding it, so any thread may call any operation at any time.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>

#include "platform/win32/wintypes.h"

// Where a datagram came from, kept beside its block until the block is handed out again.
struct PacketSource {
  DWORD address = 0;  // IPv4 address as it goes into a socket address (network byte order)
  WORD port = 0;      // UDP port, host byte order
  bool known = false; // false for packets that did not arrive from a host socket
};

class CBufferPool {
 public:
  // Status bits: set when the event happens, never cleared.
  static constexpr DWORD kStatusExhausted = 1;      // an Alloc found no block
  static constexpr DWORD kStatusForeignPointer = 2; // a Release of an address in no block
  static constexpr DWORD kStatusCountOverflow = 4;  // a count above 32 after a Release, or one
                                                    // that reached 255 and stays there
  static constexpr DWORD kStatusDoubleRelease = 8;  // a Release (or AddRef) of a block nobody holds

  static constexpr DWORD kBlockSize = 2048;
  static constexpr DWORD kBlockCount = 1024;
  static constexpr DWORD kRingCapacity = 160;
  static constexpr std::size_t kArenaSize = 2098192;  // 2 MiB of blocks, their counts, alignment

  using ArenaAllocator = void* (*)(std::size_t size);

  // Takes the arena from `allocate` (malloc unless a test says otherwise) and fills the ring of
  // ready blocks. The relay cannot work without its arena: when it cannot be had, the
  // constructor says so on standard error and ends the process with exit code 1.
  explicit CBufferPool(ArenaAllocator allocate = nullptr);
  ~CBufferPool();
  CBufferPool(const CBufferPool&) = delete;
  CBufferPool& operator=(const CBufferPool&) = delete;

  // A block of class `classIndex` (its low byte counts; every caller asks for class 0) with
  // reference count 1, or null with kStatusExhausted when none is free.
  BYTE* Alloc(int classIndex);

  // One more holder for the block that holds `address`. An address in no block changes nothing.
  // A block that nobody holds is refused (kStatusDoubleRelease); a count already at 255 stays
  // there for good (kStatusCountOverflow), so a held block can never look free.
  void AddRef(const void* address);

  // One holder less for the block that holds `address`; with the last one the block is free
  // again and the ring of ready blocks is topped up by one. False, with its status bit and
  // without touching any count, for an address in no block (kStatusForeignPointer) and for a
  // block nobody holds: free, or waiting in the ring (kStatusDoubleRelease). False with
  // kStatusCountOverflow, although the count was lowered, when more than 32 holders remain.
  bool Release(const void* address);

  // Where the datagram in the block came from; Alloc forgets it. Only a holder of the block
  // calls these (the pool's lock is not taken: the block's hand-over orders them).
  void SetSource(const void* address, const PacketSource& source);
  PacketSource GetSource(const void* address) const;

  // Diagnostics. Blocks waiting in the ring count as free.
  DWORD GetStatus() const;
  DWORD GetFreeCount() const;
  DWORD GetLowestFreeCount() const;
  DWORD GetFailedRefills() const;
  // The reference count of the block that holds `address`; -1 for an address in no block.
  int GetRefCount(const void* address) const;
  // The first byte of the block that holds `address`, or null.
  BYTE* BlockOf(const void* address) const;

 private:
  struct BlockClass {
    BYTE* first = nullptr;
    DWORD blocks = 0;
    DWORD freeCount = 0;
    DWORD lowestFree = 0;
    DWORD size = 0;
    DWORD shift = 0;
    BYTE* counts = nullptr;
    DWORD scan = 0;
    DWORD ringCapacity = 0;
    BYTE** ring = nullptr;
    DWORD take = 0;
    DWORD put = 0;
    DWORD failedRefills = 0;
  };

  // Class and index of the block holding `address`; false for an address in no block.
  bool Locate(const void* address, DWORD* classIndex, DWORD* index) const;
  bool PutOneInRing(BlockClass& c);
  void Refill(BlockClass& c);

  mutable std::mutex m_Lock;
  BYTE* m_pArena = nullptr;
  DWORD m_Status = 0;
  BlockClass m_Classes[3];
  std::array<BYTE*, kRingCapacity> m_Ring{};
  // A block in the ring has count 1 but no holder; this tells the two apart.
  std::array<bool, kBlockCount> m_InRing{};
  std::array<PacketSource, kBlockCount> m_Sources{};
};

// The process-wide pool (built with the relay's other process-wide objects, relay_statics.h).
extern CBufferPool& g_BufferPool;
