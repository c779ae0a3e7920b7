#include "solver/candidateLists.h"

#include <algorithm>
#include <exception>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace cull {

std::int32_t* BlockPool::take() {
  if (free_.empty()) {
    // Room for the new slab's blocks first, so that a refusal leaves the
    // pool as it was.
    free_.reserve(slabs_.size() * kSlabBlocks + kSlabBlocks);
    slabs_.reserve(slabs_.size() + 1);
    std::unique_ptr<std::int32_t[]> slab(new std::int32_t[kSlabBlocks * kCandidateBlock]);
    // Given out from the slab's start, so that a search that needs only
    // part of it touches only that part.
    for (std::size_t b = kSlabBlocks; b-- > 0;) free_.push_back(slab.get() + b * kCandidateBlock);
    slabs_.push_back(std::move(slab));
  }
  std::int32_t* block = free_.back();
  free_.pop_back();
  return block;
}

BlockPool::~BlockPool() {
  // A search unwinding (stopped by its caller, or refused memory) has no
  // next search in the same call to spare the page faults: its pages go back
  // whatever their amount.
  const bool large = slabs_.size() * kSlabBytes >= kReturnBytes || std::uncaught_exceptions() > 0;
  std::vector<std::unique_ptr<std::int32_t[]>>().swap(slabs_);
  std::vector<std::int32_t*>().swap(free_);
#if defined(__GLIBC__)
  if (large) malloc_trim(0);
#else
  (void)large;
#endif
}

void BlockPool::giveBack(std::int32_t* block) { free_.push_back(block); }

namespace {

std::size_t storageBytes(std::int32_t size) {
  const auto blocks = static_cast<std::size_t>((size + kCandidateBlock - 1) / kCandidateBlock);
  const auto rest = static_cast<std::size_t>(size % kCandidateBlock);
  return sizeof(BlockPool*) + blocks * sizeof(std::int32_t*) + rest * sizeof(std::int32_t);
}

}  // namespace

BlockList::BlockList(BlockPool& pool, std::int32_t size) {
  if (size <= 0) return;
  storage_ = new unsigned char[storageBytes(size)];
  this->pool() = &pool;
  size_ = 0;
  const std::int32_t full = size / kCandidateBlock;
  std::int32_t** blocks = table();
  try {
    for (std::int32_t b = 0; b < full; ++b) {
      blocks[b] = pool.take();
      size_ += kCandidateBlock;
    }
  } catch (...) {
    release();
    throw;
  }
  // The entries past the full blocks follow the table.
  if (size_ < size) blocks[full] = reinterpret_cast<std::int32_t*>(blocks + full + 1);
  size_ = size;
}

BlockList& BlockList::operator=(BlockList&& other) noexcept {
  if (this != &other) {
    release();
    storage_ = other.storage_;
    size_ = other.size_;
    other.storage_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

void BlockList::release() noexcept {
  if (storage_ == nullptr) return;
  const std::int32_t full = size_ / kCandidateBlock;
  for (std::int32_t b = 0; b < full; ++b) pool()->giveBack(table()[b]);
  delete[] storage_;
  storage_ = nullptr;
  size_ = 0;
}

void writeEntries(std::int32_t* const* blocks, std::int32_t at, std::int32_t const* from, std::int32_t count) {
  while (count > 0) {
    const std::int32_t offset = at % kCandidateBlock;
    const std::int32_t n = std::min(count, kCandidateBlock - offset);
    std::copy(from, from + n, blocks[at / kCandidateBlock] + offset);
    at += n;
    from += n;
    count -= n;
  }
}

}  // namespace cull
