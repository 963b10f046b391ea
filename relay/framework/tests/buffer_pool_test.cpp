/*
 * Exercises the packet pool through its counters: blocks are taken and given back, and the free
 * count, the reference counts and the status word are compared with what the steps must leave. A
 * fresh pool hands out its first 160 blocks in address order from a ring and then refills the ring
 * from the remaining free blocks, so several cases work out a block's address by arithmetic. A
 * change to that order breaks them even if no block is lost.
 */
#include "relay/framework/buffer_pool.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "relay/framework/tests/relay_test.h"

namespace {

using relay::testing::RelayTest;

// Most cases need a pool of their own: they provoke status bits, which the process-wide pool
// must never show.
class BufferPoolTest : public RelayTest {
 protected:
  // GoogleTest builds the fixture anew for each case, so the pool starts with its blocks free and
  // no status bit. The inherited TearDown looks only at the process-wide pool, so a block left
  // held here fails nothing by itself.
  CBufferPool pool;

  std::vector<BYTE*> AllocMany(int n) {
    std::vector<BYTE*> blocks;
    // A failed allocation is stored as null rather than ending the loop, so the list has n entries
    // either way.
    for (int i = 0; i < n; ++i) blocks.push_back(pool.Alloc(0));
    return blocks;
  }
  void ReleaseAll(const std::vector<BYTE*>& blocks) {
    for (BYTE* b : blocks) pool.Release(b);
  }
};

TEST_F(BufferPoolTest, BlocksAreDistinctAlignedAndHoldTheirWholeSize) {
  std::vector<BYTE*> blocks = AllocMany(CBufferPool::kBlockCount);
  std::set<BYTE*> distinct(blocks.begin(), blocks.end());
  EXPECT_EQ(distinct.size(), CBufferPool::kBlockCount);
  for (BYTE* b : blocks) {
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 16, 0u);
    EXPECT_EQ(pool.GetRefCount(b), 1);
    b[0] = 0xAA;
    b[CBufferPool::kBlockSize - 1] = 0x55;  // the whole block is usable (the sanitizer would see it)
  }
  for (BYTE* b : blocks) {
    EXPECT_EQ(b[0], 0xAA);
    EXPECT_EQ(b[CBufferPool::kBlockSize - 1], 0x55);
  }
  EXPECT_EQ(pool.GetFreeCount(), 0u);
  ReleaseAll(blocks);
  EXPECT_EQ(pool.GetFreeCount(), CBufferPool::kBlockCount);
  EXPECT_EQ(pool.GetStatus(), 0u);
}

TEST_F(BufferPoolTest, The1025thAllocationFindsNoBlock) {
  std::vector<BYTE*> blocks = AllocMany(CBufferPool::kBlockCount);
  EXPECT_EQ(pool.GetStatus(), 0u);
  EXPECT_EQ(pool.Alloc(0), nullptr);
  EXPECT_EQ(pool.GetStatus(), CBufferPool::kStatusExhausted);
  EXPECT_EQ(pool.GetLowestFreeCount(), 0u);
  ReleaseAll(blocks);
  EXPECT_NE(pool.Alloc(0), nullptr) << "released blocks come back";
}

TEST_F(BufferPoolTest, ClassesWithoutBlocksAnswerNull) {
  for (int k : {1, 2, 3, 0x101 /* low byte 1 */}) {
    CBufferPool fresh;
    EXPECT_EQ(fresh.Alloc(k), nullptr) << k;
    EXPECT_EQ(fresh.GetStatus(), CBufferPool::kStatusExhausted) << k;
  }
  EXPECT_NE(pool.Alloc(0x100), nullptr) << "only the low byte of the class counts";
  pool.Release(pool.Alloc(0));
}

TEST_F(BufferPoolTest, RefusedReleasesChangeNoCount) {
  BYTE* held = pool.Alloc(0);
  BYTE* twice = pool.Alloc(0);
  ASSERT_TRUE(pool.Release(twice));
  const BYTE* const end = held + CBufferPool::kBlockCount * CBufferPool::kBlockSize * 2;  // past the blocks
  struct Case {
    const char* what;
    const void* address;
    DWORD bit;
  } cases[] = {
      {"a block released twice", twice, CBufferPool::kStatusDoubleRelease},
      {"an address below the arena", held - CBufferPool::kBlockSize * 4096, CBufferPool::kStatusForeignPointer},
      {"an address past the blocks", end, CBufferPool::kStatusForeignPointer},
      {"a null address", nullptr, CBufferPool::kStatusForeignPointer},
  };
  for (const Case& c : cases) {
    const DWORD freeBefore = pool.GetFreeCount();
    EXPECT_FALSE(pool.Release(c.address)) << c.what;
    EXPECT_TRUE(pool.GetStatus() & c.bit) << c.what;
    EXPECT_EQ(pool.GetFreeCount(), freeBefore) << c.what;
  }
  EXPECT_EQ(pool.GetRefCount(twice), 0);
  EXPECT_EQ(pool.GetRefCount(held), 1);
  EXPECT_TRUE(pool.Release(held));
}

