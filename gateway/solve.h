#pragma once

#include <cstdint>

#include "engine/monitor.h"
#include "engine/scratch.h"
#include "engine/workers.h"
#include "solver/rotationSearch.h"

namespace cull {

// How the answer is reached: the search on all correspondences, the
// pruning first and the search on its survivors, or the cheaper of the two
// as the problem shows it (Auto).
enum class Road : std::uint8_t { Auto, Search, Prune };

// "auto", "search", "prune": what every front end calls a road.
char const* roadName(Road road);

struct SolveOptions {
  Road road = Road::Auto;
  // Threads that share the work, as for _cull: 1 the calling thread only,
  // 0 one per core. The result is the same bit for bit for any number.
  std::int32_t threads = 1;
  // For the whole call: the nodes, work and seconds of every search and of
  // the pruning between them add up to at most these (the pruning stops at
  // the time limit too, though its passes count no nodes or work). A time
  // limit makes the answer depend on the machine and its load; without one,
  // every limit gives the same answer everywhere.
  SearchLimits limits;
  ScratchAllocator const* scratch = nullptr;  // unit copies; null: the heap
  Monitor const* monitor = nullptr;           // polled on the calling thread
};

struct SolveResult {
  double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // column-major, the rotation found
  std::int32_t count = 0;         // its inliers among all the correspondences
  std::int32_t upperBound = 0;    // no rotation has more; equals count when certified
  SearchEnd end = SearchEnd::Certified;  // how the call ended: Certified exactly when upperBound == count
  std::int64_t nodes = 0;         // cubes the searches evaluated
  std::int64_t work = 0;          // their residual evaluations
  Road road = Road::Search;       // the road taken: Search or Prune
  std::int32_t survivors = 0;     // correspondences the pruning kept; all of them when it did not run
  std::int32_t pruningBound = 0;  // the pruning's lower bound (0 when it did not run)
  double seconds = 0.0;           // wall time of the call
};

// The rotation with the most inliers, with a certificate, for count
// correspondences given as the host's own 3 x count direction arrays X and Y
// (read only, any length, not necessarily unit; eps in [0, pi]). Columns
// without a direction are inliers of no rotation and take no further part.
//
// The road is decided by the problem alone, never by a clock, so that it is
// the same on every machine and for every number of threads:
//
//  - Search: the exact search on all correspondences.
//  - Prune: the pruning in repeated passes from the lower bound 0, on unit
//    copies, then the exact search on its survivors, from the pruning's
//    bound and rotation.
//  - Auto: the search on all correspondences within a budget of work about
//    what the pruning's passes would cost (c N^2 residual evaluations, more
//    at larger eps, where a pass costs more). Certified within it, that is
//    the answer. Otherwise the pruning runs from the search's best count and
//    rotation, and the search on its survivors from its best.
//
// Why the survivors are enough, on every road: the pruning removes only
// correspondences that are inliers of no rotation reaching its lower bound,
// and that bound is always a count that a rotation in hand reaches (the
// search's best, or one the pruning found). So the optimum reaches it, all
// of its inliers survive, and the optimum over the survivors is the optimum
// over all; a rotation that does not reach the bound is beaten by the one
// in hand, so the search's upper bound on the survivors holds for all. On
// the road Search nothing is removed.
//
// A certificate is never built on a pruning that broke its promise: should
// the search on the survivors count fewer than the pruning's bound, or the
// recount of its rotation among all correspondences differ from its count,
// the search runs again on all of them, from the best rotation found.
//
// ids (count entries, contents ignored) receives the 0-based columns of the
// inliers in ascending order; returns their number, result.count.
// std::bad_alloc, and Cancelled when options.monitor asked to stop, leave it
// with every block released.
std::int32_t cullSolve(std::uint64_t* ids, double const* X, double const* Y, std::int32_t count,
                       double eps, SolveOptions const& options, SolveResult& result);

// The work that the road Auto allows the search on all `count`
// correspondences before it prunes, in residual evaluations.
std::int64_t searchBudget(std::int32_t count, double eps);

// The pruning that cullSolve runs, with cullRep's contract.
using Pruning = std::int32_t (*)(std::uint64_t* ids, double* X, double* Y, std::int32_t count,
                                 double eps, std::int32_t lowerBound, double* R,
                                 std::int32_t& lowerBoundOut, ScratchAllocator const& scratch,
                                 Workers* workers, Watch* watch);

// cullSolve with another pruning in place of cullRep: for tests that break
// the pruning's promise on purpose, to see the check above catch it.
std::int32_t cullSolveWith(Pruning pruning, std::uint64_t* ids, double const* X, double const* Y,
                           std::int32_t count, double eps, SolveOptions const& options,
                           SolveResult& result);

}  // namespace cull
