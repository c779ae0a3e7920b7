#include "geometry/boundingInterval.h"

#include <cmath>

#include "geometry/angles.h"
#include "geometry/arcsineBounds.h"
#include "geometry/azimuthBound.h"

namespace cull {

bool uncertaintyAngles(double delta, double phi, double betax, EpsSines const& e,
                       double& lowerExt, double& upperExt) {
  const double eps = e.eps;
  const double h = e.halfChord;
  const double sinBetax = std::sin(betax);
  const double s = phi + delta;  // upper edge
  const double d = phi - delta;  // lower edge

  // Each no-bound test compares the right side of the extension equation for
  // an extension of pi/2 away from the edge, (2a + pi) h + eps, with sin betax,
  // the largest value of its left side. The two sides are not mirror images.
  if (s <= kPi) {
    if (((s + s) + kPi) * h + eps >= sinBetax) return false;
    upperExt = capByArcsine(bndAlphaAway(s, sinBetax, e), e.capSine / sinBetax);
  } else {
    // Beyond pi the edge is nearer to 2pi, which is angle 0 again.
    upperExt = bndAlpha(kTwoPi - s, sinBetax, e);
  }

  if (d > 0.0) {
    if (((d + d) + kPi) * h + eps >= sinBetax) return false;
    lowerExt = bndAlpha(d, sinBetax, e);
  } else {
    lowerExt = bndAlphaAway(-d, sinBetax, e);
  }
  return true;
}

bool angularBoundingInterval(double phi, double betax, double betay, EpsSines const& e,
                             double& lower, double& upper) {
  const double delta = std::asin(e.sinEps / std::sin(betay));
  double lowerExt;
  double upperExt;
  bool ok;
  if (phi < kPi) {
    ok = uncertaintyAngles(delta, phi, betax, e, lowerExt, upperExt);
  } else {
    // The mirrored gap 2pi - phi exchanges the roles of the two edges.
    ok = uncertaintyAngles(delta, kTwoPi - phi, betax, e, upperExt, lowerExt);
  }
  if (!ok) return false;
  lower = (phi - delta) - lowerExt;
  upper = (phi + delta) + upperExt;
  return true;
}

}  // namespace cull
