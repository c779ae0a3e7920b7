// A large call: N = 20000 correspondences, 95 % of them outliers, through
// the plug-in file as a host calls it, in one pass and in repeated passes.
// Prints the time and the peak memory the call adds, per correspondence,
// against the budget of the design:
//
//   ids 8 B + unit copies of X and Y 48 B + interval ends 64 B
//   + distances 8 B + counts made ahead 4 B + one pending bit
//   =  132.125 B per correspondence.
//
// How it measures: bench/countedHeap.h counts every block of the heap (the
// stand-in host's and the plug-in's too) and its high-water mark; the peak
// the call adds is that mark during the call less the count before it. The
// process's VmHWM, reset before each call, is printed beside it as a coarse
// cross-check.
//
// Usage: large_call [N] [outlier fraction] [threads ...]. Each thread count
// (default 1) is set as CULL_NUM_THREADS for its calls; more threads add the
// pool (a few hundred bytes a thread, and 92 B per 256 correspondences for
// the shares' counts) and up to 4 MiB for candidates swept side by side,
// besides the thread stacks, which are mapped, not allocated, and show only
// in VmHWM. Exits 1 when a call fails, leaves anything behind, gives other
// results on more threads, or adds more than the budget plus 1 B per
// correspondence for the fixed costs (R, the outputs, the host's books, and
// the pool), and those 4 MiB on more threads.

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "countedHeap.h"
#include "standin.h"

// ------------------------------------------------------------- the problem

namespace {

using Vec3 = std::array<double, 3>;

Vec3 unit(Vec3 v) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / n, v[1] / n, v[2] / n};
}

struct Problem {
  std::vector<double> X, Y;
  double eps = 0.0;
};