TEST_F(BufferPoolTest, TheLastByteOfTheBlocksBelongsToTheLastBlockAndTheNextToNone) {
  std::vector<BYTE*> blocks = AllocMany(CBufferPool::kBlockCount);
  BYTE* last = blocks.back();
  // The highest address is searched for, so that the check does not depend on the order of
  // allocation.
  for (BYTE* b : blocks) last = std::max(last, b);
  EXPECT_EQ(pool.BlockOf(last + CBufferPool::kBlockSize - 1), last);
  EXPECT_EQ(pool.BlockOf(last + CBufferPool::kBlockSize), nullptr);
  EXPECT_FALSE(pool.Release(last + CBufferPool::kBlockSize));
  EXPECT_EQ(pool.GetStatus(), CBufferPool::kStatusForeignPointer);
  ReleaseAll(blocks);
}

TEST_F(BufferPoolTest, AnInteriorAddressNamesItsBlock) {
  BYTE* block = pool.Alloc(0);
  pool.AddRef(block + 100);
  EXPECT_EQ(pool.GetRefCount(block), 2);
  // Both releases use addresses inside the block, the second its last byte, and together they undo
  // the allocation and the AddRef: 2, 1, 0.
  EXPECT_TRUE(pool.Release(block + 100));
  EXPECT_TRUE(pool.Release(block + CBufferPool::kBlockSize - 1));
  EXPECT_EQ(pool.GetRefCount(block), 0);
  EXPECT_EQ(pool.GetStatus(), 0u);
}

TEST_F(BufferPoolTest, ABlockWaitingInTheRingCannotBeReleased) {
  // The next block the ring hands out has count 1 but no holder; releasing it would make it
  // free while the ring still hands it out: two owners of one block.
  BYTE* first = pool.Alloc(0);
  BYTE* waiting = first + CBufferPool::kBlockSize;  // block 1, still in the ring
  EXPECT_EQ(pool.GetRefCount(waiting), 1);
  EXPECT_FALSE(pool.Release(waiting));
  EXPECT_EQ(pool.GetStatus(), CBufferPool::kStatusDoubleRelease);
  EXPECT_EQ(pool.GetRefCount(waiting), 1);
  pool.AddRef(waiting);  // nor can it gain a holder
  EXPECT_EQ(pool.GetRefCount(waiting), 1);
  EXPECT_EQ(pool.Alloc(0), waiting);
  // Two blocks are already out, so 1022 more empty the pool; had one been handed out twice, the
  // set would hold fewer than 1024 addresses.
  std::vector<BYTE*> rest = AllocMany(CBufferPool::kBlockCount - 2);
  std::set<BYTE*> all(rest.begin(), rest.end());
  all.insert(first);
  all.insert(waiting);
  EXPECT_EQ(all.size(), CBufferPool::kBlockCount) << "no block was handed out twice";
  ReleaseAll(rest);
  pool.Release(first);
  pool.Release(waiting);
}

TEST_F(BufferPoolTest, CountsAboveThirtyTwoAfterAReleaseAreReported) {
  BYTE* block = pool.Alloc(0);
  // 33 AddRefs on top of the allocation's 1 give 34. The first release lowers the count to 33
  // although it answers false, so one more and then 32 releases bring it to 0.
  for (int i = 1; i < 34; ++i) pool.AddRef(block);
  ASSERT_EQ(pool.GetRefCount(block), 34);
  EXPECT_FALSE(pool.Release(block)) << "33 left";
  EXPECT_EQ(pool.GetRefCount(block), 33);
  EXPECT_EQ(pool.GetStatus(), CBufferPool::kStatusCountOverflow);
  EXPECT_TRUE(pool.Release(block)) << "32 left";
  for (int i = 0; i < 32; ++i) pool.Release(block);
  EXPECT_EQ(pool.GetRefCount(block), 0);
  EXPECT_EQ(pool.GetFreeCount(), CBufferPool::kBlockCount);
}

