#pragma once

#include "geometry/epsSines.h"

namespace cull {

// Extensions beyond the edges phi - delta and phi + delta of an azimuth gap
// phi in [0, pi]. True: both written, and under the classification's
// preconditions (eps < betay < pi - eps, betax in (0, pi), 0 < eps < pi/2)
// both lie strictly in (0, pi/2). False: no bound; neither carries a result
// (upperExt may already have been written).
bool uncertaintyAngles(double delta, double phi, double betax, EpsSines const& e,
                       double& lowerExt, double& upperExt);

// Interval [lower, upper] of rotation angles about the pole at which the pair
// (x', y') with azimuth gap phi in [0, 2pi] and polar angles betax, betay can
// be an inlier together with the candidate. It is centred on phi, has the
// core phi -+ delta with delta = asin(sin eps / sin betay), and is widened on
// each side. lower may be below 0 or upper beyond 2pi, not both. False: no
// bound, lower and upper untouched. NaN inputs give true with NaN ends.
bool angularBoundingInterval(double phi, double betax, double betay, EpsSines const& e,
                             double& lower, double& upper);

}  // namespace cull
