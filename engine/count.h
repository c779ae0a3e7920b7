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
constexpr std::int32_t kBatch = kMarkedAtOnce;

struct CountBatch {
  std::int32_t size;               // candidates, at most kBatch
  std::int32_t position[kBatch];   // their live positions
  // Out: certain + intervals of each, as classifyPairs finds them, when that
  // reaches pass.lowerBound; otherwise an upper bound of it that does not.
  std::int32_t count[kBatch];
};

// Counts the batch's candidates over the live correspondences of `pass`, one
// sweep of each tile of directions for all of them, on the threads of
// pass.workers. Whether each count reaches pass.lowerBound, and the counts
// that do, are the same for any number of threads.
void countCandidates(Pass const& pass, CountBatch& batch);

}  // namespace cull
