/*
 * Turns a null result from the host's allocators into std::bad_alloc, for scratch and arrays
 * alike.
 */
#include "gateway/hostMemory.h"

#include <cstddef>
#include <new>

namespace cull {

namespace {

void* hostAllocate(std::size_t bytes) {
  void* block = mxMalloc(bytes);
  // Null for zero bytes is passed on, not treated as exhaustion.
  if (block == nullptr && bytes != 0) throw std::bad_alloc();
  return block;
}

}  // namespace

ScratchAllocator const& hostScratch() {
  static const ScratchAllocator host{hostAllocate, mxFree};
  return host;
}

OwnedArray created(mxArray* a) {
  if (a == nullptr) throw std::bad_alloc();
  return OwnedArray(a);
}

}  // namespace cull
