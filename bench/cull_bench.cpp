// Timings of the pruning engine on seeded problems: N correspondences, 90 %
// outliers, eps = 1 degree, inlier noise up to 0.9 eps, lowerBound 0.
//
//   BM_OnePass      one cull::cull pass on the unit copies that _cull would
//                   make of the same problem. The problem is
//                   copied back into the working arrays before each pass,
//                   with the timer paused.
//   BM_RepeatedCull cull::_cull with repeat set: the unit copies and every
//                   pass until one removes nothing. Only ids is reset between
//                   calls (paused); _cull reads the directions and never
//                   writes them.
//
// Counters per run:
//   survivors  the survivor count the call returns.
//   passes     passes the call made (1 for BM_OnePass).
//   pairs      pair classifications per call: for every candidate that gets a
//              frame, the positions k != i that its pair loop visits before
//              the stop test ends it, summed over the candidates of every
//              pass. Counted once, untimed, by a replay of the passes that
//              classifies each visited pair on its own and applies the same
//              stop test; the replay must end with the same survivors and
//              bound as the engine, or the run is reported as an error.
//   pairs/s    pairs * iterations / time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/classify.h"
#include "engine/cull.h"
#include "engine/limitLabel.h"
#include "engine/rotationCheck.h"
#include "gateway/driver.h"

#define PROBLEMS_WITHOUT_GTEST
#include "problems.h"

