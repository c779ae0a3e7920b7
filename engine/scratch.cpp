/*
 * Backs scratch with malloc and free, turning a null block into std::bad_alloc.
 */
#include "engine/scratch.h"

#include <cstdlib>
#include <new>

namespace cull {

namespace {

void* heapAllocate(std::size_t bytes) {
  // malloc(0) may return null, which would look like exhaustion.
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void heapRelease(void* block) { std::free(block); }

}  // namespace

ScratchAllocator const& heapScratch() {
  static const ScratchAllocator heap{heapAllocate, heapRelease};
  return heap;
}

}  // namespace cull
