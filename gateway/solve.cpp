#include "gateway/solve.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

#include "engine/rotationCheck.h"
#include "gateway/driver.h"

namespace cull {

namespace {

// The search budget of the road Auto, per pair of correspondences, in the
// search's units of work: a part for every pair, and a part that grows
// with eps. Measured on the benchmark problems (bench/road_bench: the
// pipeline's time, less its search's, per pair, over the search's time per
// unit of work), repeated passes cost at most about 1.5 + 331 eps a pair up
// to 20 degrees, the most at small N, where each candidate's fixed costs
// show; the search alone is given half as much again, since the pruning's
// road pays a second search after its passes.
constexpr double kBudgetPerPair = 2.5;
constexpr double kBudgetPerPairAndRadian = 500.0;

}  // namespace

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

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The caller's monitor, and the call's time limit while the pruning runs
// (the searches keep to theirs themselves, and end with an answer).
struct Deadline {
  Monitor const* caller;
  Clock::time_point started;
  double timeLimit;
  bool passed = false;

  static bool poll(void* context, Progress const& progress) {
    auto& d = *static_cast<Deadline*>(context);
    if (progress.stage == Progress::Stage::Pruning && secondsSince(d.started) > d.timeLimit) {
      d.passed = true;
      return true;
    }
    return d.caller != nullptr && d.caller->poll != nullptr &&
           d.caller->poll(d.caller->context, progress);
  }
};

// body(begin, end) over consecutive ranges of count positions, on the
// threads of `workers` (null: the calling thread): for work whose result
// depends on each range alone.
constexpr std::size_t kRange = 8192;

template <class Body>
void inRanges(Workers* workers, std::size_t count, Body const& body) {
  struct Context {
    Body const* body;
    std::size_t count;
    std::atomic<std::size_t> next{0};
  } context{&body, count};
  auto task = [](void* pointer, std::int32_t) {
    auto& c = *static_cast<Context*>(pointer);
    for (;;) {
      const std::size_t begin = c.next.fetch_add(1, std::memory_order_relaxed) * kRange;
      if (begin >= c.count) return;
      (*c.body)(begin, std::min(c.count, begin + kRange));
    }
  };
  const std::size_t ranges = (count + kRange - 1) / kRange;
  if (workers == nullptr || ranges <= 1) {
    task(&context, 0);
  } else {
    workers->run(task, &context, static_cast<std::int32_t>(std::min<std::size_t>(ranges, static_cast<std::size_t>(workers->size()))));
  }
}

// Unit copies of the host's directions, range by range.
void copyUnitOn(Workers* workers, double const* from, double* to, std::size_t columns) {
  inRanges(workers, columns, [from, to](std::size_t begin, std::size_t end) {
    copyUnit(from + 3 * begin, to + 3 * begin, end - begin);
  });
}

// Writes the columns that R makes inliers to ids, ascending, and returns
// their number: each range lists its own from its first position on, and
// the lists are then moved together in order.
std::int32_t listInliers(Workers* workers, double const* R, double const* X, double const* Y,
                         std::size_t columns, double chordSq, std::uint64_t* ids) {
  std::vector<std::size_t> found((columns + kRange - 1) / kRange);  // inliers of each range
  inRanges(workers, columns, [&](std::size_t begin, std::size_t end) {
    std::size_t n = begin;
    for (std::size_t k = begin; k < end; ++k) {
      if (inlierResidual(R, X + 3 * k, Y + 3 * k, chordSq) <= chordSq) ids[n++] = k;
    }
    found[begin / kRange] = n - begin;
  });
  std::size_t inliers = 0;
  for (std::size_t r = 0; r < found.size(); ++r) {
    std::uint64_t const* from = ids + r * kRange;
    std::copy(from, from + found[r], ids + inliers);
    inliers += found[r];
  }
  return static_cast<std::int32_t>(inliers);
}

// What is left of the call's limits after the search `used`.
SearchLimits remaining(SearchLimits limits, SearchResult const& used, Clock::time_point started) {
  limits.maxNodes -= used.nodes;
  if (limits.maxWork < std::numeric_limits<std::int64_t>::max()) limits.maxWork -= used.work;
  if (limits.timeLimit < std::numeric_limits<double>::infinity())
    limits.timeLimit -= secondsSince(started);
  return limits;
}

}  // namespace

// A pass of the pruning tests nearly every ordered pair, and the pairs that
// its quick reject cannot skip, about those whose polar angles lie within
// 4 eps, take the written path, which costs tens of residuals: the budget
// follows the pass. Its constants are fixed here, so that the road never
// depends on the machine.
std::int64_t searchBudget(std::int32_t count, double eps) {
  const double pairs = static_cast<double>(count) * static_cast<double>(count);
  const double budget = pairs * (kBudgetPerPair + kBudgetPerPairAndRadian * eps);
  return budget < 9e18 ? static_cast<std::int64_t>(budget) : std::numeric_limits<std::int64_t>::max();
}