namespace {

constexpr double kEps = 3.141592653589793 / 180.0;

// The driver's unit copy: s = (x x + y y) + z z, three divisions by sqrt(s).
std::vector<double> unitCopy(std::vector<double> const& a) {
  std::vector<double> out(a.size());
  for (std::size_t j = 0; 3 * j < a.size(); ++j) {
    const double x = a[3 * j], y = a[3 * j + 1], z = a[3 * j + 2];
    const double norm = std::sqrt((x * x + y * y) + z * z);
    out[3 * j] = x / norm;
    out[3 * j + 1] = y / norm;
    out[3 * j + 2] = z / norm;
  }
  return out;
}

problems::Problem benchProblem(std::int32_t n) {
  problems::Recipe r;
  r.count = n;
  r.inlierFraction = 0.1;
  r.eps = kEps;
  r.maxNoise = 0.9 * kEps;
  return problems::makeProblem(r, 0xC0FFEEu + static_cast<std::uint64_t>(n));
}

// One classification of pair k in candidate i's frame, alone: +1 certain,
// 0 skipped, 2 interval (the frame and the pair decide it, nothing else).
int classifyAlone(double const* X, double const* Y, std::int32_t i, std::int32_t k,
                  cull::PassAngles const& angles) {
  double x2[6], y2[6];
  for (int c = 0; c < 3; ++c) {
    x2[c] = X[3 * i + c];
    y2[c] = Y[3 * i + c];
    x2[3 + c] = X[3 * k + c];
    y2[3 + c] = Y[3 * k + c];
  }
  cull::LimitLabel labels[8];
  double Rx[9], Ry[9];
  std::int32_t certain = 0, intervals = 0, labelCount = 0;
  cull::classifyPairs(x2, y2, 2, 0, angles, std::numeric_limits<std::int32_t>::min(),
                      labels, Rx, Ry, certain, intervals, labelCount);
  return intervals > 0 ? 2 : (certain > 1 ? 1 : 0);
}

// Positions the pair loop of candidate i visits (k != i), by the stop test
// c + intervals + (live - k) < bound made before each position.
std::int64_t visitedPairs(double const* X, double const* Y, std::int32_t live, std::int32_t i,
                          cull::PassAngles const& angles, std::int32_t bound) {
  std::int64_t c = 1, visited = 0;
  for (std::int32_t k = 0; k < live; ++k) {
    if (c + (std::int64_t{live} - k) < bound) break;
    if (k == i) continue;
    ++visited;
    c += classifyAlone(X, Y, i, k, angles) != 0 ? 1 : 0;
  }
  return visited;
}

struct Replay {
  std::int32_t survivors = 0;
  std::int32_t bound = 0;
  std::int64_t pairs = 0;
  int passes = 0;
};

// One pass replayed from its stages, counting the visited pairs.
std::int32_t replayPass(std::uint64_t* ids, double* X, double* Y, std::int32_t count, double eps,
                        std::int32_t& bound, Replay& replay) {
  const cull::PassAngles angles = cull::passAngles(eps);
  const double chordSq = cull::chordSquared(eps);
  const auto slots = static_cast<std::size_t>(count > 0 ? count : 0);
  std::vector<cull::LimitLabel> labels(4 * slots + 4);
  std::vector<bool> pending(slots, true);
  std::vector<double> dist(slots + 1);
  double Rx[9], Ry[9], R[9];
  std::int32_t live = count > 0 ? count : 0;
  auto next = [&](std::int32_t from) {
    while (from < live && !pending[static_cast<std::size_t>(from)]) ++from;
    return from;
  };
  ++replay.passes;
  for (std::int32_t i = next(0); i < live;) {
    std::int32_t certain = 0, intervals = 0, labelCount = 0;
    cull::classifyPairs(X, Y, live, i, angles, bound, labels.data(), Rx, Ry, certain, intervals,
                        labelCount);
    replay.pairs += visitedPairs(X, Y, live, i, angles, bound);
    bool remove = std::int64_t{certain} + intervals < bound;
    if (!remove) {
      double theta = 0;
      const std::int32_t ub = cull::sweepLabels(labels.data(), labelCount, certain, theta);
      cull::checkCandidateRotation(X, Y, live, i, Rx, Ry, theta, chordSq, bound, dist.data(),
                                   pending, R);
      remove = ub < bound;
    }
    if (!remove) {
      i = next(i + 1);
      continue;
    }
    const std::int32_t last = --live;
    if (i == last) break;
    for (int c = 0; c < 3; ++c) {
      X[3 * i + c] = X[3 * last + c];
      Y[3 * i + c] = Y[3 * last + c];
    }
    ids[i] = ids[last];
    pending[static_cast<std::size_t>(i)] = pending[static_cast<std::size_t>(last)];
    i = next(i);
  }
  return live;
}

// The passes of one call replayed on the driver's unit copies.
Replay replay(problems::Problem const& p, bool repeat) {
  std::vector<double> X = unitCopy(p.X), Y = unitCopy(p.Y);
  std::vector<std::uint64_t> ids = p.ids();
  Replay r;
  std::int32_t bound = 0;
  std::int32_t n = replayPass(ids.data(), X.data(), Y.data(), p.count(), kEps, bound, r);
  if (repeat && n < p.count()) {
    for (;;) {
      const std::int32_t m = replayPass(ids.data(), X.data(), Y.data(), n, kEps, bound, r);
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
}

void BM_OnePass(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const problems::Problem p = benchProblem(n);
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
    survivors = cull::cull(ids.data(), X.data(), Y.data(), n, kEps, 0, R, bound);
    benchmark::DoNotOptimize(survivors);
    benchmark::ClobberMemory();
  }
  report(state, replay(p, false), survivors, bound);
}

void BM_RepeatedCull(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const problems::Problem p = benchProblem(n);
  std::vector<std::uint64_t> ids(p.ids());
  double R[9];
  std::int32_t survivors = 0, bound = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ids = p.ids();
    state.ResumeTiming();
    survivors = cull::_cull(ids.data(), p.X.data(), p.Y.data(), n, kEps, 0, true, R, bound);
    benchmark::DoNotOptimize(survivors);
    benchmark::ClobberMemory();
  }
  report(state, replay(p, true), survivors, bound);
}

BENCHMARK(BM_OnePass)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepeatedCull)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
