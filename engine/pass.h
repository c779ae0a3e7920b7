#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/limitLabel.h"
#include "geometry/epsSines.h"

namespace cull {

class Workers;

// The smallest angle the classification works with (see passAngles).
constexpr double kEpsFloor = 1e-6;

// The per-pass constants of the classification, formed once from eps (which
// lies in [0, pi]) held at kEpsFloor or above: eps here is that angle.
struct PassAngles {
  double eps;
  double tanEps;
  EpsSines sines;  // what the azimuth bounds read
  // How far from the pole (antipode) y' may lie for a pair whose x' sits on
  // the pole (antipode) to be an inlier together with the candidate: 2 eps
  // plus the width of the pole test itself.
  double poleReach;      // (eps + eps) + 1.5e-6
  double antipodeReach;  // (pi - (eps + eps)) - 1.5e-6
  // What the lanes compare the cosine of a pair's polar-angle gap with
  // (engine/lanes.h): cos(4 eps + 1e-6), beyond which the written test skips
  // the pair, for eps <= 0.5 (-2, never, above); cos(2 eps - 1e-6), within
  // which it counts it (-1 once that angle reaches pi: every gap).
  double farCos;
  double nearCos;
  // The band test (engine/band.h), for eps <= 0.3: cos eps, the sines of
  // 2 eps -+ 1e-6 and of 3 eps -+ 1e-6, and cos(eps + 1e-3).
  bool band;
  double cosEps;
  double sinGapNear;
  double sinGapFar;
  double sinTurnNear;
  double sinTurnFar;
  double cosCapReach;
  // cos(eps + 1e-7), -2 from pi on: no inlier of a rotation that makes the
  // candidate an inlier lies that far from it in polar angle (classifyPairs).
  double reachCos;
  // Where the classification need not form the slacks of a pair whose polar
  // angles are within 2 eps (with band): betax in [insideFrom, insideTo],
  // 4 eps + 1e-6 and pi less that.
  double insideFrom;
  double insideTo;
};
PassAngles passAngles(double eps);

// What one share of positions added to a candidate's counts (a share is the
// run of positions a thread takes at a time; see Workers).
struct RangeCounts;

struct ShareCounts {
  std::int32_t certain;
  std::int32_t intervals;
  std::int32_t labelCount;
};

// What the candidates of one pass share: the live correspondences (count
// unit directions each in X and Y, as planes: component c of position k at
// X[c * stride + k]), the pass's constants, its working blocks and its
// threads. count and lowerBound follow the pass as it removes
// correspondences and raises the bound.
struct Pass {
  double const* X;
  double const* Y;
  std::int32_t stride;
  std::int32_t count;
  PassAngles angles;
  double chordSq;           // chordSquared(eps)
  std::int32_t lowerBound;
  LimitLabel* labels;       // room for 4 * count records
  double* dist;             // room for count doubles
  Workers* workers;         // null: the calling thread alone
  ShareCounts* shareCounts; // with workers: workers->mostShares(count) of them
  RangeCounts* batchCounts;  // with workers: one for each of those shares
  // Every live column is unit within 1e-13 or has a component that is no
  // finite number (unitColumns), so that the lanes may skip pairs.
  bool unitColumns;
};

// The pass over the count live correspondences of X and Y at eps, planes of
// stride count, with the given label buffer and distances (either may be
// null where unused), on the calling thread alone.
Pass makePass(double const* X, double const* Y, std::int32_t count, double eps,
              std::int32_t lowerBound, LimitLabel* labels, double* dist);

// Position k of the pass's planes as the triples x and y.
inline void directionsAt(Pass const& pass, std::int32_t k, double* x, double* y) {
  for (std::ptrdiff_t c = 0; c < 3; ++c) {
    x[c] = pass.X[c * pass.stride + k];
    y[c] = pass.Y[c * pass.stride + k];
  }
}

// Candidate i's frame and what its classification found. Frame rotations
// are row-major: R[3*r + c].
struct Candidate {
  std::int32_t i;
  double Rx[9];
  double Ry[9];
  std::int32_t certain;
  std::int32_t intervals;
  std::int32_t labelCount;
  // In: at least certain + intervals, or 0 where no such bound is known.
  std::int32_t countBound = 0;
  // Out: the sweep is shown to fall short of the bound (classifyPairs).
  bool fallsShort = false;
};

}  // namespace cull
