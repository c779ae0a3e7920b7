#pragma once

#include <cstdint>
#include <vector>

#include "engine/pass.h"

namespace cull {

// Squared chord of the angle eps: |a - b|^2 <= chordSq exactly when unit
// vectors a and b are at most eps apart (eps in [0, pi]).
double chordSquared(double eps);

// Counts the live correspondences that the candidate rotation
// Rc = Ry^T Rz(theta) Rx makes inliers (|Rc x_k - y_k|^2 <= pass.chordSq),
// and may stop as soon as the count can no longer exceed pass.lowerBound.
// pass.dist[k] receives the squared distance of each visited k, or the
// partial sum at which its test gave up (then above chordSq). Rx and Ry are
// the candidate's row-major frame.
//
// When the count m beats pass.lowerBound: the check visited every position,
// the pending bits of positions i+1 .. count-1 are set exactly for the
// correspondences that Rc does not explain, Rc is written column-major into
// R, and pass.lowerBound becomes m. That happens, with the same m, for any
// number of threads in pass.workers. Returns m, or, when the check stopped,
// a count that does not beat the bound.
std::int32_t checkCandidateRotation(Pass& pass, Candidate const& candidate, double theta,
                                    std::vector<bool>& pending, double* R);

}  // namespace cull
