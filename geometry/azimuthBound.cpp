#include "geometry/azimuthBound.h"

#include <cmath>

#include "geometry/angles.h"
#include "geometry/arcsineBounds.h"

namespace cull {

double chordSolve(double A, double B) {
  const double alpha1 = A / (kChordSlope1 - B);
  // A NaN or infinite first root fails this test too.
  if (alpha1 >= 0.0 && alpha1 <= kQuarterPi) return alpha1;
  return (kChordIntercept2 - A) / (B - kChordSlope2);
}

double bndAlphaAway(double edgeAngle, double sinBeta, EpsSines const& e) {
  const double h = e.halfChord;
  const double inv = 1.0 / sinBeta;
  const double A = ((2.0 * edgeAngle) * h + e.eps) * inv;
  const double B = (2.0 * h) * inv;
  return chordSolve(A, B);
}

double bndAlpha(double edgeAngle, double sinBeta, EpsSines const& e) {
  const double inv = 1.0 / sinBeta;
  const double h = e.halfChord;
  // Beyond the half-width asin(sin eps / sin beta) of the eps-cap around the
  // point, seen from the pole; formed with the reciprocal because it decides
  // the branch.
  if (exceedsArcsine(edgeAngle, e.sinEps * inv)) {
    const double A = ((2.0 * edgeAngle) * h + e.eps) * inv;
    const double B = (-2.0 * h) * inv;
    return chordSolve(A, B);
  }
  return bndAlphaAway(-edgeAngle, sinBeta, e);
}

}  // namespace cull
