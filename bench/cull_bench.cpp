// Timings of the pruning engine on seeded problems: N correspondences, 90 %
// or 95 % outliers, eps = 1 degree, inlier noise up to 0.9 eps, lowerBound 0;
// each with 1, 2, 4 and 8 threads.
//
//   BM_OnePass      one cull::cull pass on the unit copies that _cull would
//                   make of the same problem, with a pool of threads started
//                   and joined inside the timed call, as _cull does. The
//                   problem is copied back into the working arrays before
//                   each pass, with the timer paused.
//   BM_RepeatedCull cull::_cull with repeat set: the unit copies, the pool
//                   and every pass until one removes nothing. Only ids is
//                   reset between calls (paused); _cull reads the directions
//                   and never writes them.
//
// Counters per run:
//   survivors  the survivor count the call returns.
//   passes     passes the call made (1 for BM_OnePass).
//   pairs      the ordered pairs the passes decide: for every candidate
//              tried, the live correspondences other than itself at its
//              turn, summed over the candidates of every pass. Counted once,
//              untimed, by a replay of the passes one candidate at a time;
//              the replay must end with the same survivors and bound as the
//              engine, or the run is reported as an error.
//   pairs/s    pairs * iterations / time.
//   swept      the share of candidates whose count reached the bound.
//
// BM_SweepCandidate times bucketSweep alone on the interval ends that
// classifyPairs gathers for one correspondence of a 95 % outlier problem of
// N correspondences, the first planted inlier (inlier 1) or the first other
// one (inlier 0), with lowerBound 0; counter ends: how many.
//
// BM_Clock reports the clock of the core it ran on, for cycles per pair.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/classify.h"
#include "engine/count.h"
#include "engine/cull.h"
#include "engine/limitLabel.h"
#include "engine/rotationCheck.h"
#include "engine/sortLabels.h"
#include "engine/workers.h"
#include "gateway/driver.h"

#define PROBLEMS_WITHOUT_GTEST
#include "problems.h"

