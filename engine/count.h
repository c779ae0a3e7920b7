#pragma once

#include <cstdint>

#include "engine/lanes.h"
#include "engine/pass.h"

namespace cull {

// The first decision of a pass, for several candidates at once.
//
// A candidate is removed when certain + intervals < lowerBound, and that sum
// counts every pair the written classification does not skip: no azimuth
// bound or interval end enters it. So a candidate is counted, pair by pair,
// by the lanes (engine/lanes.h), then the band test (engine/band.h), then
// the written arithmetic up to its polar-angle test (countsPair), each pair's
// verdict a pure function of the candidate's frame, the pair and the pass's
// constants. Within a pass the live correspondences only leave and the bound
// only rises, so a count made earlier in the pass is an upper bound of the
// count at the candidate's turn, and one that falls short of the bound then
// falls short later too.
//
// Most candidates of a pass that removes many are outliers whose count falls
// short even when every pair the cosine test (engine/lanes.h) leaves open is
// taken to count: the band test and the written arithmetic add nothing to
// their decision. A batch counted "cosine first" counts so, every open pair
// as one, which is an upper bound of the count; only a candidate whose upper
// bound reaches the bound is counted again in full.
constexpr std::int32_t kBatch = kMarkedAtOnce;

struct CountBatch {
  std::int32_t size;               // candidates, at most kBatch
  std::int32_t position[kBatch];   // their live positions
  // In: whether to count cosine first; out: whether the next batch is
  // likely to gain by it. Only the time depends on it, never a count that
  // reaches the bound, nor whether one does.
  bool cosineFirst;
  // Out: certain + intervals of each, as classifyPairs finds them, when that
  // reaches pass.lowerBound; otherwise an upper bound of it that does not.
  std::int32_t count[kBatch];
};

// What one range of positions counted for a batch (one thread's share).
struct RangeCounts {
  std::int32_t notCounted[kBatch];  // positions known not to count
  // Summed over the candidates: positions looked at (each candidate's own
  // left out), and those of them that the cosine test skipped.
  std::int64_t seen;
  std::int64_t cosineSkips;
};

// Counts the batch's candidates over the live correspondences of `pass`, one
// sweep of each tile of directions for all of them, on the threads of
// pass.workers. Whether each count reaches pass.lowerBound, and the counts
// that do, are the same for any number of threads.
void countCandidates(Pass const& pass, CountBatch& batch);

}  // namespace cull
