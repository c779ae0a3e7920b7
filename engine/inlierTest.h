#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace cull {

// The one inlier test of every count the project makes: correspondence k is
// an inlier of the rotation R (nine doubles, column-major) when
// inlierResidual(R, x_k, y_k, chordSq) <= chordSq, chordSq =
// chordSquared(eps), for unit directions x_k and y_k.

// Squared chord of the angle eps: |a - b|^2 <= chordSq exactly when unit
// vectors a and b are at most eps apart (eps in [0, pi]).
inline double chordSquared(double eps) {
  const double h = std::sin(eps * 0.5);
  return (4.0 * h) * h;
}

// |R x - y|^2 accumulated one coordinate at a time, each component of R x the
// products added left to right. Stops as soon as a partial sum exceeds
// `limit` and returns it: whatever it returns is above `limit` exactly when
// the full sum is.
inline double inlierResidual(double const* R, double const* x, double const* y, double limit) {
  const double ux = (R[0] * x[0] + R[3] * x[1]) + R[6] * x[2];
  double d = (ux - y[0]) * (ux - y[0]);
  if (d > limit) return d;
  const double uy = (R[1] * x[0] + R[4] * x[1]) + R[7] * x[2];
  d = d + (uy - y[1]) * (uy - y[1]);
  if (d > limit) return d;
  const double uz = (R[2] * x[0] + R[5] * x[1]) + R[8] * x[2];
  return d + (uz - y[2]) * (uz - y[2]);
}

// Number of k in 0 .. count-1 (triples of X and Y) that R makes inliers.
inline std::int32_t countInliers(double const* R, double const* X, double const* Y,
                                 std::int32_t count, double chordSq) {
  std::int32_t inliers = 0;
  for (std::int32_t k = 0; k < count; ++k) {
    const std::ptrdiff_t o = 3 * static_cast<std::ptrdiff_t>(k);
    if (inlierResidual(R, X + o, Y + o, chordSq) <= chordSq) ++inliers;
  }
  return inliers;
}

}  // namespace cull