std::int32_t cullSolveWith(Pruning pruning, std::uint64_t* ids, double const* X, double const* Y,
                           std::int32_t count, double eps, SolveOptions const& options,
                           SolveResult& result) {
  const auto started = Clock::now();
  ScratchAllocator const& scratch = options.scratch != nullptr ? *options.scratch : heapScratch();
  const std::size_t columns = count > 0 ? static_cast<std::size_t>(count) : 0;
  const std::int32_t all = count > 0 ? count : 0;
  ScratchArray<double> unitX = takeScratch<double>(scratch, 3 * columns);
  ScratchArray<double> unitY = takeScratch<double>(scratch, 3 * columns);
  std::unique_ptr<Workers> workers;
  if (threadCount(options.threads) > 1) workers = std::make_unique<Workers>(options.threads);
  copyUnitOn(workers.get(), X, unitX.get(), columns);
  copyUnitOn(workers.get(), Y, unitY.get(), columns);
  for (std::size_t k = 0; k < columns; ++k) ids[k] = k;
  SearchLimits const& limits = options.limits;
  Deadline deadline{options.monitor, started, limits.timeLimit};
  const Monitor watched{&Deadline::poll, &deadline};
  const bool timed = limits.timeLimit < std::numeric_limits<double>::infinity();
  Watch watch(timed ? &watched : options.monitor);

  // Only correspondences with a direction can be inliers.
  const std::int32_t directed = dropUndirected(ids, unitX.get(), unitY.get(), all);
  const double chordSq = chordSquared(eps);

  // The search on all of them first, within the budget on the road Auto.
  SearchResult first;
  bool searched = false;
  Road road = options.road == Road::Prune ? Road::Prune : Road::Search;
  if (options.road != Road::Prune) {
    SearchLimits budgeted = limits;
    if (options.road == Road::Auto)
      budgeted.maxWork = std::min(limits.maxWork, searchBudget(directed, eps));
    first = searchRotation(unitX.get(), unitY.get(), directed, eps, nullptr, budgeted,
                           workers.get(), &watch);
    searched = true;
    // The budget ended it, not the caller's own limit.
    if (first.end == SearchEnd::WorkLimit && first.work <= limits.maxWork) road = Road::Prune;
  }

  SearchResult search = first;
  std::int32_t survivors = directed;
  std::int32_t pruningBound = 0;
  // A count that a rotation in hand reaches: the pruning's lower bound.
  const std::int32_t lowerBound = searched ? first.count : 0;
  if (road == Road::Prune) {
    // From the search's best, or from 0, where the bound rises with the
    // first rotation that makes an inlier; R is written exactly when it
    // rises, and otherwise stays the search's, which reaches the bound.
    double pruningR[9] = {};
    if (searched) std::copy(first.R, first.R + 9, pruningR);
    bool pruned = true;
    try {
      survivors = pruning(ids, unitX.get(), unitY.get(), directed, eps, lowerBound, pruningR,
                          pruningBound, scratch, workers.get(), &watch);
    } catch (Cancelled const&) {
      if (!deadline.passed) throw;
      // Out of time while pruning: the answer is the search's on all, or
      // the identity's count against the trivial bound.
      pruned = false;
      survivors = directed;
      pruningBound = lowerBound;
      if (!searched) {
        search = SearchResult{};
        search.count = countInliers(search.R, unitX.get(), unitY.get(), directed, chordSq);
        search.upperBound = directed;
      }
      search.end = SearchEnd::TimeLimit;
    }
    if (pruned) {
      search = searchRotation(unitX.get(), unitY.get(), survivors, eps,
                              std::max(pruningBound, lowerBound) > 0 ? pruningR : nullptr,
                              searched ? remaining(limits, first, started) : limits,
                              workers.get(), &watch);
      search.nodes += first.nodes;
      search.work += first.work;
      // A bound of the search on all holds whatever the pruning did.
      if (searched) search.upperBound = std::min(search.upperBound, first.upperBound);
    }
  }
  // The copies were compacted; the full input again, for the inliers.
  if (road == Road::Prune || directed < all) {
    copyUnitOn(workers.get(), X, unitX.get(), columns);
    copyUnitOn(workers.get(), Y, unitY.get(), columns);
  }
  if (road == Road::Prune) {
    // The survivors hold every inlier of a rotation that reaches the
    // pruning's bound, so the search reaches the bound and its rotation has
    // no inlier outside them. Should either fail, the pruning broke its
    // promise, and nothing it left out is settled: the search on all.
    const std::int32_t recount = countInliers(search.R, unitX.get(), unitY.get(), all, chordSq);
    if (search.count < std::max(pruningBound, lowerBound) || recount != search.count) {
      const SearchResult onSurvivors = search;
      search = searchRotation(unitX.get(), unitY.get(), all, eps, onSurvivors.R,
                              remaining(limits, onSurvivors, started), workers.get(), &watch);
      search.nodes += onSurvivors.nodes;
      search.work += onSurvivors.work;
    }
  }
  const std::int32_t inliers =
      listInliers(workers.get(), search.R, unitX.get(), unitY.get(), columns, chordSq, ids);
  workers.reset();

  std::copy(search.R, search.R + 9, result.R);
  result.count = inliers;
  result.upperBound = std::max(search.upperBound, inliers);
  result.end = result.upperBound == inliers ? SearchEnd::Certified : search.end;
  result.nodes = search.nodes;
  result.work = search.work;
  result.road = road;
  result.survivors = survivors;
  result.pruningBound = pruningBound;
  result.seconds = secondsSince(started);
  return inliers;
}

std::int32_t cullSolve(std::uint64_t* ids, double const* X, double const* Y, std::int32_t count,
                       double eps, SolveOptions const& options, SolveResult& result) {
  return cullSolveWith(cullRep, ids, X, Y, count, eps, options, result);
}

}  // namespace cull
