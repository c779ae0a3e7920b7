#pragma once

#include <cstdint>

#include "engine/limitLabel.h"

namespace cull {

// Frame rotations are row-major: R[3*r + c].

// A rotation carrying the unit vector v onto the pole (0, 0, 1): the shortest
// one, about the axis v x e_z, except for v_z < -0.9999, where that axis is
// ill-conditioned; there it is the shortest rotation of -v onto the pole
// followed by a half turn about the x axis. Every finite unit vector gets a
// frame accurate to rounding; a NaN vector gives a NaN frame.
void alignToPole(double const* v, double* R);

// The per-pass constants of the classification, formed once from eps (which
// lies in [0, pi]): tan eps, and how far from the pole (antipode) y' may lie
// for a pair whose x' sits on the pole (antipode) to be an inlier together
// with the candidate, 2 eps plus the width of the pole test itself.
struct PassAngles {
  double eps;
  double tanEps;
  double poleReach;      // (eps + eps) + 1.5e-6
  double antipodeReach;  // (pi - (eps + eps)) - 1.5e-6
};
PassAngles passAngles(double eps);

// Frame of candidate i and the classification of every other live pair in it.
//
// Rx and Ry carry x_i and y_i onto the pole; then each pair k is certain
// (counted at every rotation angle about the pole, also where no bound
// exists), skipped (counted at none) or turned into 2 or 4 interval ends at
// the front of `labels` (room for 4*count records). certain starts at 1 for
// the candidate itself. The loop stops early, leaving
// certain + intervals < lowerBound, as soon as counting every unvisited
// position could not reach lowerBound. Every written limit is finite.
void classifyPairs(double const* X, double const* Y, std::int32_t count, std::int32_t i,
                   PassAngles const& angles, std::int32_t lowerBound, LimitLabel* labels,
                   double* Rx, double* Ry, std::int32_t& certain, std::int32_t& intervals,
                   std::int32_t& labelCount);

}  // namespace cull
