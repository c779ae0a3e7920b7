#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <new>

namespace cull {

// Where scratch that lives only during one host call comes from: the host's
// own allocator inside a plug-in, the C++ heap elsewhere. allocate either
// returns a block of the requested size (a zero-size request may give null)
// or throws std::bad_alloc; release takes any block that allocate returned.
struct ScratchAllocator {
  void* (*allocate)(std::size_t bytes);
  void (*release)(void* block);
};

// The C++ heap.
ScratchAllocator const& heapScratch();

// count elements of a trivial type T, owned until the end of the scope and
// released even when an exception leaves it.
template <class T>
using ScratchArray = std::unique_ptr<T[], void (*)(void*)>;

template <class T>
ScratchArray<T> takeScratch(ScratchAllocator const& scratch, std::size_t count) {
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
  return ScratchArray<T>(static_cast<T*>(scratch.allocate(count * sizeof(T))), scratch.release);
}

}  // namespace cull
