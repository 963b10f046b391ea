// The model server program's global allocation operators (operator_new.cpp).
//
// Every form of operator new and new[] (plain, aligned, nothrow, aligned nothrow) draws from one
// heap routine and fails the same way: before the error framework's handlers are installed, by
// the standard rules (the new-handler is called while there is one, then std::bad_alloc); once
// they are, a failed allocation of any size, one byte included, calls LumetraError::OnNewFailure,
// which throws CNewAllocException. The nothrow forms give null wherever the others throw. The
// matching deletes return memory to the C heap.
//
// These operators belong to a program: link the `cadastre_allocation_operators` object library
// into an executable only (the Cadastre program, and the tests that check the operators), never
// into a library that a shared library may take in.
#pragma once

#include <cstddef>

namespace LumetraError {

// Gives `nSize` bytes (at least one) aligned on `nAlignment`, or on the C heap's own alignment
// when it is 0; null when the heap has none. Must be freeable with std::free.
using HeapRoutine = void* (*)(std::size_t nSize, std::size_t nAlignment);

// The C heap (malloc, posix_memalign): the routine the operators use unless replaced.
void* CHeapAllocate(std::size_t nSize, std::size_t nAlignment) noexcept;

// Replaces the operators' heap routine (null puts CHeapAllocate back) and returns the previous
// one. For tests, which make the heap fail with it; set it only while no other thread allocates.
HeapRoutine SetHeapRoutine(HeapRoutine pRoutine) noexcept;

}  // namespace LumetraError
