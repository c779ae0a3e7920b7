#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "solver/cubeLanes.h"

namespace cull {

// Storage for the search's candidate lists, in blocks of kCandidateBlock
// entries, the unit in which the tests read them. A search makes and drops
// lists of thousands to millions of entries in every round; taken from the
// heap one by one, each would be fresh pages that the kernel faults in on
// first touch, and a dropped one would go back to the kernel. The pool keeps
// every block it ever gave out and gives it out again, so a search touches
// only as many pages as its lists held at their peak, once.
//
// Blocks are taken and given back on one thread only (the search's calling
// thread); other threads may fill and read blocks they were handed.
class BlockPool {
 public:
  BlockPool() = default;
  // Frees every slab; after a large search, and when an exception unwinds
  // the search, also hands the heap's free pages back to the system (below).
  ~BlockPool();
  BlockPool(BlockPool const&) = delete;
  BlockPool& operator=(BlockPool const&) = delete;

  // A block of kCandidateBlock entries, left unwritten; std::bad_alloc when
  // the heap refuses a new slab.
  std::int32_t* take();
  void giveBack(std::int32_t* block);

 private:
  // Slabs of 2 MiB, 1024 blocks each. A search whose lists are all shorter
  // than a block takes none.
  static constexpr std::size_t kSlabBytes = std::size_t{1} << 21;
  static constexpr std::size_t kSlabBlocks = kSlabBytes / (sizeof(std::int32_t) * kCandidateBlock);
  // glibc keeps freed slabs in its heap for the process's next allocations,
  // where a long session of large searches carries them as resident memory
  // of hundreds of MB. From this much on the pool returns them when it goes;
  // below it, the pages kept spare the next search its page faults, which
  // on threads cost a fifth of a search at N = 10^5.
  static constexpr std::size_t kReturnBytes = std::size_t{128} << 20;

  std::vector<std::unique_ptr<std::int32_t[]>> slabs_;
  std::vector<std::int32_t*> free_;
};

// A list of `size` correspondences by index. Entry j lies in block
// j / kCandidateBlock at j % kCandidateBlock; the full blocks come from a
// pool, and the rest of the entries (fewer than a block) live in the list's
// own heap block, beside the table of blocks and the pool, which the
// destructor gives the full blocks back to. The entries are left unwritten.
class BlockList {
 public:
  BlockList() = default;
  BlockList(BlockPool& pool, std::int32_t size);
  ~BlockList() { release(); }
  BlockList(BlockList&& other) noexcept : storage_(other.storage_), size_(other.size_) {
    other.storage_ = nullptr;
    other.size_ = 0;
  }
  BlockList& operator=(BlockList&& other) noexcept;
  BlockList(BlockList const&) = delete;
  BlockList& operator=(BlockList const&) = delete;

  std::int32_t size() const { return size_; }
  std::int32_t blockCount() const { return (size_ + kCandidateBlock - 1) / kCandidateBlock; }
  // The table of blocks: block b holds entries b * kCandidateBlock on.
  std::int32_t* const* blocks() const { return table(); }
  std::int32_t& operator[](std::int32_t j) const {
    return table()[j / kCandidateBlock][j % kCandidateBlock];
  }

 private:
  std::int32_t** table() const { return reinterpret_cast<std::int32_t**>(storage_ + sizeof(BlockPool*)); }
  BlockPool*& pool() const { return *reinterpret_cast<BlockPool**>(storage_); }
  void release() noexcept;

  // [pool][table of blockCount() pointers][the entries past the full blocks]
  unsigned char* storage_ = nullptr;
  std::int32_t size_ = 0;
};

// Writes from[0 .. count-1] to the entries at, at + 1, ... of the list
// whose table of blocks is `blocks`.
void writeEntries(std::int32_t* const* blocks, std::int32_t at, std::int32_t const* from, std::int32_t count);

}  // namespace cull
