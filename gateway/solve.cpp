#include "gateway/solve.h"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "engine/rotationCheck.h"
#include "gateway/driver.h"

namespace cull {

std::int32_t cullSolve(std::uint64_t* ids, double const* X, double const* Y, std::int32_t count,
                       double eps, SolveResult& result, SearchLimits const& limits,
                       ScratchAllocator const& scratch, std::int32_t threads) {
  const std::size_t columns = count > 0 ? static_cast<std::size_t>(count) : 0;
  ScratchArray<double> unitX = takeScratch<double>(scratch, 3 * columns);
  ScratchArray<double> unitY = takeScratch<double>(scratch, 3 * columns);
  copyUnit(X, unitX.get(), columns);
  copyUnit(Y, unitY.get(), columns);
  for (std::size_t k = 0; k < columns; ++k) ids[k] = k;

  // From 0, the bound rises with the first rotation that makes an inlier,
  // and R is written exactly when it rises.
  double pruningR[9] = {};
  std::int32_t pruningBound = 0;
  std::unique_ptr<Workers> workers;
  if (threadCount(threads) > 1) workers = std::make_unique<Workers>(threads);
  const std::int32_t survivors = cullRep(ids, unitX.get(), unitY.get(), count, eps, 0, pruningR,
                                         pruningBound, scratch, workers.get());
  workers.reset();

  const SearchResult search = searchRotation(unitX.get(), unitY.get(), survivors, eps,
                                             pruningBound > 0 ? pruningR : nullptr, limits);

  // The passes compacted the copies; the full input again, for its inliers.
  copyUnit(X, unitX.get(), columns);
  copyUnit(Y, unitY.get(), columns);
  const double chordSq = chordSquared(eps);
  std::int32_t inliers = 0;
  for (std::size_t k = 0; k < columns; ++k) {
    if (inlierResidual(search.R, unitX.get() + 3 * k, unitY.get() + 3 * k, chordSq) <= chordSq)
      ids[inliers++] = k;
  }

  std::copy(search.R, search.R + 9, result.R);
  result.count = inliers;
  // Above the search's bound only if the pruning removed an inlier it
  // promised to keep; never report less than what was found.
  result.upperBound = std::max(search.upperBound, inliers);
  result.end = search.end;
  result.nodes = search.nodes;
  result.survivors = survivors;
  result.pruningBound = pruningBound;
  return inliers;
}

}  // namespace cull
