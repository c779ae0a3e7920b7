#pragma once

#include <cstdint>

#include "engine/limitLabel.h"
#include "engine/pass.h"

namespace cull {

// A rotation carrying the unit vector v onto the pole (0, 0, 1): the shortest
// one, about the axis v x e_z, except for v_z < -0.9999, where that axis is
// ill-conditioned; there it is the shortest rotation of -v onto the pole
// followed by a half turn about the x axis. Every finite unit vector gets a
// frame accurate to rounding; a NaN vector gives a NaN frame. Row-major.
void alignToPole(double const* v, double* R);

enum class PairClass { Certain, Skipped, Interval };

// The written classification of one pair (x, y) in the frame Rx, Ry: certain
// (counted at every rotation angle about the pole, also where no bound
// exists), skipped (counted at none) or an interval, whose 2 or 4 ends are
// appended at labels[labelCount], labelCount rising with them. Every written
// limit is finite.
PairClass classifyPair(double const* Rx, double const* Ry, double const* x, double const* y,
                       PassAngles const& angles, LimitLabel* labels, std::int32_t& labelCount);

// Whether classifyPair would count the pair (certain or an interval), by
// the same arithmetic up to its polar-angle test: a pair that passes that
// test is counted whatever follows, so the azimuth bound is not formed.
bool countsPair(double const* Rx, double const* Ry, double const* x, double const* y,
                PassAngles const& angles);

// Whether every column of X and Y (count positions each, planes of stride
// count, as in Pass) is unit within 1e-13,
// (x^2 + y^2) + z^2 as computed, or has a component that is not finite: what
// the lanes need to skip pairs (engine/lanes.h).
bool unitColumns(double const* X, double const* Y, std::int32_t count);

// Frame of candidate.i and the classification of every other live pair in it.
//
// Rx and Ry carry x_i and y_i onto the pole; every pair k != i is classified
// as classifyPair does, the interval ends gathered at the front of
// pass.labels in the order of k (pairs that the lanes or the band test show
// skipped are not formed). certain starts at 1 for the candidate itself.
// Once certain + intervals could no longer reach pass.lowerBound even if
// every position not yet counted were, the classification may stop: then
// certain + intervals < pass.lowerBound and the labels mean nothing.
// Otherwise every position is classified. Counts that reach the bound, and
// their labels, are thus the same for any number of threads in pass.workers;
// counts that do not are only known to fall short, and their labels may not
// have been gathered.
//
// With candidate.countBound given, the classification may also stop once
// it has shown (on threads, from the leading shares) that sweepCandidate would
// give an ub below pass.lowerBound and that no rotation of the candidate
// (checkCandidateRotation at any angle) has more than pass.lowerBound
// inliers; then candidate.fallsShort is set and the labels mean nothing.
// Such a candidate is removed, as its sweep would remove it, and its check
// would change nothing.
void classifyPairs(Pass const& pass, Candidate& candidate);

}  // namespace cull
