/*
 * Prepares raw direction pairs for the pruning engine and runs it once or until it settles. _cull
 * chooses whether a thread pool is needed and hands over to _cullOn, which copies both arrays at
 * unit length into scratch, compacts away pairs without a direction and passes the rest to cull or
 * cullRep. The ids are compacted in step with the copies, so an id keeps naming its original
 * column.
 */
#include "gateway/driver.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>

#include "engine/cull.h"

namespace cull {

void copyUnit(double const* from, double* to, std::size_t columns) {
  for (std::size_t j = 0; j < columns; ++j) {
    double x = from[3 * j];
    double y = from[3 * j + 1];
    double z = from[3 * j + 2];
    double s = (x * x + y * y) + z * z;
    // A NaN sum fails both comparisons and skips the rescue. For (3e200, 0, 4e200) the squares
    // overflow: dividing by 4e200 gives (0.75, 0, 1), s = 1.5625 and norm 1.25, hence (0.6, 0,
    // 0.8).
    if (s == std::numeric_limits<double>::infinity() || s < 2.2250738585072014e-308) {
      const double m = std::max(std::fabs(x), std::max(std::fabs(y), std::fabs(z)));
      // A zero or infinite m would only turn components into NaN here; the final division does
      // that anyway, and dropUndirected relies on it.
      if (m > 0.0 && m < std::numeric_limits<double>::infinity()) {
        x = x / m;
        y = y / m;
        z = z / m;
        s = (x * x + y * y) + z * z;
      }
    }
    const double norm = std::sqrt(s);
    to[3 * j] = x / norm;
    to[3 * j + 1] = y / norm;
    to[3 * j + 2] = z / norm;
  }
}

std::int32_t dropUndirected(std::uint64_t* ids, double* X, double* Y, std::int32_t count) {
  std::int32_t kept = 0;
  for (std::int32_t k = 0; k < count; ++k) {
    double const* x = X + 3 * static_cast<std::ptrdiff_t>(k);
    double const* y = Y + 3 * static_cast<std::ptrdiff_t>(k);
    bool directed = true;
    for (int c = 0; c < 3; ++c) directed = directed && std::isfinite(x[c]) && std::isfinite(y[c]);
    if (!directed) continue;
    // kept never exceeds k, so a move overwrites only columns already examined. With column 1 of 3
    // dropped, column 2 lands in slot 1 and 2 is returned.
    if (kept != k) {
      std::copy(x, x + 3, X + 3 * static_cast<std::ptrdiff_t>(kept));
      std::copy(y, y + 3, Y + 3 * static_cast<std::ptrdiff_t>(kept));
      ids[kept] = ids[k];
    }
    ++kept;
  }
  return kept;
}

std::int32_t cullRep(std::uint64_t* ids, double* X, double* Y, std::int32_t count, double eps,
                     std::int32_t lowerBound, double* R, std::int32_t& lowerBoundOut,
                     ScratchAllocator const& scratch, Workers* workers, Watch* watch) {
  if (watch != nullptr) watch->progress.pass = 1;
  std::int32_t n =
      cull(ids, X, Y, count, eps, lowerBound, R, lowerBoundOut, scratch, workers, watch);
  std::int32_t lb = lowerBoundOut;
  // If the first pass removed nothing, the survivors are the input again, so no further pass is
  // run. Survivor counts 100, 40, 25, 25 mean three passes.
  if (n < count) {
    double passR[9];
    for (;;) {
      if (watch != nullptr) ++watch->progress.pass;
      const std::int32_t m =
          cull(ids, X, Y, n, eps, lb, passR, lowerBoundOut, scratch, workers, watch);
      // Each later pass writes its rotation to passR, so R changes only together with a strictly
      // higher bound and the two stay a matching pair.
      if (lowerBoundOut > lb) {
        for (int e = 0; e < 9; ++e) R[e] = passR[e];
        lb = lowerBoundOut;
      }
      if (m >= n) break;
      n = m;
    }
  }
  lowerBoundOut = lb;
  return n;
}

std::int32_t _cullOn(Workers* workers, std::uint64_t* ids, double const* X, double const* Y,
                     std::int32_t count, double eps, std::int32_t lowerBound, bool repeat,
                     double* R, std::int32_t& lowerBoundOut, ScratchAllocator const& scratch,
                     Monitor const* monitor) {
  // A negative count becomes zero columns here instead of wrapping to a huge size.
  const std::size_t columns = count > 0 ? static_cast<std::size_t>(count) : 0;
  ScratchArray<double> unitX = takeScratch<double>(scratch, 3 * columns);
  copyUnit(X, unitX.get(), columns);
  ScratchArray<double> unitY = takeScratch<double>(scratch, 3 * columns);
  copyUnit(Y, unitY.get(), columns);
  const std::int32_t directed = dropUndirected(ids, unitX.get(), unitY.get(), count);
  Watch watch(monitor);
  watch.progress.pass = 1;
  const std::int32_t n =
      repeat ? cullRep(ids, unitX.get(), unitY.get(), directed, eps, lowerBound, R,
                       lowerBoundOut, scratch, workers, &watch)
             : cull(ids, unitX.get(), unitY.get(), directed, eps, lowerBound, R, lowerBoundOut,
                    scratch, workers, &watch);
  unitX.reset();
  unitY.reset();
  return n;
}

std::int32_t _cull(std::uint64_t* ids, double const* X, double const* Y, std::int32_t count,
                   double eps, std::int32_t lowerBound, bool repeat, double* R,
                   std::int32_t& lowerBoundOut, ScratchAllocator const& scratch,
                   std::int32_t threads, Monitor const* monitor) {
  // One thread needs no pool: nothing is started and nothing taken.
  std::unique_ptr<Workers> workers;
  if (threadCount(threads) > 1) workers = std::make_unique<Workers>(threads);
  // The pool is local to this frame, so it outlives the whole run and is destroyed on return and
  // on an exception alike.
  return _cullOn(workers.get(), ids, X, Y, count, eps, lowerBound, repeat, R, lowerBoundOut,
                 scratch, monitor);
}

}  // namespace cull