TEST_F(BufferPoolTest, ACountAt255StaysThereAndTheBlockIsNeverFreed) {
  BYTE* block = pool.Alloc(0);
  // 299 AddRefs would bring the count to 300, but it sticks at 255; from there a release no longer
  // lowers it, because the true number of holders is lost.
  for (int i = 1; i < 300; ++i) pool.AddRef(block);
  EXPECT_EQ(pool.GetRefCount(block), 255) << "saturated, not wrapped to a free-looking 0";
  EXPECT_TRUE(pool.GetStatus() & CBufferPool::kStatusCountOverflow);
  for (int i = 0; i < 300; ++i) EXPECT_FALSE(pool.Release(block));
  EXPECT_EQ(pool.GetRefCount(block), 255);
  // Blocks waiting in the ring count as free too, so only the held block is missing from the 1024.
  EXPECT_EQ(pool.GetFreeCount(), CBufferPool::kBlockCount - 1);
  std::vector<BYTE*> rest = AllocMany(CBufferPool::kBlockCount - 1);
  EXPECT_EQ(std::count(rest.begin(), rest.end(), block), 0) << "the held block is never handed out";
  ReleaseAll(rest);
}

TEST_F(BufferPoolTest, TheRingRefillsFromTheScanIndexAfter160Allocations) {
  std::vector<BYTE*> first = AllocMany(CBufferPool::kRingCapacity);
  for (DWORD i = 0; i < first.size(); ++i) EXPECT_EQ(first[i], first[0] + i * CBufferPool::kBlockSize) << i;
  // The ring is empty now; the next allocation refills it with the next 160 free blocks.
  BYTE* next = pool.Alloc(0);
  EXPECT_EQ(next, first[0] + CBufferPool::kRingCapacity * CBufferPool::kBlockSize);
  EXPECT_EQ(pool.GetRefCount(next + 159 * CBufferPool::kBlockSize), 1) << "block 319 waits in the ring";
  // Block 320 lies just past the refilled ring's 160 to 319, so it still has the count 0 of a free
  // block.
  EXPECT_EQ(pool.GetRefCount(next + 160 * CBufferPool::kBlockSize), 0);
  EXPECT_EQ(pool.GetFailedRefills(), 0u);
  pool.Release(next);
  ReleaseAll(first);
  EXPECT_EQ(pool.GetStatus(), 0u);
}

TEST_F(BufferPoolTest, ARefillWithFewerFreeBlocksThanTheRingCountsAFailedRefill) {
  // Six full rings use up 960 blocks and leave 64, too few for the 160 of the next refill. These
  // 1014 allocations already pass that point, and the last 10 must still be served.
  std::vector<BYTE*> blocks = AllocMany(CBufferPool::kBlockCount - 10);
  std::vector<BYTE*> last = AllocMany(10);
  for (BYTE* b : last) EXPECT_NE(b, nullptr);
  EXPECT_GE(pool.GetFailedRefills(), 1u);
  ReleaseAll(blocks);
  ReleaseAll(last);
}

TEST_F(BufferPoolTest, FourThreadsShareThePoolWithoutLosingOrDoublingABlock) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      std::vector<BYTE*> held;
      for (int i = 0; i < kRounds; ++i) {
        if (BYTE* b = pool.Alloc(0)) {
          b[0] = static_cast<BYTE>(t);  // a block handed out twice would show another thread's mark
          // The extra reference, taken through an inner address, is why each block is released
          // twice below.
          pool.AddRef(b + 7);
          held.push_back(b);
        }
        // A thread holds at most 41 blocks, so four threads hold at most 164 of the 1024 and the
        // pool should never run dry, which would set a status bit.
        if (held.size() > 40 || (i % 3 == 0 && !held.empty())) {
          BYTE* b = held.back();
          held.pop_back();
          EXPECT_EQ(b[0], t);
          pool.Release(b);
          pool.Release(b + 1000);
        }
      }
      for (BYTE* b : held) {
        pool.Release(b);
        pool.Release(b);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(pool.GetFreeCount(), CBufferPool::kBlockCount);
  EXPECT_EQ(pool.GetStatus(), 0u);
}

TEST_F(BufferPoolTest, TheSourceOfADatagramStaysWithItsBlockUntilTheBlockIsHandedOutAgain) {
  BYTE* block = pool.Alloc(0);
  pool.SetSource(block, PacketSource{0x0100007F, 4321, true});
  const PacketSource source = pool.GetSource(block + 20);
  EXPECT_TRUE(source.known);
  EXPECT_EQ(source.address, 0x0100007Fu);
  EXPECT_EQ(source.port, 4321);
  pool.Release(block);
  // AllocMany finishes before the loop starts, so all 1024 blocks are out at once and the released
  // one must be among them, wherever the ring stands.
  for (BYTE* b : AllocMany(CBufferPool::kBlockCount)) {
    EXPECT_FALSE(pool.GetSource(b).known);
    pool.Release(b);
  }
}

TEST(BufferPoolDeathTest, AnArenaThatCannotBeHadEndsTheProcess) {
  // In this style the child process runs the test program again up to this case, instead of going
  // on from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CBufferPool pool([](std::size_t) -> void* { return nullptr; }), ::testing::ExitedWithCode(1),
              "cannot allocate the packet buffer pool");
}

}  // namespace
