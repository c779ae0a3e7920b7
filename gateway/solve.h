#pragma once

#include <cstdint>

#include "engine/scratch.h"
#include "solver/rotationSearch.h"

namespace cull {

struct SolveResult {
  double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // column-major, the rotation found
  std::int32_t count = 0;         // its inliers among all the correspondences
  std::int32_t upperBound = 0;    // no rotation has more; equals count when certified
  SearchEnd end = SearchEnd::Certified;  // how the search on the survivors ended
  std::int64_t nodes = 0;         // cubes it evaluated
  std::int32_t survivors = 0;     // correspondences the pruning kept
  std::int32_t pruningBound = 0;  // the pruning's lower bound, the search's start
};

// The rotation with the most inliers, with a certificate, for count
// correspondences given as the host's own 3 x count direction arrays X and Y
// (read only, any length, not necessarily unit; eps in [0, pi]):
//
//  1. the pruning in repeated passes from the lower bound 0, on unit copies;
//  2. the exact search on its survivors, from the pruning's bound and rotation;
//  3. the inliers of the rotation found among all count correspondences.
//
// Every inlier of a rotation that reaches the pruning's bound survives the
// pruning, and the optimum reaches it, since the pruning's rotation does:
// so the optimum over the survivors is the optimum over all, and the
// search's upper bound holds for all.
//
// ids (count entries, contents ignored) receives the 0-based columns of the
// inliers in ascending order; returns their number, result.count. Scratch
// for the unit copies comes from `scratch`; std::bad_alloc leaves it with
// every block released.
//
// threads: how many threads share the pruning's passes, as for _cull (1: the
// calling thread only, 0: one per core); the search runs on the calling
// thread. The result is the same bit for bit for any number.
std::int32_t cullSolve(std::uint64_t* ids, double const* X, double const* Y, std::int32_t count,
                       double eps, SolveResult& result, SearchLimits const& limits = {},
                       ScratchAllocator const& scratch = heapScratch(), std::int32_t threads = 1);

}  // namespace cull
