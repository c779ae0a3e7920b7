#include "geometry/azimuthBound.h"

#include <cmath>

#include "geometry/angles.h"

namespace cull {

double chordSolve(double A, double B) {
  const double alpha1 = A / (kChordSlope1 - B);
  // A NaN or infinite first root fails this test too.
  if (alpha1 >= 0.0 && alpha1 <= kQuarterPi) return alpha1;
  return (kChordIntercept2 - A) / (B - kChordSlope2);
}

double bndAlphaAway(double edgeAngle, double beta, double eps) {
  const double h = std::sin(eps * 0.5);
  const double inv = 1.0 / std::sin(beta);
  const double A = ((2.0 * edgeAngle) * h + eps) * inv;
  const double B = (2.0 * h) * inv;
  return chordSolve(A, B);
}

double bndAlpha(double edgeAngle, double beta, double eps) {
  const double inv = 1.0 / std::sin(beta);
  // Half-width of the eps-cap around the point, seen from the pole; it is
  // formed with the reciprocal because it decides the branch.
  const double deltaPrime = std::asin(std::sin(eps) * inv);
  const double h = std::sin(eps * 0.5);
  if (edgeAngle > deltaPrime) {
    const double A = ((2.0 * edgeAngle) * h + eps) * inv;
    const double B = (-2.0 * h) * inv;
    return chordSolve(A, B);
  }
  return bndAlphaAway(-edgeAngle, beta, eps);
}

}  // namespace cull
