#pragma once

#include <cmath>

#include "geometry/angles.h"

namespace cull {

// The sines of eps that the azimuth bounds read, formed once per eps by the
// same calls that the bounds would make for each pair, so they are the same
// doubles.
struct EpsSines {
  double eps;
  double halfChord;  // sin(eps * 0.5)
  double sinEps;     // sin(eps)
  double capSine;    // sin(halfChord * 2pi + eps)
};

inline EpsSines epsSines(double eps) {
  const double h = std::sin(eps * 0.5);
  return {eps, h, std::sin(eps), std::sin(h * kTwoPi + eps)};
}

}  // namespace cull
