#include "engine/rotationCheck.h"

#include <cmath>
#include <cstddef>

namespace cull {

namespace {

inline double rowDot(double const* R, int r, double const* v) {
  return (R[3 * r] * v[0] + R[3 * r + 1] * v[1]) + R[3 * r + 2] * v[2];
}

}  // namespace

double chordSquared(double eps) {
  const double h = std::sin(eps * 0.5);
  return (4.0 * h) * h;
}

std::int32_t checkCandidateRotation(double const* X, double const* Y, std::int32_t count,
                                    std::int32_t i, double const* Rx, double const* Ry,
                                    double theta, double chordSq, std::int32_t& lowerBound,
                                    double* dist, std::vector<bool>& pending, double* R) {
  const double cosTheta = std::cos(theta);
  const double sinTheta = std::sin(theta);

  std::int32_t m = 0;
  for (std::int32_t k = 0; k < count; ++k) {
    // Even if every position not yet visited were an inlier, could the count
    // still exceed the bound?
    if (!(m + (count - k) > lowerBound)) break;
    double const* x = X + 3 * static_cast<std::ptrdiff_t>(k);
    double const* y = Y + 3 * static_cast<std::ptrdiff_t>(k);
    const double px = rowDot(Rx, 0, x);
    const double py = rowDot(Rx, 1, x);
    // u = Rz(theta) Rx x_k against v = Ry y_k, one coordinate at a time so
    // that an outlier is given up as early as possible.
    const double ux = cosTheta * px - sinTheta * py;
    const double vx = rowDot(Ry, 0, y);
    double d = (ux - vx) * (ux - vx);
    dist[k] = d;
    if (d > chordSq) continue;
    const double uy = sinTheta * px + cosTheta * py;
    const double vy = rowDot(Ry, 1, y);
    d = d + (uy - vy) * (uy - vy);
    dist[k] = d;
    if (d > chordSq) continue;
    const double uz = rowDot(Rx, 2, x);
    const double vz = rowDot(Ry, 2, y);
    d = d + (uz - vz) * (uz - vz);
    dist[k] = d;
    if (d <= chordSq) ++m;
  }

  if (m > lowerBound) {
    // The check visited every live position, so every dist entry is fresh.
    for (std::int32_t k = i + 1; k < count; ++k) pending[static_cast<std::size_t>(k)] = dist[k] > chordSq;
    for (int j = 0; j < 3; ++j) {
      const double m0 = cosTheta * Rx[j] - sinTheta * Rx[3 + j];
      const double m1 = sinTheta * Rx[j] + cosTheta * Rx[3 + j];
      const double m2 = Rx[6 + j];
      for (int r = 0; r < 3; ++r) {
        R[r + 3 * j] = (Ry[r] * m0 + Ry[3 + r] * m1) + Ry[6 + r] * m2;
      }
    }
    lowerBound = m;
  }
  return m;
}

}  // namespace cull
