#pragma once

// Extensions of an edge of a rotation-angle interval about the pole that
// cover the candidate's own uncertainty of eps. Each solves, for alpha,
//
//   sin(beta) * c(alpha) = eps + 2 sin(eps/2) * r(alpha),
//
// where c is the chord bound of sine (the polygon through (0, 0),
// (pi/4, sqrt(2)/2) and (pi/2, 1), so c <= sin on [0, pi/2]) and r(alpha) is
// the distance of the extended edge from rotation angle 0.

#include "geometry/epsSines.h"

namespace cull {

// Slopes and intercept of the chord bound. These are the doubles that
// (sqrt(2)*2)/pi, (4 - sqrt(2)*2)/pi and sqrt(2) - 1 give at run time, which
// are not the doubles nearest the exact reals: do not rewrite them.
constexpr double kChordSlope1 = 0.9003163161571062;
constexpr double kChordSlope2 = 0.37292322857805654;
constexpr double kChordIntercept2 = 0.41421356237309515;

// Root of c(alpha) = A + B*alpha: the first segment's root when it lies in
// [0, pi/4], otherwise the second segment's, untested (it may be negative,
// beyond pi/2, infinite or NaN). Exact whenever A > 0 and A + B*pi/2 < 1.
double chordSolve(double A, double B);

// Extension away from angle 0: r(alpha) = edgeAngle + alpha. sinBeta is
// sin(beta), as std::sin gives it.
double bndAlphaAway(double edgeAngle, double sinBeta, EpsSines const& e);

// Extension towards angle 0: r(alpha) = edgeAngle - alpha, or, when the edge
// lies within delta' = asin(sin eps / sin beta) of angle 0 (or delta' is NaN),
// as if the extension had crossed it: r(alpha) = alpha - edgeAngle.
double bndAlpha(double edgeAngle, double sinBeta, EpsSines const& e);

}  // namespace cull
