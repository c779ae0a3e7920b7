#pragma once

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
  // The quick reject (engine/quickReject.h) holds for 0 <= eps <= 0.5, not
  // for -0 (which the floor takes away); cosReach and sinReach are cos and
  // sin of (4 eps) + 1e-6.
  bool quickReject;
  double cosReach;
  double sinReach;
};
PassAngles passAngles(double eps);

// What one share of positions added to a candidate's counts (a share is the
// run of positions a thread takes at a time; see Workers).
struct ShareCounts {
  std::int32_t certain;
  std::int32_t intervals;
  std::int32_t labelCount;
};

// What the candidates of one pass share: the live correspondences (count
// unit directions each in X and Y, as consecutive triples), the pass's
// constants, its working blocks and its threads. count and lowerBound follow
// the pass as it removes correspondences and raises the bound.
struct Pass {
  double const* X;
  double const* Y;
  std::int32_t count;
  PassAngles angles;
  double chordSq;           // chordSquared(eps)
  std::int32_t lowerBound;
  LimitLabel* labels;       // room for 4 * count records
  double* dist;             // room for count doubles
  Workers* workers;         // null: the calling thread alone
  ShareCounts* shareCounts; // with workers: workers->mostShares(count) of them
};

// Candidate i's frame and what its classification found. Frame rotations
// are row-major: R[3*r + c].
struct Candidate {
  std::int32_t i;
  double Rx[9];
  double Ry[9];
  std::int32_t certain;
  std::int32_t intervals;
  std::int32_t labelCount;
};

}  // namespace cull
