#pragma once

namespace cull {

// Polar-angle slacks of one pair (x', y') seen in a candidate's frame.
//
// lo widens the allowed excess of betay over betax, hi the excess of betax
// over betay. Both are 0 when x' and y' share an azimuth (cosPhi = 1) and 2*eps,
// capped at betax and pi - betax, when the azimuths are opposite. In between
// they come from where the cone of half-angle eps around the tilted poles
// (sin eps, 0, cos eps) and (-sin eps, 0, cos eps) meets the circle of x'.
//
// tanEps = tan(eps), cx = cos(betax) as the caller computed it (not clamped),
// betax = acos(cx), cosPhi as computed (not clamped). A root that rounding
// carries above 1 is taken as 1. Always writes lo and hi;
// for betax in [0, pi] and eps >= 0 without NaN, 0 <= lo <= betax and
// 0 <= hi <= pi - betax. NaN inputs give lo = betax and hi = pi - betax.
void feasibleRegrionAngles(double tanEps, double cx, double betax, double cosPhi, double eps,
                           double& lo, double& hi);

// lo and hi one at a time, for callers that may need only one of them; each
// gives exactly the value feasibleRegrionAngles writes.
double feasibleLowerSlack(double tanEps, double cx, double betax, double cosPhi, double eps);
double feasibleUpperSlack(double tanEps, double cx, double betax, double cosPhi, double eps);

}  // namespace cull
