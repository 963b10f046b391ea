/*
 * Hands out fixed-size packet blocks from one arena and takes them back by reference count. A free
 * block has count 0; PutOneInRing raises that to 1 and queues the block, Alloc takes it from the
 * ring with that count, and AddRef and Release move the count until 0 makes the block eligible for
 * the ring again. Only class 0 owns blocks and a ring. Locate turns an address into the index that
 * the counts, ring flags and sources share.
 */
#include "relay/framework/buffer_pool.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr DWORD kCountOverflowLimit = 32;
constexpr BYTE kCountCeiling = 255;

}  // namespace

CBufferPool::CBufferPool(ArenaAllocator allocate) {
  if (!allocate) allocate = &std::malloc;
  m_pArena = static_cast<BYTE*>(allocate(kArenaSize));
  if (!m_pArena) {
    std::fprintf(stderr, "Ferrylink: cannot allocate the packet buffer pool (%zu bytes)\n", kArenaSize);
    std::exit(1);
  }
  const auto arena = reinterpret_cast<std::uintptr_t>(m_pArena);
  // Rounds up to a 16-byte boundary: an arena address ending in hex 8 skips 8 bytes, one ending in
  // 0 skips none. The arena has 16 bytes beyond the blocks and counts for this.
  BYTE* blocks = m_pArena + ((16 - (arena & 15)) & 15);

  BlockClass& c0 = m_Classes[0];
  c0.first = blocks;
  c0.blocks = c0.freeCount = c0.lowestFree = kBlockCount;
  c0.size = 2048;
  c0.shift = 11;
  c0.counts = blocks + kBlockCount * kBlockSize;
  c0.ringCapacity = kRingCapacity;
  c0.ring = m_Ring.data();
  std::memset(c0.counts, 0, kBlockCount);

  BYTE* end = c0.counts;  // classes 1 and 2 hold no blocks; they begin where class 0 ends
  m_Classes[1].first = m_Classes[2].first = end;
  m_Classes[1].size = 4096;
  m_Classes[1].shift = 12;
  m_Classes[2].size = 8192;
  m_Classes[2].shift = 13;

  for (BlockClass& c : m_Classes) Refill(c);
}

// Frees the pointer as allocated, not the aligned start of the blocks, so a custom allocator must
// return memory that std::free accepts.
CBufferPool::~CBufferPool() { std::free(m_pArena); }

// Classes 1 and 2 begin at the same address, so anything past the blocks falls to class 2, whose
// zero block count rejects it. Within class 0 the shift drops the offset inside a block: 5000
// bytes in gives 5000 >> 11 = 2.
bool CBufferPool::Locate(const void* address, DWORD* classIndex, DWORD* index) const {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  DWORD k = 2;
  if (a < reinterpret_cast<std::uintptr_t>(m_Classes[1].first))
    k = 0;
  else if (a < reinterpret_cast<std::uintptr_t>(m_Classes[2].first))
    k = 1;
  const BlockClass& c = m_Classes[k];
  const auto first = reinterpret_cast<std::uintptr_t>(c.first);
  if (a < first) return false;
  const std::uintptr_t i = (a - first) >> c.shift;
  if (i >= c.blocks) return false;
  *classIndex = k;
  *index = static_cast<DWORD>(i);
  return true;
}

bool CBufferPool::PutOneInRing(BlockClass& c) {
  if (!c.ring) return false;
  // An occupied put slot means the ring is full, which counts as success.
  if (c.ring[c.put]) return true;
  for (DWORD looked = 0; looked < c.blocks; ++looked) {
    // Ring blocks carry count 1, so count 0 means neither held nor queued, and no block can enter
    // the ring twice. The scan resumes where the last one stopped.
    if (c.counts[c.scan] == 0) {
      c.counts[c.scan] = 1;
      m_InRing[c.scan] = true;
      c.ring[c.put] = c.first + (static_cast<std::size_t>(c.scan) << c.shift);
      c.put = (c.put + 1) % c.ringCapacity;
      return true;
    }
    c.scan = (c.scan + 1) % c.blocks;
  }
  return false;
}

void CBufferPool::Refill(BlockClass& c) {
  if (!c.ring || c.ring[c.put]) return;
  while (!c.ring[c.put]) {
    if (!PutOneInRing(c)) {
      // Counted when blocks run out before the ring is full, even if some were added. With no
      // releases, six fills of 160 use 960 blocks and the seventh stops after 64.
      ++c.failedRefills;
      return;
    }
  }
}

