// Timings of the whole answer by each road, on seeded problems with inlier
// noise up to 0.9 eps, three seeds per cell (bench/solveProblems.h,
// roadProblem). Each iteration takes the next seed, so times and counters
// are means over the three.
//
//   BM_Road           cull::cullSolve on the grid N in {1000, 5000, 20000}
//                     x outliers in {90 %, 99 %} x eps in {1, 5, 10}
//                     degrees, and N = 5000, 99 %, 20 degrees; by each road
//                     (road: 0 auto, 1 search alone, 2 pipeline) on one
//                     thread, and auto on 8.
//   BM_SearchThreads  the search's thread scaling: N = 100000 at 95 % and
//                     N = 1000000 at 90 % outliers, eps = 1 degree, by the
//                     roads search and auto, on 1, 2, 4 and 8 threads.
//
// Counters per run:
//   certified  share of the calls that proved their optimum.
//   count<s>   the inlier count of seed s: the same on every road and
//              thread count when every call is certified.
//   nodes      cubes searched; work: their residual evaluations (the unit
//              of the road's budget); survivors: what the pruning kept (N
//              when it did not run); pruned: share of the calls whose road
//              pruned.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gateway/solve.h"
#include "solveProblems.h"

namespace {

constexpr int kRoadSeeds = 3;

struct Cell {
  std::vector<problems::Problem> problems;
  double eps = 0.0;
};

Cell cellOf(std::int32_t n, std::int32_t outlierPercent, std::int32_t epsDegrees) {
  Cell cell;
  cell.eps = epsDegrees * solvebench::kEps;
  for (int seed = 0; seed < kRoadSeeds; ++seed)
    cell.problems.push_back(solvebench::roadProblem(n, outlierPercent, epsDegrees, seed));
  return cell;
}

void solveCell(benchmark::State& state, Cell const& cell, cull::Road road, std::int32_t threads) {
  std::vector<std::uint64_t> ids;
  std::vector<double> counts(cell.problems.size(), 0.0);
  double certified = 0.0, nodes = 0.0, work = 0.0, survivors = 0.0, pruned = 0.0;
  std::size_t next = 0;
  for (auto _ : state) {
    const std::size_t seed = next++ % cell.problems.size();
    problems::Problem const& p = cell.problems[seed];
    ids.assign(static_cast<std::size_t>(p.count()), 0);
    cull::SolveOptions options;
    options.road = road;
    options.threads = threads;
    cull::SolveResult result;
    cull::cullSolve(ids.data(), p.X.data(), p.Y.data(), p.count(), cell.eps, options, result);
    benchmark::DoNotOptimize(result.count);
    certified += result.end == cull::SearchEnd::Certified ? 1.0 : 0.0;
    nodes += static_cast<double>(result.nodes);
    work += static_cast<double>(result.work);
    survivors += result.survivors;
    pruned += result.road == cull::Road::Prune ? 1.0 : 0.0;
    counts[seed] = result.count;
  }
  const auto average = benchmark::Counter::kAvgIterations;
  state.counters["certified"] = benchmark::Counter(certified, average);
  state.counters["nodes"] = benchmark::Counter(nodes, average);
  state.counters["work"] = benchmark::Counter(work, average);
  state.counters["survivors"] = benchmark::Counter(survivors, average);
  state.counters["pruned"] = benchmark::Counter(pruned, average);
  for (std::size_t s = 0; s < counts.size(); ++s) state.counters["count" + std::to_string(s)] = counts[s];
}

cull::Road roadOf(std::int64_t arg) {
  return arg == 1 ? cull::Road::Search : arg == 2 ? cull::Road::Prune : cull::Road::Auto;
}

void BM_Road(benchmark::State& state) {
  const Cell cell = cellOf(static_cast<std::int32_t>(state.range(0)),
                           static_cast<std::int32_t>(state.range(1)),
                           static_cast<std::int32_t>(state.range(2)));
  solveCell(state, cell, roadOf(state.range(3)), static_cast<std::int32_t>(state.range(4)));
}

void roadGrid(benchmark::internal::Benchmark* b) {
  std::vector<std::vector<std::int64_t>> cells;
  for (int n : {1000, 5000, 20000})
    for (int outliers : {90, 99})
      for (int eps : {1, 5, 10}) cells.push_back({n, outliers, eps});
  cells.push_back({5000, 99, 20});
  for (auto const& c : cells) {
    for (int road : {0, 1, 2}) b->Args({c[0], c[1], c[2], road, 1});
    b->Args({c[0], c[1], c[2], 0, 8});
  }
  b->ArgNames({"N", "outliers%", "epsDeg", "road", "threads"})->Unit(benchmark::kMillisecond);
}

void BM_SearchThreads(benchmark::State& state) {
  const Cell cell = cellOf(static_cast<std::int32_t>(state.range(0)),
                           static_cast<std::int32_t>(state.range(1)), 1);
  solveCell(state, cell, roadOf(state.range(2)), static_cast<std::int32_t>(state.range(3)));
}

void largeProblems(benchmark::internal::Benchmark* b) {
  for (auto const& c : std::vector<std::vector<std::int64_t>>{{100000, 95}, {1000000, 90}})
    for (int road : {1, 0})
      for (int threads : {1, 2, 4, 8}) b->Args({c[0], c[1], road, threads});
  b->ArgNames({"N", "outliers%", "road", "threads"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Road)->Apply(roadGrid)->Iterations(kRoadSeeds);
BENCHMARK(BM_SearchThreads)->Apply(largeProblems)->Iterations(kRoadSeeds);

}  // namespace

BENCHMARK_MAIN();
