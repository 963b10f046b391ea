// A heap that refuses one chosen allocation, for the test programs that link the model
// server's allocation operators (cadastre_allocation_operators): the failures a loaded model
// can meet when memory runs out, made where they happen.
#pragma once

#include <atomic>
#include <cstddef>

#include "modelserver/cadastre/allocation_operators.h"

namespace norrik::testing {

// While it lives, the `nth` allocation of exactly `nSize` bytes (counted from 1) is refused;
// every other one is served by the C heap. Set it only while no other thread allocates.
class FailNthAllocation {
 public:
  FailNthAllocation(std::size_t nSize, int nth) {
    Size() = nSize;
    Countdown() = nth;
    previous_ = LumetraError::SetHeapRoutine(&Allocate);
  }
  ~FailNthAllocation() { LumetraError::SetHeapRoutine(previous_); }
  FailNthAllocation(const FailNthAllocation&) = delete;
  FailNthAllocation& operator=(const FailNthAllocation&) = delete;

  // Whether the chosen allocation has been refused.
  bool Fired() const { return Countdown().load() == 0; }
  // How many allocations of the size are still to come before the refused one.
  int Left() const { return Countdown().load(); }

 private:
  static std::atomic<std::size_t>& Size() {
    static std::atomic<std::size_t> nSize{0};
    return nSize;
  }
  static std::atomic<int>& Countdown() {
    static std::atomic<int> nCountdown{0};
    return nCountdown;
  }
  static void* Allocate(std::size_t nSize, std::size_t nAlignment) {
    if (nSize == Size().load() && Countdown().load() > 0 && --Countdown() == 0) return nullptr;
    return LumetraError::CHeapAllocate(nSize, nAlignment);
  }

  LumetraError::HeapRoutine previous_;
};

}  // namespace norrik::testing
