#include "geometry/feasibleRegrionAngles.h"

#include <cmath>

#include "geometry/angles.h"

namespace cull {

namespace {

// Quantities both quadratics share: E = sin(betax) cos(phi), P = t E and
// F = t^2 + 1. Recomputing them gives the same doubles every time.
struct Quadratic {
  double E;
  double P;
  double F;
};

inline Quadratic quadratic(double t, double cx, double g) {
  const double S = std::sqrt(1.0 - cx * cx);  // sin(betax)
  const double E = S * g;
  return {E, t * E, t * t + 1.0};
}

}  // namespace

double feasibleLowerSlack(double tanEps, double cx, double betax, double cosPhi, double eps) {
  const double t = tanEps;
  const double g = cosPhi;
  // Same azimuth: the pair's polar angles can match exactly.
  if (std::fabs(g - 1.0) < 1e-12) return 0.0;
  // Opposite azimuths: the band is 2*eps wide, clipped at the pole.
  if (std::fabs(g + 1.0) < 1e-12) {
    const double w = eps + eps;
    return betax - w < 0.0 ? betax : w;
  }
  const Quadratic q = quadratic(t, cx, g);
  // Larger root of (1 + t^2) u^2 + 2t (cx - P) u + (cx - P)^2 - 1 = 0; the test
  // picks the arcsine's arc by the sign of t*l + cx - P.
  double l = (std::sqrt(q.F - (cx - q.P) * (cx - q.P)) + (q.P - cx) * t) / q.F;
  if (!(l > 0.0)) return betax;
  // l is sin(psi - eps), psi the angle between x' and n-, so at most 1; at
  // the tangency psi - eps = pi/2 rounding can carry it just above, where
  // asin has no value and the slack would drop to 0. Such a root is 1, and
  // asin(1) = pi/2 gives the same double on either arc.
  if (l > 1.0) l = 1.0;
  double v;
  if (l > q.E - cx / t) {
    v = betax - std::asin(l);
  } else {
    v = betax - (kPi - std::asin(l));
  }
  return v > 0.0 ? v : 0.0;
}

double feasibleUpperSlack(double tanEps, double cx, double betax, double cosPhi, double eps) {
  const double t = tanEps;
  const double g = cosPhi;
  if (std::fabs(g - 1.0) < 1e-12) return 0.0;
  if (std::fabs(g + 1.0) < 1e-12) {
    const double w = eps + eps;
    return betax + w > kPi ? kPi - betax : w;
  }
  const Quadratic q = quadratic(t, cx, g);
  // Larger root of (1 + t^2) u^2 - 2t (cx + P) u + (cx + P)^2 - 1 = 0.
  const double Q = q.P + cx;
  double m = (std::sqrt(q.F - Q * Q) + Q * t) / q.F;
  if (!(m > 0.0)) return kPi - betax;
  // m is sin(psi + eps), psi the angle between x' and n+: held at 1 as l is.
  if (m > 1.0) m = 1.0;
  double v;
  if (cx / t + q.E > m) {
    v = std::asin(m) - betax;
  } else {
    v = (kPi - std::asin(m)) - betax;
  }
  return v > 0.0 ? v : 0.0;
}

void feasibleRegrionAngles(double tanEps, double cx, double betax, double cosPhi, double eps,
                           double& lo, double& hi) {
  lo = feasibleLowerSlack(tanEps, cx, betax, cosPhi, eps);
  hi = feasibleUpperSlack(tanEps, cx, betax, cosPhi, eps);
}

}  // namespace cull
