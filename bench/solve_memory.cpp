// The peak memory of the whole answer: cullSolve on large problems (bench/
// solveProblems.h, roadProblem, eps = 1 degree), by the roads auto and
// search, under the default memory budget and smaller ones, on 1 and 8
// threads. Prints the time, the status, the nodes and the peak memory the
// call adds (bench/countedHeap.h), against what the headers promise:
//
//   unit copies of X and Y 48 B per correspondence, and then the larger of
//   the pruning's working memory (76.125 B per correspondence) and the
//   search's: its budget, 44 B per correspondence and 2 MiB;
//   and 64 KiB per thread for the pool and the search's blocks.
//
// The caller's ids (8 B per correspondence) are taken before the call and
// are not counted. Usage: solve_memory [N outlier% ...] (default: 100000 95
// 1000000 90). Exits 1 when a call adds more than it promises or gives
// other results on 8 threads; each says how it ended.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "countedHeap.h"
#include "gateway/solve.h"
#include "solveProblems.h"

namespace {

struct Measured {
  cull::SolveResult result;
  std::size_t peakBytes = 0;
};

Measured measure(problems::Problem const& p, cull::Road road, std::int64_t budget,
                 std::int32_t threads) {
  std::vector<std::uint64_t> ids(static_cast<std::size_t>(p.count()));
  cull::SolveOptions options;
  options.road = road;
  options.threads = threads;
  options.limits.maxMemory = budget;
  Measured m;
  const std::size_t before = gLive.load();
  gPeak = before;
  cull::cullSolve(ids.data(), p.X.data(), p.Y.data(), p.count(), p.recipe.eps, options, m.result);
  m.peakBytes = gPeak - before;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::int32_t> args;
  for (int a = 1; a < argc; ++a) args.push_back(static_cast<std::int32_t>(std::strtol(argv[a], nullptr, 10)));
  if (args.size() < 2) args = {100000, 95, 1000000, 90};
  const std::int64_t defaultBudget = cull::SearchLimits{}.maxMemory;
  std::printf("%-9s %-4s %-6s %-6s %10s %7s %9s %-10s %9s %14s %14s %8s\n", "N", "out", "road", "taken", "budget MiB",
              "threads", "seconds", "status", "nodes", "peak added B", "promised B", "B/corr.");
  bool ok = true;
  for (std::size_t c = 0; c + 1 < args.size(); c += 2) {
    const problems::Problem p = solvebench::roadProblem(args[c], args[c + 1], 1, 0);
    const double n = p.count();
    for (cull::Road road : {cull::Road::Auto, cull::Road::Search}) {
      for (std::int64_t budget : {defaultBudget, defaultBudget / 4, defaultBudget / 16}) {
        Measured one;
        for (std::int32_t threads : {1, 8}) {
          const auto start = std::chrono::steady_clock::now();
          const Measured m = measure(p, road, budget, threads);
          const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          if (threads == 1) one = m;
          const double search = static_cast<double>(budget) + 44.0 * n + 2.0 * 1048576.0;
          const double promised = 48.0 * n + std::max(76.125 * n, search) + 65536.0 * threads;
          const bool same = m.result.count == one.result.count && m.result.nodes == one.result.nodes &&
                            std::memcmp(m.result.R, one.result.R, sizeof m.result.R) == 0;
          const bool within = static_cast<double>(m.peakBytes) <= promised;
          std::printf("%-9d %-4d %-6s %-6s %10.0f %7d %9.2f %-10s %9lld %14zu %14.0f %8.1f%s%s\n", p.count(),
                      args[c + 1], cull::roadName(road), cull::roadName(m.result.road),
                      static_cast<double>(budget) / 1048576.0,
                      threads, seconds, cull::searchEndName(m.result.end),
                      static_cast<long long>(m.result.nodes), m.peakBytes, promised,
                      static_cast<double>(m.peakBytes) / n, within ? "" : "  OVER", same ? "" : "  OTHER RESULTS");
          ok = ok && within && same;
        }
      }
    }
  }
  return ok ? 0 : 1;
}
