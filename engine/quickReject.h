#pragma once

#include <cmath>

namespace cull {

// The quick reject: a polar-angle gap that the written rejection certainly
// skips, decided from cx and cy without an arc cosine.
//
// Why a gap beyond 4 eps (plus rounding) is always skipped, for 0 <= eps <= 0.5
// (+0 included; -0 is left out, since cx / tan(-0) flips the slacks' branch
// tests). Write t = tan eps, S = sin betax, g = cos phi in [-1, 1].
//
// Upper slack. Its root is m = (sqrt(F - Q^2) + Q t) / F, F = 1 + t^2,
// Q = t S g + cx. With Q cos eps = cos psi, psi in [0, pi], this is
// m = sin(psi + eps), where psi is the angle between x' and a point at polar
// angle eps, so |betax - eps| <= psi <= betax + eps. The branch test
// cx / t + E > m reads cos(eps) cos(psi + eps) / sin(eps) > 0, so the arc of
// asin it picks gives hi = max(0, psi + eps - betax) <= 2 eps. The cap
// hi = pi - betax needs m <= 0, that is psi >= pi - eps, so betax >= pi - 2 eps
// and the cap is at most 2 eps as well. Lower slack, likewise:
// l = sin(psi' - eps) with psi' >= betax - eps, lo = max(0, betax - psi' + eps)
// <= 2 eps, and its cap lo = betax needs psi' <= eps, so betax <= 2 eps.
// Same azimuths give 0, opposite ones at most 2 eps, by their own branches;
// eps = +0 gives cx / t = +-inf and lo = hi = 0 up to rounding.
//
// Rounding. The discriminant carries an error below 1e-15, which its square
// root turns into up to 3.2e-8 where it vanishes (psi within 3.5e-8 of 0 or
// pi); asin next to 1 turns an error of 1e-15 into up to 4.5e-8, and a branch
// test decided the wrong way by rounding (only that close to psi + eps = pi/2)
// costs twice that. So a computed slack exceeds 2 eps by less than 2e-7, with
// one exception: a discriminant rounded below zero makes the root NaN and
// the slack its cap. For hi that needs psi near 0, then betax < eps + 4e-8
// and betax - betay is no gap the quick test takes, or psi near pi, where the
// cap pi - betax is below eps + 4e-8. For lo, psi' near 0 gives
// lo = betax < eps + 4e-8, and psi' near pi needs betax > pi - eps - 4e-8,
// where betay - betax is too small to be taken.
//
// So the written test, gap > (slack + eps) + eps, skips every gap above
// 4 eps + 3e-7. The quick test asks for reach = 4 eps + 1e-6: betax > betay +
// reach exactly when betay + reach < pi (cy > -cos reach; past pi the cosine
// turns back) and cx < cos(betay + reach) = cy cos reach - sin(betay) sin reach,
// with sin(betay) = sqrt(1 - cy^2); betay > betax + reach the same way with
// x and y exchanged. These are evaluated to a few units in the last place of
// their terms; with cx and cy at least 1e-12 inside +-1 that moves the
// compared angle by less than 1e-9, far inside the 7e-7 left.
//
// It applies only where the written path would reach the polar-angle test
// at all: x' and y' off the pole tests (none of the four holds, which also
// refuses a NaN cx or cy), and a positive, finite product of the azimuth
// squares, so that cos(phi) is a number: a zero or non-finite azimuth part
// makes it NaN, and NaN slacks are their caps, betax and pi - betax, with
// which the written test keeps gaps far beyond the reach. Every comparison
// is false for a NaN, so a NaN is never taken.
//
// cosReach and sinReach are cos and sin of reach; azimuthSquares is
// (yx^2 + yy^2) * (xx^2 + xy^2) as the written path forms it. True when the
// written classification would certainly skip the pair. Only + - * / and
// sqrt, and no branch, so that vector lanes give the same answers.
inline bool quickSkip(double cx, double cy, double azimuthSquares, double cosReach,
                     double sinReach) {
  const bool offPoles = (1.0 - cx >= 1e-12) & (cx + 1.0 >= 1e-12) & (1.0 - cy >= 1e-12) &
                        (cy + 1.0 >= 1e-12);
  const bool azimuth = (azimuthSquares > 0.0) & (azimuthSquares <= 1.7976931348623157e308);
  const double sinBetax = std::sqrt(1.0 - cx * cx);
  const double sinBetay = std::sqrt(1.0 - cy * cy);
  const bool xBeyond = (cy > -cosReach) & (cx < cy * cosReach - sinBetay * sinReach);
  const bool yBeyond = (cx > -cosReach) & (cy < cx * cosReach - sinBetax * sinReach);
  return offPoles & azimuth & (xBeyond | yBeyond);
}

}  // namespace cull
