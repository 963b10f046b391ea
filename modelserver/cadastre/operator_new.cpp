// The program's global allocation operators: every form goes through Allocate, so that a failed
// allocation behaves the same whichever form the caller used.
#include <atomic>
#include <cstdlib>
#include <new>

#include "modelserver/cadastre/allocation_operators.h"
#include "modelserver/frame/error_manager.h"

namespace LumetraError {

// An nAlignment of 0 means the caller asked for no special alignment, so malloc's own is enough.
// Both branches return memory that free accepts, which the operator delete forms below depend on.
void* CHeapAllocate(std::size_t nSize, std::size_t nAlignment) noexcept {
  if (nAlignment == 0) return std::malloc(nSize);
  // posix_memalign rather than aligned_alloc: it takes any size, not only multiples.
  if (nAlignment < sizeof(void*)) nAlignment = sizeof(void*);
  void* p = nullptr;
  // posix_memalign wants a power of two that is a multiple of sizeof(void*), hence the raise
  // above: with 8-byte pointers, a request for 4 becomes 8. It reports failure through its result,
  // so that result, not p, decides.
  return posix_memalign(&p, nAlignment, nSize) == 0 ? p : nullptr;
}

namespace {
// Constant-initialized, so the routine is already set when static constructors elsewhere allocate.
std::atomic<HeapRoutine> g_pHeapRoutine{&CHeapAllocate};
}  // namespace

// Hands back the previous routine so that a caller can restore it. Null selects CHeapAllocate, so
// the pointer is never null and Allocate calls it unchecked. A replacement must return memory that
// free accepts.
HeapRoutine SetHeapRoutine(HeapRoutine pRoutine) noexcept {
  return g_pHeapRoutine.exchange(pRoutine ? pRoutine : &CHeapAllocate);
}

}  // namespace LumetraError

namespace {

void* Allocate(std::size_t nSize, std::size_t nAlignment) {
  if (nSize == 0) nSize = 1;  // every allocation, even of nothing, is a distinct address
  for (;;) {
    // Loaded afresh on each round, so a routine swapped in by a handler serves the next try.
    if (void* p = LumetraError::g_pHeapRoutine.load(std::memory_order_relaxed)(nSize, nAlignment))
      return p;
    if (LumetraError::AllocationHandlerInstalled()) LumetraError::OnNewFailure(nSize);
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    // A handler that returns asks for another try. It must free memory, replace or remove itself,
    // or throw; otherwise the loop never ends.
    handler();
  }
}

// Failure handlers still run before null is returned. Everything is caught, not only bad_alloc,
// because an exception leaving a noexcept function would terminate the program.
void* AllocateOrNull(std::size_t nSize, std::size_t nAlignment) noexcept {
  try {
    return Allocate(nSize, nAlignment);
  } catch (...) {
    return nullptr;
  }
}

std::size_t Alignment(std::align_val_t al) { return static_cast<std::size_t>(al); }

}  // namespace

void* operator new(std::size_t nSize) { return Allocate(nSize, 0); }
void* operator new[](std::size_t nSize) { return Allocate(nSize, 0); }
void* operator new(std::size_t nSize, std::align_val_t al) { return Allocate(nSize, Alignment(al)); }
void* operator new[](std::size_t nSize, std::align_val_t al) {
  return Allocate(nSize, Alignment(al));
}
void* operator new(std::size_t nSize, const std::nothrow_t&) noexcept {
  return AllocateOrNull(nSize, 0);
}
void* operator new[](std::size_t nSize, const std::nothrow_t&) noexcept {
  return AllocateOrNull(nSize, 0);
}
void* operator new(std::size_t nSize, std::align_val_t al, const std::nothrow_t&) noexcept {
  return AllocateOrNull(nSize, Alignment(al));
}
void* operator new[](std::size_t nSize, std::align_val_t al, const std::nothrow_t&) noexcept {
  return AllocateOrNull(nSize, Alignment(al));
}

// free needs neither size nor alignment and ignores null, so all forms reduce to the same call.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
