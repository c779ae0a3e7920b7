#include "engine/classify.h"

#include <cmath>

#include "geometry/angles.h"
#include "geometry/boundingInterval.h"
#include "geometry/feasibleRegrionAngles.h"

namespace cull {

namespace {

// Row r of a row-major matrix applied to v, the products added left to right.
inline double rowDot(double const* R, int r, double const* v) {
  return (R[3 * r] * v[0] + R[3 * r + 1] * v[1]) + R[3 * r + 2] * v[2];
}

inline void appendLabel(LimitLabel* labels, std::int32_t& labelCount, double limit,
                        std::int16_t label) {
  labels[labelCount].limit = limit;
  labels[labelCount].label = label;
  ++labelCount;
}

enum class PairClass { Certain, Skipped, Interval };

// Classification of pair k against the candidate frame. Writes 2 or 4 labels
// for Interval.
PairClass classifyPair(double const* Rx, double const* Ry, double const* x, double const* y,
                       PassAngles const& angles, LimitLabel* labels, std::int32_t& labelCount) {
  const double eps = angles.eps;
  const double tanEps = angles.tanEps;
  const double cx = rowDot(Rx, 2, x);
  double cy = rowDot(Ry, 2, y);
  if (cy > 1.0) cy = 1.0;
  if (cy < -1.0) cy = -1.0;
  const double betay = std::acos(cy);

  // x' at the pole (or the antipode): every rotation about the pole keeps it
  // there, but a rotation that keeps the candidate an inlier may carry the
  // pole itself up to eps away, so y' may lie up to 2 eps off and the pair
  // still be an inlier; the reach also covers the pole test's own width.
  if (1.0 - cx < 1e-12) {
    return (1.0 - cy <= 1e-12 || betay <= angles.poleReach) ? PairClass::Certain
                                                             : PairClass::Skipped;
  }
  if (cx + 1.0 < 1e-12) {
    return (cy + 1.0 <= 1e-12 || betay >= angles.antipodeReach) ? PairClass::Certain
                                                                 : PairClass::Skipped;
  }
  const double betax = std::acos(cx);
  // y' at the pole or the antipode has no azimuth to bound.
  if (1.0 - cy < 1e-12 || cy + 1.0 < 1e-12) return PairClass::Certain;

  const double xx = rowDot(Rx, 0, x);
  const double xy = rowDot(Rx, 1, x);
  const double yx = rowDot(Ry, 0, y);
  const double yy = rowDot(Ry, 1, y);
  double cosPhi = (xx * yx + xy * yy) / std::sqrt((yx * yx + yy * yy) * (xx * xx + xy * xy));
  // Rounding can carry parallel or opposite azimuths just past +-1, where acos
  // has no value; a NaN stays NaN.
  if (cosPhi > 1.0) cosPhi = 1.0;
  if (cosPhi < -1.0) cosPhi = -1.0;

  // Polar angles too far apart for any rotation about the pole. Most pairs
  // end here, so the slack that this test does not read is computed after it.
  double loWide;
  double hiWide;
  if (betax > betay) {
    hiWide = feasibleUpperSlack(tanEps, cx, betax, cosPhi, eps) + eps;
    if (betax - betay > hiWide + eps) return PairClass::Skipped;
    loWide = feasibleLowerSlack(tanEps, cx, betax, cosPhi, eps) + eps;
  } else {
    loWide = feasibleLowerSlack(tanEps, cx, betax, cosPhi, eps) + eps;
    if (betay - betax > loWide + eps) return PairClass::Skipped;
    hiWide = feasibleUpperSlack(tanEps, cx, betax, cosPhi, eps) + eps;
  }

  // The band of feasible positions reaches a pole: no azimuth bound.
  if ((betax - loWide) - eps <= 0.0 || (hiWide + betax) + eps >= kPi || betay - eps <= 0.0 ||
      betay + eps >= kPi) {
    return PairClass::Certain;
  }

  const double acosPhi = std::acos(cosPhi);
  const double phi = (xx * yy - xy * yx >= 0.0) ? acosPhi : kTwoPi - acosPhi;

  double lower;
  double upper;
  if (!angularBoundingInterval(phi, betax, betay, eps, lower, upper)) return PairClass::Certain;
  // Ends without a usable value (a NaN direction, or an interval that rounding
  // pushed to infinity) bound nothing; they must also never reach the sort.
  if (!std::isfinite(lower) || !std::isfinite(upper)) return PairClass::Certain;
  if (lower <= 0.0 && upper >= kTwoPi) return PairClass::Certain;

  double a;
  double b;
  if (lower < 0.0) {
    a = lower + kTwoPi;
    b = upper;
  } else if (upper > kTwoPi) {
    a = lower;
    b = upper - kTwoPi;
  } else {
    appendLabel(labels, labelCount, lower, 1);
    appendLabel(labels, labelCount, upper, -1);
    return PairClass::Interval;
  }
  // The interval wraps through angle 0: the arcs [0, b] and [a, 2pi].
  if (b >= a) return PairClass::Certain;
  appendLabel(labels, labelCount, 0.0, 1);
  appendLabel(labels, labelCount, b, -1);
  appendLabel(labels, labelCount, a, 1);
  appendLabel(labels, labelCount, kTwoPi, -1);
  return PairClass::Interval;
}

}  // namespace

namespace {

// The shortest rotation onto the pole, accurate where 1 + v_z is not small.
void alignToPoleNear(double const* v, double* R) {
  const double s = std::sqrt(2.0 * (1.0 + v[2]));
  const double r = 1.0 / s;
  // Unit quaternion (qx, qy, 0, qw) of the rotation about (v_y, -v_x, 0).
  const double qx = r * v[1];
  const double qy = -(r * v[0]);
  const double qw = s * 0.5;
  const double tx = 2.0 * qx;
  const double ty = 2.0 * qy;
  R[0] = 1.0 - ty * qy;
  R[1] = qx * ty;
  R[2] = qw * ty;
  R[3] = qx * ty;
  R[4] = 1.0 - tx * qx;
  R[5] = -(qw * tx);
  R[6] = -(qw * ty);
  R[7] = qw * tx;
  R[8] = 1.0 - (ty * qy + tx * qx);
}

}  // namespace

void alignToPole(double const* v, double* R) {
  if (v[2] < -0.9999) {
    // Through the antipode: the rotation of -v onto the pole, then a half
    // turn about the x axis, which carries the pole's antipode onto it.
    const double minusV[3] = {-v[0], -v[1], -v[2]};
    alignToPoleNear(minusV, R);
    for (int e = 3; e < 9; ++e) R[e] = -R[e];
    return;
  }
  alignToPoleNear(v, R);
}

PassAngles passAngles(double eps) {
  PassAngles angles;
  angles.eps = eps;
  angles.tanEps = std::tan(eps);
  angles.poleReach = (eps + eps) + 1.5e-6;
  angles.antipodeReach = (kPi - (eps + eps)) - 1.5e-6;
  return angles;
}

void classifyPairs(double const* X, double const* Y, std::int32_t count, std::int32_t i,
                   PassAngles const& angles, std::int32_t lowerBound, LimitLabel* labels,
                   double* Rx, double* Ry, std::int32_t& certain, std::int32_t& intervals,
                   std::int32_t& labelCount) {
  alignToPole(X + 3 * static_cast<std::ptrdiff_t>(i), Rx);
  alignToPole(Y + 3 * static_cast<std::ptrdiff_t>(i), Ry);

  certain = 1;
  intervals = 0;
  labelCount = 0;
  for (std::int32_t k = 0; k < count; ++k) {
    // Even if every unvisited position (k included) were counted, could the
    // candidate still reach the lower bound? Formed in 64 bits: the sum can
    // reach count + 1.
    if (std::int64_t{certain} + intervals + (std::int64_t{count} - k) < lowerBound) break;
    if (k == i) continue;
    const std::ptrdiff_t at = 3 * static_cast<std::ptrdiff_t>(k);
    switch (classifyPair(Rx, Ry, X + at, Y + at, angles, labels, labelCount)) {
      case PairClass::Certain:
        ++certain;
        break;
      case PairClass::Interval:
        ++intervals;
        break;
      case PairClass::Skipped:
        break;
    }
  }
}

}  // namespace cull