namespace {

constexpr double kEps = 3.141592653589793 / 180.0;

// The unit copies that _cull makes of the directions.
std::vector<double> unitCopy(std::vector<double> const& a) {
  std::vector<double> out(a.size());
  cull::copyUnit(a.data(), out.data(), a.size() / 3);
  return out;
}

problems::Problem benchProblem(std::int32_t n, std::int32_t outlierPercent) {
  problems::Recipe r;
  r.count = n;
  r.inlierFraction = (100 - outlierPercent) / 100.0;
  r.eps = kEps;
  r.maxNoise = 0.9 * kEps;
  // The seed of the 90 % problems is the one they always had.
  const std::uint64_t seed = 0xC0FFEEu + static_cast<std::uint64_t>(n) +
                             (outlierPercent == 90 ? 0 : 1000003u * static_cast<std::uint64_t>(outlierPercent));
  return problems::makeProblem(r, seed);
}

struct Replay {
  std::int32_t survivors = 0;
  std::int32_t bound = 0;
  std::int64_t pairs = 0;
  std::int64_t candidates = 0;
  std::int64_t swept = 0;
  int passes = 0;
};

// One pass replayed from its stages, one candidate at a time on one thread.
std::int32_t replayPass(std::uint64_t* ids, double* X, double* Y, std::int32_t count,
                        std::int32_t& bound, Replay& replay) {
  const auto slots = static_cast<std::size_t>(count > 0 ? count : 0);
  std::vector<cull::LimitLabel> labels(4 * slots + 4);
  std::vector<bool> pending(slots, true);
  std::vector<double> dist(slots + 1);
  double R[9];
  // The pass reads planes, as the engine lays its directions out.
  std::vector<double> PX(3 * slots), PY(3 * slots);
  for (std::size_t k = 0; k < slots; ++k)
    for (std::size_t e = 0; e < 3; ++e) {
      PX[e * slots + k] = X[3 * k + e];
      PY[e * slots + k] = Y[3 * k + e];
    }
  cull::Pass pass = cull::makePass(PX.data(), PY.data(), count, kEps, bound, labels.data(), dist.data());
  auto next = [&](std::int32_t from) {
    while (from < pass.count && !pending[static_cast<std::size_t>(from)]) ++from;
    return from;
  };
  ++replay.passes;
  cull::Candidate c;
  for (c.i = next(0); c.i < pass.count;) {
    const std::int32_t i = c.i;
    replay.pairs += pass.count - 1;
    ++replay.candidates;
    cull::CountBatch batch;
    batch.size = 1;
    batch.position[0] = i;
    batch.cosineFirst = false;
    cull::countCandidates(pass, batch);
    bool remove = batch.count[0] < pass.lowerBound;
    if (!remove) {
      ++replay.swept;
      cull::classifyPairs(pass, c);
      double theta = 0;
      const std::int32_t ub = cull::sweepLabels(labels.data(), c.labelCount, c.certain, theta);
      cull::checkCandidateRotation(pass, c, theta, pending, R);
      remove = ub < pass.lowerBound;
    }
    if (!remove) {
      c.i = next(i + 1);
      continue;
    }
    const std::int32_t last = --pass.count;
    if (i == last) break;
    for (std::size_t e = 0; e < 3; ++e) {
      X[3 * i + e] = X[3 * last + e];
      Y[3 * i + e] = Y[3 * last + e];
      PX[e * slots + static_cast<std::size_t>(i)] = PX[e * slots + static_cast<std::size_t>(last)];
      PY[e * slots + static_cast<std::size_t>(i)] = PY[e * slots + static_cast<std::size_t>(last)];
    }
    ids[i] = ids[last];
    pending[static_cast<std::size_t>(i)] = pending[static_cast<std::size_t>(last)];
    c.i = next(i);
  }
  bound = pass.lowerBound;
  return pass.count;
}

// The passes of one call replayed on the driver's unit copies.
Replay replay(problems::Problem const& p, bool repeat) {
  std::vector<double> X = unitCopy(p.X), Y = unitCopy(p.Y);
  std::vector<std::uint64_t> ids = p.ids();
  Replay r;
  std::int32_t bound = 0;
  std::int32_t n = replayPass(ids.data(), X.data(), Y.data(), p.count(), bound, r);
  if (repeat && n < p.count()) {
    for (;;) {
      const std::int32_t m = replayPass(ids.data(), X.data(), Y.data(), n, bound, r);
      if (m >= n) break;
      n = m;
    }
  }
  r.survivors = n;
  r.bound = bound;
  return r;
}

void report(benchmark::State& state, Replay const& r, std::int32_t survivors,
            std::int32_t bound) {
  if (survivors != r.survivors || bound != r.bound) {
    state.SkipWithError("the replay that counts pairs disagrees with the engine");
    return;
  }
  state.counters["survivors"] = survivors;
  state.counters["passes"] = r.passes;
  state.counters["pairs"] = static_cast<double>(r.pairs);
  state.counters["pairs/s"] =
      benchmark::Counter(static_cast<double>(r.pairs), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["swept"] =
      r.candidates > 0 ? static_cast<double>(r.swept) / static_cast<double>(r.candidates) : 0.0;
}

void BM_OnePass(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const auto outliers = static_cast<std::int32_t>(state.range(1));
  const auto threads = static_cast<std::int32_t>(state.range(2));
  const problems::Problem p = benchProblem(n, outliers);
  const std::vector<double> unitX = unitCopy(p.X), unitY = unitCopy(p.Y);
  std::vector<double> X(p.X.size()), Y(p.Y.size());
  std::vector<std::uint64_t> ids(p.ids());
  double R[9];
  std::int32_t survivors = 0, bound = 0;
  for (auto _ : state) {
    state.PauseTiming();
    X = unitX;
    Y = unitY;
    ids = p.ids();
    state.ResumeTiming();
    if (threads == 1) {
      survivors = cull::cull(ids.data(), X.data(), Y.data(), n, kEps, 0, R, bound);
    } else {
      cull::Workers workers(threads);
      survivors = cull::cull(ids.data(), X.data(), Y.data(), n, kEps, 0, R, bound,
                             cull::heapScratch(), &workers);
    }
    benchmark::DoNotOptimize(survivors);
    benchmark::ClobberMemory();
  }
  report(state, replay(p, false), survivors, bound);
}

void BM_RepeatedCull(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const auto outliers = static_cast<std::int32_t>(state.range(1));
  const auto threads = static_cast<std::int32_t>(state.range(2));
  const problems::Problem p = benchProblem(n, outliers);
  std::vector<std::uint64_t> ids(p.ids());
  double R[9];
  std::int32_t survivors = 0, bound = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ids = p.ids();
    state.ResumeTiming();
    survivors = cull::_cull(ids.data(), p.X.data(), p.Y.data(), n, kEps, 0, true, R, bound,
                            cull::heapScratch(), threads);
    benchmark::DoNotOptimize(survivors);
    benchmark::ClobberMemory();
  }
  report(state, replay(p, true), survivors, bound);
}

void BM_SweepCandidate(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const bool inlier = state.range(1) != 0;
  const problems::Problem p = benchProblem(n, 95);
  std::vector<double> X = unitCopy(p.X), Y = unitCopy(p.Y);
  std::vector<cull::LimitLabel> labels(4 * static_cast<std::size_t>(n) + 4);
  std::vector<double> dist(static_cast<std::size_t>(n) + 1);
  const cull::Pass pass = cull::makePass(X.data(), Y.data(), n, kEps, 0, labels.data(), dist.data());
  cull::Candidate c;
  c.i = 0;
  while (c.i + 1 < n && p.planted[static_cast<std::size_t>(c.i)] != inlier) ++c.i;
  cull::classifyPairs(pass, c);
  std::int32_t ub = 0;
  double theta = 0.0;
  for (auto _ : state) {
    const bool done = cull::bucketSweep(labels.data(), c.labelCount, 0, 0, c.certain,
                                        labels.data() + c.labelCount, ub, theta);
    benchmark::DoNotOptimize(done);
    benchmark::DoNotOptimize(ub);
    benchmark::DoNotOptimize(theta);
  }
  state.counters["ends"] = c.labelCount;
  state.counters["ub"] = ub;
}
BENCHMARK(BM_SweepCandidate)
    ->ArgNames({"N", "inlier"})
    ->Args({16000, 1})
    ->Args({100000, 1})
    ->Args({100000, 0})
    ->Unit(benchmark::kMicrosecond);

// The clock the other rows ran at, for cycles per pair: four dependent adds
// a turn take four cycles on every x86-64 core (the loop's own counting runs
// beside them). Reported as the counter cycles, per second; other CPUs
// report nothing.
void BM_Clock(benchmark::State& state) {
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
  constexpr std::int64_t kTurns = 100000000;
  std::uint64_t x = 0;
  for (auto _ : state) {
    for (std::int64_t t = 0; t < kTurns; ++t)
      asm volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0" : "+r"(x));
  }
  benchmark::DoNotOptimize(x);
  state.counters["cycles"] = benchmark::Counter(4.0 * kTurns, benchmark::Counter::kIsIterationInvariantRate);
#else
  for (auto _ : state) {
  }
#endif
}
BENCHMARK(BM_Clock)->Unit(benchmark::kMillisecond)->UseRealTime();

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"N", "outliers", "threads"});
  for (std::int64_t n : {1000, 4000, 16000})
    for (std::int64_t threads : {1, 2, 4, 8}) b->Args({n, 90, threads});
  for (std::int64_t n : {16000, 50000}) {
    for (std::int64_t outliers : {90, 95}) {
      if (n == 16000 && outliers == 90) continue;  // above
      for (std::int64_t threads : {1, 8}) b->Args({n, outliers, threads});
    }
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_OnePass)->Apply(sizes);
BENCHMARK(BM_RepeatedCull)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
