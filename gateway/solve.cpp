#include "gateway/solve.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>

#include "engine/rotationCheck.h"
#include "gateway/driver.h"

namespace cull {

char const* roadName(Road road) {
  switch (road) {
    case Road::Auto:
      return "auto";
    case Road::Search:
      return "search";
    case Road::Prune:
      return "prune";
  }
  return "auto";
}

std::int32_t cullSolveWith(Pruning pruning, std::uint64_t* ids, double const* X, double const* Y,
                           std::int32_t count, double eps, SolveOptions const& options,
                           SolveResult& result) {
  const auto started = std::chrono::steady_clock::now();
  ScratchAllocator const& scratch = options.scratch != nullptr ? *options.scratch : heapScratch();
  const std::size_t columns = count > 0 ? static_cast<std::size_t>(count) : 0;
  const std::int32_t all = count > 0 ? count : 0;
  ScratchArray<double> unitX = takeScratch<double>(scratch, 3 * columns);
  ScratchArray<double> unitY = takeScratch<double>(scratch, 3 * columns);
  copyUnit(X, unitX.get(), columns);
  copyUnit(Y, unitY.get(), columns);
  for (std::size_t k = 0; k < columns; ++k) ids[k] = k;

  std::unique_ptr<Workers> workers;
  if (threadCount(options.threads) > 1) workers = std::make_unique<Workers>(options.threads);
  Watch watch(options.monitor);

  // From 0, the bound rises with the first rotation that makes an inlier,
  // and R is written exactly when it rises.
  // Only correspondences with a direction can be inliers.
  const std::int32_t directed = dropUndirected(ids, unitX.get(), unitY.get(), all);
  double pruningR[9] = {};
  std::int32_t pruningBound = 0;
  std::int32_t survivors = directed;
  const Road road = options.road == Road::Search ? Road::Search : Road::Prune;
  if (road == Road::Prune) {
    survivors = pruning(ids, unitX.get(), unitY.get(), directed, eps, 0, pruningR, pruningBound,
                        scratch, workers.get(), &watch);
  }

  SearchResult search =
      searchRotation(unitX.get(), unitY.get(), survivors, eps, pruningBound > 0 ? pruningR : nullptr,
                     options.limits, workers.get(), &watch);
  const double chordSq = chordSquared(eps);
  if (road == Road::Prune || directed < all) {
    // The copies were compacted; the full input again, for the inliers.
    copyUnit(X, unitX.get(), columns);
    copyUnit(Y, unitY.get(), columns);
  }
  if (road == Road::Prune) {
    // The survivors hold every inlier of a rotation that reaches the
    // pruning's bound, so the search reaches the bound and its rotation has
    // no inlier outside them. Should either fail, the pruning broke its
    // promise, and nothing it left out is settled: the search on all.
    const std::int32_t recount = countInliers(search.R, unitX.get(), unitY.get(), all, chordSq);
    if (search.count < pruningBound || recount != search.count) {
      const SearchResult onSurvivors = search;
      search = searchRotation(unitX.get(), unitY.get(), all, eps, onSurvivors.R, options.limits,
                              workers.get(), &watch);
      search.nodes += onSurvivors.nodes;
    }
  }
  workers.reset();

  std::int32_t inliers = 0;
  for (std::size_t k = 0; k < columns; ++k) {
    if (inlierResidual(search.R, unitX.get() + 3 * k, unitY.get() + 3 * k, chordSq) <= chordSq)
      ids[inliers++] = k;
  }

  std::copy(search.R, search.R + 9, result.R);
  result.count = inliers;
  result.upperBound = std::max(search.upperBound, inliers);
  result.end = search.end;
  result.nodes = search.nodes;
  result.road = road;
  result.survivors = survivors;
  result.pruningBound = pruningBound;
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return inliers;
}

std::int32_t cullSolve(std::uint64_t* ids, double const* X, double const* Y, std::int32_t count,
                       double eps, SolveOptions const& options, SolveResult& result) {
  return cullSolveWith(cullRep, ids, X, Y, count, eps, options, result);
}

}  // namespace cull
