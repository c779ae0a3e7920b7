#pragma once

#include <cstdint>
#include <vector>

namespace cull {

// Squared chord of the angle eps: |a - b|^2 <= chordSq exactly when unit
// vectors a and b are at most eps apart (eps in [0, pi]).
double chordSquared(double eps);

// Counts the live correspondences that the candidate rotation
// Rc = Ry^T Rz(theta) Rx makes inliers (|Rc x_k - y_k|^2 <= chordSq), stopping
// as soon as the count can no longer exceed lowerBound. dist[k] receives the
// squared distance of each visited k, or the partial sum at which its test
// gave up (then above chordSq). Rx and Ry are row-major.
//
// When the count m beats lowerBound: the pending bits of positions
// i+1 .. count-1 are set exactly for the correspondences that Rc does not
// explain, Rc is written column-major into R, and lowerBound becomes m.
// Returns m.
std::int32_t checkCandidateRotation(double const* X, double const* Y, std::int32_t count,
                                    std::int32_t i, double const* Rx, double const* Ry,
                                    double theta, double chordSq, std::int32_t& lowerBound,
                                    double* dist, std::vector<bool>& pending, double* R);

}  // namespace cull
