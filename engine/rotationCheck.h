#pragma once

#include <cstdint>
#include <vector>

#include "engine/inlierTest.h"
#include "engine/pass.h"

namespace cull {

// The candidate rotation Rc = Ry^T Rz(theta) Rx, column-major, from the
// candidate's row-major frame: M = Rz(theta) Rx, then Ry^T M, each entry's
// products added left to right.
void candidateRotation(Candidate const& candidate, double theta, double* Rc);

// Counts the live correspondences that the candidate rotation Rc makes
// inliers, by inlierResidual on Rc itself, and may stop as soon as the
// count can no longer exceed pass.lowerBound. pass.dist[k] receives what
// inlierResidual returned for each visited k (above chordSq exactly for
// the outliers).
//
// When the count m beats pass.lowerBound: the check visited every position,
// the pending bits of positions i+1 .. count-1 are set exactly for the
// correspondences that Rc does not explain, Rc is written column-major into
// R, and pass.lowerBound becomes m. That happens, with the same m, for any
// number of threads in pass.workers. Returns m, or, when the check stopped,
// a count that does not beat the bound.
std::int32_t checkCandidateRotation(Pass& pass, Candidate const& candidate, double theta,
                                    std::vector<bool>& pending, double* R);

// The count that checkCandidateRotation makes, on the calling thread alone
// and without its effects (pass.dist is not written): m when m beats
// pass.lowerBound, otherwise a count that does not beat it.
std::int32_t countCandidateRotation(Pass const& pass, Candidate const& candidate, double theta);

}  // namespace cull
