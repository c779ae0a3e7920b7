// Timings of the whole answer on seeded problems (bench/solveProblems.h):
// N = 1000 and 5000, 90 % and 99 % outliers, eps = 1 degree. Each iteration
// takes the next of six problems, so times and counters are averages over
// them.
//
//   BM_Pipeline     cull::cullSolve on the road prune: repeated pruning
//                   passes, the exact search on the survivors, the inliers
//                   among all.
//     prune_share   the pruning's time alone (cull::_cull with repeat on the
//                   same problem, timed apart with the benchmark paused)
//                   over the pipeline's time.
//     certified     share of the problems whose optimum was proved.
//     survivors     correspondences the pruning kept; nodes: cubes searched.
//   BM_SearchAlone  cull::searchRotation on all N unit directions, with no
//                   start and a limit of 4e6 cubes so that it ends.
//     certified, nodes as above.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "gateway/driver.h"
#include "gateway/solve.h"
#include "solveProblems.h"
#include "solver/rotationSearch.h"

namespace {

using solvebench::kEps;
using solvebench::kSeeds;

std::vector<problems::Problem> benchProblems(benchmark::State const& state) {
  std::vector<problems::Problem> all;
  for (int seed = 0; seed < kSeeds; ++seed)
    all.push_back(solvebench::benchProblem(static_cast<std::int32_t>(state.range(0)),
                                           static_cast<std::int32_t>(state.range(1)), seed));
  return all;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Pipeline(benchmark::State& state) {
  const std::vector<problems::Problem> all = benchProblems(state);
  std::vector<std::uint64_t> ids;
  double pipelineSeconds = 0.0, pruneSeconds = 0.0, certified = 0.0, survivors = 0.0, nodes = 0.0;
  std::size_t next = 0;
  for (auto _ : state) {
    problems::Problem const& p = all[next++ % all.size()];
    ids.assign(static_cast<std::size_t>(p.count()), 0);
    const auto start = std::chrono::steady_clock::now();
    cull::SolveResult result;
    cull::SolveOptions options;
    options.road = cull::Road::Prune;
    cull::cullSolve(ids.data(), p.X.data(), p.Y.data(), p.count(), kEps, options, result);
    pipelineSeconds += secondsSince(start);
    benchmark::DoNotOptimize(result.count);

    state.PauseTiming();
    certified += result.upperBound == result.count ? 1.0 : 0.0;
    survivors += result.survivors;
    nodes += static_cast<double>(result.nodes);
    double R[9];
    std::int32_t bound = 0;
    const auto pruneStart = std::chrono::steady_clock::now();
    cull::_cull(ids.data(), p.X.data(), p.Y.data(), p.count(), kEps, 0, true, R, bound);
    pruneSeconds += secondsSince(pruneStart);
    state.ResumeTiming();
  }
  const auto average = benchmark::Counter::kAvgIterations;
  state.counters["prune_share"] = pruneSeconds / pipelineSeconds;
  state.counters["certified"] = benchmark::Counter(certified, average);
  state.counters["survivors"] = benchmark::Counter(survivors, average);
  state.counters["nodes"] = benchmark::Counter(nodes, average);
}

void BM_SearchAlone(benchmark::State& state) {
  const std::vector<problems::Problem> all = benchProblems(state);
  std::vector<std::vector<double>> unitX, unitY;
  for (problems::Problem const& p : all) {
    unitX.emplace_back(p.X.size());
    unitY.emplace_back(p.Y.size());
    cull::copyUnit(p.X.data(), unitX.back().data(), static_cast<std::size_t>(p.count()));
    cull::copyUnit(p.Y.data(), unitY.back().data(), static_cast<std::size_t>(p.count()));
  }
  cull::SearchLimits limits;
  limits.maxNodes = 4000000;
  double certified = 0.0, nodes = 0.0;
  std::size_t next = 0;
  for (auto _ : state) {
    const std::size_t k = next++ % all.size();
    const cull::SearchResult result = cull::searchRotation(
        unitX[k].data(), unitY[k].data(), all[k].count(), kEps, nullptr, limits);
    benchmark::DoNotOptimize(result.count);
    certified += result.end == cull::SearchEnd::Certified ? 1.0 : 0.0;
    nodes += static_cast<double>(result.nodes);
  }
  const auto average = benchmark::Counter::kAvgIterations;
  state.counters["certified"] = benchmark::Counter(certified, average);
  state.counters["nodes"] = benchmark::Counter(nodes, average);
}

// One call for each of the six problems.
void problemsToRun(benchmark::internal::Benchmark* b) {
  for (int n : {1000, 5000})
    for (int outliers : {90, 99}) b->Args({n, outliers});
  b->ArgNames({"N", "outliers%"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Pipeline)->Apply(problemsToRun)->Iterations(6);
BENCHMARK(BM_SearchAlone)->Apply(problemsToRun)->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
