#include "geometry/feasibleRegrionAngles.h"

#include <cmath>

#include "geometry/angles.h"

namespace cull {

void feasibleRegrionAngles(double tanEps, double cx, double betax, double cosPhi, double eps,
                           double& lo, double& hi) {
  const double t = tanEps;
  const double g = cosPhi;

  // Same azimuth: the pair's polar angles can match exactly.
  if (std::fabs(g - 1.0) < 1e-12) {
    lo = 0.0;
    hi = 0.0;
    return;
  }

  // Opposite azimuths: the band is 2*eps wide, clipped at the poles.
  if (std::fabs(g + 1.0) < 1e-12) {
    const double w = eps + eps;
    lo = w;
    hi = w;
    if (betax - w < 0.0) lo = betax;
    if (betax + w > kPi) hi = kPi - betax;
    return;
  }

  const double S = std::sqrt(1.0 - cx * cx);  // sin(betax)
  const double E = S * g;
  const double P = t * E;
  const double F = t * t + 1.0;

  // Larger root of (1 + t^2) u^2 + 2t (cx - P) u + (cx - P)^2 - 1 = 0; the test
  // picks the arcsine's arc by the sign of t*l + cx - P.
  const double l = (std::sqrt(F - (cx - P) * (cx - P)) + (P - cx) * t) / F;
  if (l > 0.0) {
    double v;
    if (l > E - cx / t) {
      v = betax - std::asin(l);
    } else {
      v = betax - (kPi - std::asin(l));
    }
    lo = v > 0.0 ? v : 0.0;  // a NaN v (root above 1) gives 0
  } else {
    lo = betax;
  }

  // Larger root of (1 + t^2) u^2 - 2t (cx + P) u + (cx + P)^2 - 1 = 0.
  const double Q = P + cx;
  const double m = (std::sqrt(F - Q * Q) + Q * t) / F;
  if (m > 0.0) {
    double v;
    if (cx / t + E > m) {
      v = std::asin(m) - betax;
    } else {
      v = (kPi - std::asin(m)) - betax;
    }
    hi = v > 0.0 ? v : 0.0;
  } else {
    hi = kPi - betax;
  }
}

}  // namespace cull
