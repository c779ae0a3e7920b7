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

// Marks, for the positions begin .. end-1 (end - begin <= kQuickBlock),
// keep[k - begin] = 0.0 where the quick reject (engine/quickReject.h) shows
// that the written classification in the frame Rx, Ry skips the pair, and
// 1.0 where the written classification must decide it. Only for
// angles.quickReject. It runs in the widest vector lanes the CPU has; every
// width marks the same.
constexpr std::int32_t kQuickBlock = 256;
void markWrittenPath(double const* X, double const* Y, std::int32_t begin, std::int32_t end,
                     double const* Rx, double const* Ry, PassAngles const& angles,
                     double* keep);
// The same in the lanes of every x86-64 CPU (SSE2), and in wider ones
// (AVX2), which returns false, marking nothing, where the build or the CPU
// has none.
void markWrittenPathBaseline(double const* X, double const* Y, std::int32_t begin,
                             std::int32_t end, double const* Rx, double const* Ry,
                             PassAngles const& angles, double* keep);
bool markWrittenPathWide(double const* X, double const* Y, std::int32_t begin, std::int32_t end,
                         double const* Rx, double const* Ry, PassAngles const& angles,
                         double* keep);

// Frame of candidate.i and the classification of every other live pair in it.
//
// Rx and Ry carry x_i and y_i onto the pole; every pair k != i is classified
// as classifyPair does, the interval ends gathered at the front of
// pass.labels in the order of k. certain starts at 1 for the candidate
// itself. Once certain + intervals could no longer reach pass.lowerBound
// even if every position not yet counted were, the classification may stop:
// then certain + intervals < pass.lowerBound and the labels mean nothing.
// Otherwise every position is classified. Counts that reach the bound, and
// their labels, are thus the same for any number of threads in pass.workers;
// counts that do not are only known to fall short, and their labels may not
// have been gathered.
void classifyPairs(Pass const& pass, Candidate& candidate);

}  // namespace cull