BYTE* CBufferPool::Alloc(int classIndex) {
  std::lock_guard lock(m_Lock);
  const unsigned k = static_cast<unsigned>(classIndex) & 0xFF;
  if (k >= 3) {
    m_Status |= kStatusExhausted;
    return nullptr;
  }
  BlockClass& c = m_Classes[k];
  if (!c.ring) {
    m_Status |= kStatusExhausted;
    return nullptr;
  }
  // Blocks leave in the order they entered, so an empty take slot means the whole ring is empty.
  if (!c.ring[c.take]) Refill(c);
  BYTE* block = c.ring[c.take];
  if (!block) {
    m_Status |= kStatusExhausted;
    return nullptr;
  }
  c.ring[c.take] = nullptr;
  c.take = (c.take + 1) % c.ringCapacity;
  // Lowered here and not on entry to the ring, since waiting blocks still count as free.
  --c.freeCount;
  if (c.freeCount < c.lowestFree) c.lowestFree = c.freeCount;
  const DWORD index = static_cast<DWORD>((block - c.first) >> c.shift);
  // Clearing the flag turns the ring's count of 1 into the caller's reference; the count itself
  // stays as it is.
  m_InRing[index] = false;
  m_Sources[index] = PacketSource{};
  return block;
}

void CBufferPool::AddRef(const void* address) {
  std::lock_guard lock(m_Lock);
  DWORD k, i;
  if (!Locate(address, &k, &i)) return;
  BYTE& count = m_Classes[k].counts[i];
  if (count == 0 || m_InRing[i]) {
    m_Status |= kStatusDoubleRelease;
    return;
  }
  // One more increment would wrap the byte to 0 and make a held block look free.
  if (count == kCountCeiling) {
    m_Status |= kStatusCountOverflow;
    return;
  }
  ++count;
  if (count == kCountCeiling) m_Status |= kStatusCountOverflow;
}

bool CBufferPool::Release(const void* address) {
  std::lock_guard lock(m_Lock);
  DWORD k, i;
  if (!Locate(address, &k, &i)) {
    m_Status |= kStatusForeignPointer;
    return false;
  }
  BlockClass& c = m_Classes[k];
  BYTE& count = c.counts[i];
  // The flag has to be tested too: a waiting block has count 1, and lowering it would let the
  // block be queued a second time.
  if (count == 0 || m_InRing[i]) {
    m_Status |= kStatusDoubleRelease;
    return false;
  }
  // A count that reached the ceiling no longer knows its holders: the block stays taken.
  if (count == kCountCeiling) {
    m_Status |= kStatusCountOverflow;
    return false;
  }
  --count;
  if (count == 0) ++c.freeCount;
  bool inOrder = true;
  // Tested after lowering: 34 to 33 returns false, 33 to 32 returns true.
  if (count > kCountOverflowLimit) {
    m_Status |= kStatusCountOverflow;
    inOrder = false;
  }
  // Adds whichever free block the scan meets next, not necessarily the one just released.
  PutOneInRing(c);
  return inOrder;
}

// Locate reads only fields that stay fixed after construction, so it needs no lock here.
void CBufferPool::SetSource(const void* address, const PacketSource& source) {
  DWORD k, i;
  if (Locate(address, &k, &i)) m_Sources[i] = source;
}

PacketSource CBufferPool::GetSource(const void* address) const {
  DWORD k, i;
  return Locate(address, &k, &i) ? m_Sources[i] : PacketSource{};
}

DWORD CBufferPool::GetStatus() const {
  std::lock_guard lock(m_Lock);
  return m_Status;
}

DWORD CBufferPool::GetFreeCount() const {
  std::lock_guard lock(m_Lock);
  return m_Classes[0].freeCount;
}

DWORD CBufferPool::GetLowestFreeCount() const {
  std::lock_guard lock(m_Lock);
  return m_Classes[0].lowestFree;
}

DWORD CBufferPool::GetFailedRefills() const {
  std::lock_guard lock(m_Lock);
  return m_Classes[0].failedRefills;
}

int CBufferPool::GetRefCount(const void* address) const {
  std::lock_guard lock(m_Lock);
  DWORD k, i;
  // A block waiting in the ring reports 1, just like a block with a single holder.
  return Locate(address, &k, &i) ? m_Classes[k].counts[i] : -1;
}

BYTE* CBufferPool::BlockOf(const void* address) const {
  DWORD k, i;
  if (!Locate(address, &k, &i)) return nullptr;
  return m_Classes[k].first + (static_cast<std::size_t>(i) << m_Classes[k].shift);
}
