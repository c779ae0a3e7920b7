#include "gateway/driver.h"

#include <cmath>
#include <cstddef>

#include "engine/cull.h"

namespace cull {

namespace {

// Divides each column by its length, three divisions by the same norm: no
// reciprocal, no scaling and no guard, so a zero column becomes NaN.
void copyUnit(double const* from, double* to, std::size_t columns) {
  for (std::size_t j = 0; j < columns; ++j) {
    const double x = from[3 * j];
    const double y = from[3 * j + 1];
    const double z = from[3 * j + 2];
    const double norm = std::sqrt((x * x + y * y) + z * z);
    to[3 * j] = x / norm;
    to[3 * j + 1] = y / norm;
    to[3 * j + 2] = z / norm;
  }
}

}  // namespace

std::int32_t cullRep(std::uint64_t* ids, double* X, double* Y, std::int32_t count, double eps,
                     std::int32_t lowerBound, double* R, std::int32_t& lowerBoundOut,
                     ScratchAllocator const& scratch) {
  std::int32_t n = cull(ids, X, Y, count, eps, lowerBound, R, lowerBoundOut, scratch);
  std::int32_t lb = lowerBoundOut;
  if (n < count) {
    double passR[9];
    for (;;) {
      const std::int32_t m = cull(ids, X, Y, n, eps, lb, passR, lowerBoundOut, scratch);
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

std::int32_t _cull(std::uint64_t* ids, double const* X, double const* Y, std::int32_t count,
                   double eps, std::int32_t lowerBound, bool repeat, double* R,
                   std::int32_t& lowerBoundOut, ScratchAllocator const& scratch) {
  const std::size_t columns = count > 0 ? static_cast<std::size_t>(count) : 0;
  ScratchArray<double> unitX = takeScratch<double>(scratch, 3 * columns);
  copyUnit(X, unitX.get(), columns);
  ScratchArray<double> unitY = takeScratch<double>(scratch, 3 * columns);
  copyUnit(Y, unitY.get(), columns);
  const std::int32_t n =
      repeat ? cullRep(ids, unitX.get(), unitY.get(), count, eps, lowerBound, R, lowerBoundOut,
                       scratch)
             : cull(ids, unitX.get(), unitY.get(), count, eps, lowerBound, R, lowerBoundOut,
                    scratch);
  unitX.reset();
  unitY.reset();
  return n;
}

}  // namespace cull