// Inliers of a random rotation with noise inside eps, the rest random.
Problem makeProblem(std::size_t n, double outliers, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  std::normal_distribution<double> normal;
  auto randomUnit = [&]() { return unit({normal(g), normal(g), normal(g)}); };
  // The rotation from a random unit quaternion.
  const double qw = normal(g), qx = normal(g), qy = normal(g), qz = normal(g);
  const double qn = std::sqrt(qw * qw + qx * qx + qy * qy + qz * qz);
  const double w = qw / qn, x = qx / qn, y = qy / qn, z = qz / qn;
  const double Q[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                       2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                       2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
  Problem p;
  p.eps = 0.02;
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  for (std::size_t k = 0; k < n; ++k) {
    const Vec3 a = randomUnit();
    Vec3 b = randomUnit();
    if (u01(g) >= outliers) {
      const Vec3 qa{Q[0] * a[0] + Q[1] * a[1] + Q[2] * a[2], Q[3] * a[0] + Q[4] * a[1] + Q[5] * a[2],
                    Q[6] * a[0] + Q[7] * a[1] + Q[8] * a[2]};
      // qa moved towards b by less than eps: an inlier.
      const double t = 0.9 * p.eps * u01(g);
      b = unit({qa[0] + t * b[0], qa[1] + t * b[1], qa[2] + t * b[2]});
    }
    p.X.insert(p.X.end(), a.begin(), a.end());
    p.Y.insert(p.Y.end(), b.begin(), b.end());
  }
  return p;
}

struct Measured {
  double seconds = 0.0;
  std::size_t survivors = 0;
  double bound = 0.0;
  std::vector<std::uint32_t> kept;
  std::array<double, 9> R{};
  std::size_t peakBytes = 0;
  long hwmDeltaKB = -1;
  bool clean = false;
};

Measured measure(standin::Plugin const& plugin, Problem const& p, double repeat) {
  const std::size_t n = p.X.size() / 3;
  const std::size_t arrays = standinLiveArrays(), blocks = standinLiveBlocks();
  mxArray* in[5] = {standinCreateArray(mxDOUBLE_CLASS, 3, n, mxREAL), standinCreateArray(mxDOUBLE_CLASS, 3, n, mxREAL),
                    mxCreateDoubleScalar(p.eps), mxCreateDoubleScalar(0.0), mxCreateDoubleScalar(repeat)};
  std::memcpy(mxGetPr(in[0]), p.X.data(), p.X.size() * sizeof(double));
  std::memcpy(mxGetPr(in[1]), p.Y.data(), p.Y.size() * sizeof(double));
  const mxArray* prhs[5] = {in[0], in[1], in[2], in[3], in[4]};
  mxArray* plhs[3] = {nullptr, nullptr, nullptr};

  Measured m;
  const bool hwm = resetHWM();
  const long hwmBefore = vmHWMkB();
  const std::size_t before = gLive.load();
  gPeak = before;
  const auto start = std::chrono::steady_clock::now();
  const standin::CallReport report = standin::callPlugin(plugin, 3, plhs, 5, prhs);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peakBytes = gPeak - before;
  if (hwm) m.hwmDeltaKB = vmHWMkB() - hwmBefore;

  m.clean = report.status == standin::CallStatus::Returned && report.leakedBlocks == 0 && report.leakedArrays == 0;
  if (report.status == standin::CallStatus::Returned) {
    m.survivors = mxGetM(plhs[0]);
    m.bound = *mxGetPr(plhs[2]);
    auto const* kept = static_cast<std::uint32_t const*>(mxGetData(plhs[0]));
    m.kept.assign(kept, kept + m.survivors);
    std::memcpy(m.R.data(), mxGetPr(plhs[1]), sizeof(double) * 9);
  } else {
    std::fprintf(stderr, "the call failed: %s\n", report.message.c_str());
  }
  for (mxArray* a : plhs) mxDestroyArray(a);
  for (mxArray* a : in) mxDestroyArray(a);
  m.clean = m.clean && standinLiveArrays() == arrays && standinLiveBlocks() == blocks;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  const double outliers = argc > 2 ? std::strtod(argv[2], nullptr) : 0.95;
  std::vector<std::string> threadCounts;
  for (int a = 3; a < argc; ++a) threadCounts.emplace_back(argv[a]);
  if (threadCounts.empty()) threadCounts.emplace_back("1");
  const double budget = 8.0 + 48.0 + 64.0 + 8.0 + 4.0 + 1.0 / 8.0;

  const standin::Plugin plugin = standin::loadPlugin(CULL_PLUGIN_PATH);
  if (plugin.status != standin::LoadStatus::Loaded) {
    std::fprintf(stderr, "%s\n", plugin.error.c_str());
    return 1;
  }
  const Problem p = makeProblem(n, outliers, 20240607);
  std::printf("cull, one call of N = %zu, %.0f %% outliers, eps = %g rad, through %s\n", n, 100.0 * outliers,
              p.eps, CULL_PLUGIN_PATH);
  std::printf("budget: %.3f B per correspondence (ids 8, unit copies 48, interval ends 64, distances 8, counts 4, 1 bit)\n\n",
              budget);
  std::printf("%-16s %7s %9s %10s %8s %14s %12s %14s\n", "", "threads", "seconds", "survivors", "bound",
              "peak added B", "B per corr.", "VmHWM added kB");
  bool ok = true;
  for (double repeat : {0.0, 1.0}) {
    Measured first;
    for (std::size_t t = 0; t < threadCounts.size(); ++t) {
      setenv("CULL_NUM_THREADS", threadCounts[t].c_str(), 1);
      const Measured m = measure(plugin, p, repeat);
      unsetenv("CULL_NUM_THREADS");
      const double perCorrespondence = static_cast<double>(m.peakBytes) / static_cast<double>(n);
      // More threads may also sweep a few candidates side by side, in up to
      // 4 MiB of blocks of their own.
      const double sideBySide = threadCounts[t] != "1" ? 4.0 * 1024 * 1024 / static_cast<double>(n) : 0.0;
      const bool within = perCorrespondence <= budget + 1.0 + sideBySide;
      if (t == 0) first = m;
      const bool same = m.kept == first.kept && m.bound == first.bound &&
                        std::memcmp(m.R.data(), first.R.data(), sizeof(double) * 9) == 0;
      std::printf("%-16s %7s %9.2f %10zu %8.0f %14zu %12.2f %14ld%s%s%s\n",
                  repeat != 0.0 ? "repeated passes" : "one pass", threadCounts[t].c_str(), m.seconds,
                  m.survivors, m.bound, m.peakBytes, perCorrespondence, m.hwmDeltaKB,
                  within ? "" : "  OVER BUDGET", m.clean ? "" : "  NOT CLEAN",
                  same ? "" : "  OTHER RESULTS");
      ok = ok && within && m.clean && same;
    }
  }
  return ok ? 0 : 1;
}
