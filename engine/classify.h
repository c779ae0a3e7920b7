#pragma once

#include <cstdint>

#include "engine/limitLabel.h"

namespace cull {

// Frame rotations are row-major: R[3*r + c].

// The shortest rotation carrying the unit vector v onto the pole (0, 0, 1),
// about the axis v x e_z. False, and R untouched, when v_z < -0.999999999999:
// near the antipode that axis is undefined.
bool alignToPole(double const* v, double* R);

// Frame of candidate i and the classification of every other live pair in it.
//
// Rx and Ry carry x_i and y_i onto the pole; then each pair k is certain
// (counted at every rotation angle about the pole, also where no bound
// exists), skipped (counted at none) or turned into 2 or 4 interval ends at
// the front of `labels` (room for 4*count records). certain starts at 1 for
// the candidate itself. The loop stops early, leaving
// certain + intervals < lowerBound, as soon as counting every unvisited
// position could not reach lowerBound. Every written limit is finite.
//
// Returns false, with nothing counted, when x_i or y_i has no frame.
bool classifyPairs(double const* X, double const* Y, std::int32_t count, std::int32_t i,
                   double eps, double tanEps, std::int32_t lowerBound, LimitLabel* labels,
                   double* Rx, double* Ry, std::int32_t& certain, std::int32_t& intervals,
                   std::int32_t& labelCount);

}  // namespace cull
