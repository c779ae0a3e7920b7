#pragma once

#include <cstdint>

#include "engine/limitLabel.h"
#include "engine/pass.h"

namespace cull {

// A candidate classified, swept and its rotation counted ahead of its turn:
// what classifyPairs, sweepCandidate and countCandidateRotation give it over
// the live correspondences of the pass as they stand.
struct SweptAhead {
  Candidate candidate;
  std::int32_t ub;
  double theta;
  std::int32_t inliers;
};

// The candidates at the live positions `positions[0 .. size)` of `pass`,
// swept side by side, each on a thread of pass.workers of its own: the first
// with its interval ends in pass.labels, candidate m >= 1 in blocks[m - 1]
// (room for 4 * pass.count records each). Every result is the one the
// calling thread alone would give it.
void sweepAhead(Pass const& pass, std::int32_t const* positions, std::int32_t size,
                LimitLabel* const* blocks, SweptAhead* out);

}  // namespace cull
