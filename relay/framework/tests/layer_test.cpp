/*
 * Registers small receivers on a layer's ports, dispatches pool blocks to them and checks which
 * receiver was called, what handle or answer came back and whether the block was released. The
 * receivers give back each block they take, and Dispatch does so when none matches. The inherited
 * fixture then checks the process-wide pool, so a case fails if a path forgets its release or
 * releases twice.
 */
#include "relay/framework/layer.h"

#include <gtest/gtest.h>

#include "relay/framework/buffer_pool.h"
#include "relay/framework/tests/relay_test.h"

namespace {

using relay::testing::RelayTest;

// A receiver that records what it was handed and releases it, answering a chosen value.
struct Receiver {
  int calls = 0;
  BYTE* buffer = nullptr;
  DWORD length = 0;
  DWORD answer = 1;

  static DWORD Take(void* context, BYTE* buffer, DWORD length) {
    auto* self = static_cast<Receiver*>(context);
    ++self->calls;
    // Kept for comparing addresses only: the block goes back to the pool before Take returns and
    // must not be read through this pointer.
    self->buffer = buffer;
    self->length = length;
    g_BufferPool.Release(buffer);
    return self->answer;
  }
  // A second function with an address of its own, so that FindCallback's answer shows which
  // registration it found.
  static DWORD Other(void* context, BYTE* buffer, DWORD length) { return Take(context, buffer, length) + 1; }
};

// Sees every Unregister call the base class makes for handle -1.
class CountingLayer : public CLayer {
 public:
  // The unregistering has to happen here, while the override and its list still exist: the base
  // call makes a virtual call per slot, and each reaches the Unregister below.
  ~CountingLayer() override { CLayer::Unregister(kAllSlots); }
  bool Unregister(DWORD handle) override {
    if (handle != kAllSlots) seen.push_back(handle);
    return CLayer::Unregister(handle);
  }
  std::vector<DWORD> seen;
};

using LayerTest = RelayTest;

TEST_F(LayerTest, HandlesCarryThePortTagAndTheSlotIndex) {
  CLayer layer;
  Receiver r;
  const struct {
    DWORD port;
    DWORD tag;
  } ports[] = {{1, 0xA55A0000}, {2, 0x5AA50000}, {3, 0xC33C0000}, {4, 0x3CC30000}, {0x104, 0x3CC30000}};
  for (const auto& p : ports) {
    EXPECT_EQ(layer.Register(&Receiver::Take, &r, p.port, 7, 0, 0), p.tag) << p.port;
    EXPECT_EQ(layer.Register(&Receiver::Take, &r, p.port, 8, 0, 0), p.tag + 1) << p.port;
    // Port 0x104 is port 4 again by its low byte; without emptying the slots its keys 7 and 8
    // would be refused as duplicates.
    layer.Unregister(CLayer::kAllSlots);
  }
  for (DWORD bad : {0u, 5u, 0x100u}) EXPECT_EQ(layer.Register(&Receiver::Take, &r, bad, 0, 0, 0), 0u) << bad;
}

TEST_F(LayerTest, DuplicateKeysAndAnEleventhRegistrationAreRefused) {
  CLayer layer;
  Receiver first, second;
  EXPECT_EQ(layer.Register(&Receiver::Take, &first, 2, 0, 0, 0), 0x5AA50000u);
  EXPECT_EQ(layer.Register(&Receiver::Take, &second, 2, 0, 0, 0), 0u) << "duplicate key triple";
  layer.Dispatch(2, 0, 0, 0, g_BufferPool.Alloc(0), 1);
  EXPECT_EQ(first.calls, 1) << "the first callback stays";
  EXPECT_EQ(second.calls, 0);
  // Keys 1 to 9 fill slots 1 to 9; with slot 0 that is all ten.
  for (DWORD k = 1; k < 10; ++k) EXPECT_NE(layer.Register(&Receiver::Take, &first, 2, k, 0, 0), 0u) << k;
  EXPECT_EQ(layer.Register(&Receiver::Take, &first, 2, 10, 0, 0), 0u) << "an eleventh slot";
  EXPECT_NE(layer.Register(&Receiver::Take, &first, 3, 10, 0, 0), 0u) << "another port has its own slots";
}

TEST_F(LayerTest, AFreedSlotIsTakenAgainAndLaterSlotsStayFound) {
  CLayer layer;
  Receiver r, s;
  const DWORD handle = layer.Register(&Receiver::Take, &r, 3, 5, 0, 0);
  EXPECT_EQ(handle, 0xC33C0000u);
  EXPECT_EQ(layer.Register(&Receiver::Take, &s, 3, 0, 0, 0), 0xC33C0001u);
  EXPECT_TRUE(layer.Unregister(handle));
  EXPECT_EQ(layer.FindCallback(3, 5, 0, 0), nullptr);
  // The freed slot has keys 0, 0, 0 again, the very keys looked up here, so the search must pass
  // over slots without a function to reach slot 1.
  EXPECT_EQ(layer.FindCallback(3, 0, 0, 0), &Receiver::Take) << "slot 1 is still found after slot 0 went";
  layer.Dispatch(3, 0, 0, 0, g_BufferPool.Alloc(0), 3);
  EXPECT_EQ(s.calls, 1);
  EXPECT_EQ(layer.Register(&Receiver::Other, &r, 3, 9, 0, 0), 0xC33C0000u) << "slot 0 is free again";
  EXPECT_EQ(layer.FindCallback(3, 9, 0, 0), &Receiver::Other);
}

TEST_F(LayerTest, SetContextReachesOnlyTheLinkPorts) {
  CLayer layer;
  Receiver a, b;
  const DWORD onPort2 = layer.Register(&Receiver::Take, &a, 2, 0, 0, 0);
  const DWORD onPort3 = layer.Register(&Receiver::Take, &a, 3, 0, 0, 0);
  const DWORD onPort4 = layer.Register(&Receiver::Take, &a, 4, 0, 0, 0);
  EXPECT_FALSE(layer.SetContext(onPort3, &b));
  EXPECT_FALSE(layer.SetContext(onPort4, &b));
  EXPECT_FALSE(layer.SetContext(0x5AA5000A, &b)) << "index 10";
  EXPECT_FALSE(layer.SetContext(0x12340000, &b)) << "no tag";
  EXPECT_TRUE(layer.SetContext(0xA55A0003, &b)) << "an empty slot of port 1";
  layer.Dispatch(3, 0, 0, 0, g_BufferPool.Alloc(0), 1);
  layer.Dispatch(4, 0, 0, 0, g_BufferPool.Alloc(0), 1);
  EXPECT_EQ(a.calls, 2) << "ports 3 and 4 kept their context";
  EXPECT_TRUE(layer.SetContext(onPort2, &b));
  layer.Dispatch(2, 0, 0, 0, g_BufferPool.Alloc(0), 1);
  EXPECT_EQ(b.calls, 1);
}

TEST_F(LayerTest, DispatchWithoutATakerReleasesTheBlock) {
  CLayer layer;
  Receiver r;
  layer.Register(&Receiver::Take, &r, 2, 1, 2, 3);
  const struct {
    DWORD port, key1, key2, key3;
  } misses[] = {{0, 1, 2, 3}, {5, 1, 2, 3}, {2, 1, 2, 4}, {2, 0, 0, 0}, {1, 1, 2, 3}};
  for (const auto& m : misses) {
    BYTE* block = g_BufferPool.Alloc(0);
    // A second reference keeps the block held through Dispatch, so its count can be read
    // afterwards: 2 falls to 1.
    g_BufferPool.AddRef(block);
    EXPECT_EQ(layer.Dispatch(m.port, m.key1, m.key2, m.key3, block + 10, 5), 0) << m.port << " " << m.key3;
    EXPECT_EQ(g_BufferPool.GetRefCount(block), 1) << "released once";
    g_BufferPool.Release(block);
  }
  EXPECT_EQ(r.calls, 0);
}

TEST_F(LayerTest, DispatchHandsOnTheBufferAndAnswersTheLowByte) {
  CLayer layer;
  Receiver r;
  layer.Register(&Receiver::Take, &r, 0x102, 4, 0, 0);  // only the port's low byte counts
  // 0x100 has low byte 0 and so comes back as failure; 0x1FF comes back as 0xFF.
  for (DWORD answer : {1u, 0u, 0x100u, 0x1FFu}) {
    r.answer = answer;
    BYTE* block = g_BufferPool.Alloc(0);
    EXPECT_EQ(layer.Dispatch(2, 4, 0, 0, block + 4, 17), static_cast<BYTE>(answer));
    EXPECT_EQ(r.buffer, block + 4);
    EXPECT_EQ(r.length, 17u);
  }
}

TEST_F(LayerTest, UnregisterAllVisitsEverySlotInOrderThroughTheVirtualOperation) {
  CountingLayer layer;
  EXPECT_TRUE(layer.Unregister(CLayer::kAllSlots));
  // 4 ports of 10 slots give 40 calls; entry i is slot i / 4 on port i % 4 + 1, so entry 39 is
  // slot 9 of port 4.
  ASSERT_EQ(layer.seen.size(), 40u);
  EXPECT_EQ(layer.seen[0], 0xA55A0000u);
  EXPECT_EQ(layer.seen[1], 0x5AA50000u);
  EXPECT_EQ(layer.seen[2], 0xC33C0000u);
  EXPECT_EQ(layer.seen[3], 0x3CC30000u);
  EXPECT_EQ(layer.seen[4], 0xA55A0001u);
  EXPECT_EQ(layer.seen[39], 0x3CC30009u);
  EXPECT_FALSE(layer.CLayer::Unregister(0x3CC3000A));
  EXPECT_FALSE(layer.CLayer::Unregister(0));
}

TEST_F(LayerTest, ALayerDeletedThroughItsBaseRunsItsOwnDestructor) {
  // Static because a local struct cannot use the function's automatic variables.
  static int destroyed = 0;
  struct Derived : CLayer {
    ~Derived() override { ++destroyed; }
  };
  CLayer* layer = new Derived;
  // The virtual base destructor is what makes this delete run ~Derived through a CLayer pointer.
  delete layer;
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
