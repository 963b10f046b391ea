// The fixture of every relay test: after the test, the process-wide pool must hold all its
// 1024 blocks free and no error bit. It catches a block a path forgot to release and a release
// too many (which sets a status bit).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "relay/framework/buffer_pool.h"

namespace relay::testing {

class RelayTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(g_BufferPool.GetFreeCount(), CBufferPool::kBlockCount) << "a block was not released";
    EXPECT_EQ(g_BufferPool.GetStatus(), 0u) << "the pool saw a release it should not have";
  }

  // A pool block holding `bytes` at `offset`, as a layer would be handed it.
  static BYTE* BlockWith(const std::vector<BYTE>& bytes, std::size_t offset = 0) {
    BYTE* block = g_BufferPool.Alloc(0);
    if (block && !bytes.empty()) std::memcpy(block + offset, bytes.data(), bytes.size());
    return block;
  }
};

}  // namespace relay::testing
