#pragma once

#include <cstdint>

#include "engine/pass.h"

namespace cull {

// The lanes: for each pair of a tile of live positions, in one candidate's
// frame, whether the written classification certainly skips it (far),
// certainly counts it (near), or has to be asked (neither). They read the
// frames' rows applied to x and y as the written path applies them, so they
// start from its very doubles, and they decide in two stages.
//
// The written path reaches its polar-angle test for every pair with both
// cosines cx = (Rx x)_z and cy = (Ry y)_z off its pole tests, and a pair it
// does not skip there it counts (certain or an interval): nothing after that
// test skips. Write u = 2^-53.
//
// 1. The cosine test, from cx and cy alone. With ux = 1 - cx * cx and
//    uy = 1 - cy * cy as computed, and gap = |acos cx - acos cy| in exact
//    arithmetic:
//
//  - Poles. Both decisions need ux >= 1e-9 and uy >= 1e-9, which also
//    refuses a NaN or infinite cosine; then |cx|, |cy| < 1 - 4e-10, so the
//    pole tests (1 - c < 1e-12, c + 1 < 1e-12) do not hold and cy is not
//    clamped.
//  - The test. gap > r for r in (0, pi) exactly when cos(gap) =
//    cx cy + sx sy < cos r, sx = sqrt(1 - cx^2), sy likewise, that is when
//    d = cos r - cx cy > 0 and sx^2 sy^2 < d^2: no square root and no arc
//    cosine. The lanes compare ux * uy with d * d, d = C - cx * cy and C the
//    double cos r, each operation rounded. ux carries a relative error of at
//    most u / sx^2 (cx * cx is off by u, 1 - that is exact or rounded once),
//    so ux * uy stands for sx sy off by at most u (sy / sx + sx / sy) / 2 +
//    2u, and d is off by at most 5u. A wrong decision needs |cos(gap) -
//    cos r| within that sum, and at gap = r it moves the compared angle by
//    the sum over sin r; sy / sx is at most 1 + r / sx there (sines differ by
//    at most the angles), and sx >= 3e-5. So the compared angle is r within
//    1e-9 for every r >= 1e-6.
//  - Far: r = 4 eps + 1e-6, for eps <= 0.5. The written test skips every
//    gap beyond 4 eps + 3e-7 whose azimuth cosine is a number (stage 2:
//    each slack is within 2e-7 of at most 2 eps, but where the gap on its
//    side is too small anyway). The azimuth cosine is a number here without
//    testing it per pair: with unit columns (within 1e-13) and frames whose
//    rows are orthonormal within 1e-10 (laneFrame), |x'|^2 >= 1 - 3.1e-10,
//    so the azimuth part of x' has xx^2 + xy^2 >= ux - 3.1e-10 - 1e-15 >
//    6e-10 and the computed one is positive too (its components are off by
//    2.3e-16); likewise for y': their product is positive and finite.
//  - Near: r = 2 eps - 1e-6. Both slacks are >= 0, so the written bound
//    (slack + eps) + eps is at least fl(2 eps) = 2 eps by monotone
//    rounding, and the computed gap is within 1e-15 of the exact one: a gap
//    below 2 eps - 1e-6 + 1e-9 is counted, whatever the azimuths. For
//    2 eps - 1e-6 >= pi every gap is, and C = -1 says so (d < 0).
//  - Far and near never both hold: d for the far angle is the smaller, so
//    ux * uy < d^2 there rules out ux * uy > d^2 for the near one.
//
// 2. The band test, for eps <= 0.3, on the pairs stage 1 leaves open (their
//    gap lies between the near and far angles, or they are near a pole):
//    whether the written polar-angle test skips them, with the azimuth.
//
//  - The slacks in exact arithmetic (geometry/feasibleRegrionAngles.h). Put
//    y' at azimuth 0, so x' = (sx g, sx sin phi, cx) with g = cos phi, and
//    let t = tan eps' be the double tan eps (eps' is eps within 1e-17). With
//    n+- = (+-sin eps', 0, cos eps') and psi+- the angles from x' to them,
//    cos psi+- = cx cos eps' +- sx g sin eps'. The upper root is
//    m = sin(psi+ + eps'), its branch test cx/t + sx g > m reads
//    cos(psi+ + eps') > 0, so hi = max(0, psi+ + eps' - betax) while
//    psi+ + eps' < pi (m > 0), and pi - betax once m <= 0. Likewise
//    l = sin(psi- - eps') and lo = max(0, betax - psi- + eps') while
//    psi- > eps' (l > 0), and betax once l <= 0. n+- lie eps' from the
//    pole, so psi+- lie within eps' of betax: both slacks are at most 2 eps',
//    caps included (a cap needs betax beyond pi - 2 eps' or below 2 eps',
//    where it is smaller still).
//  - Rounding of the written slacks. sx, from 1 - cx * cx, is off by at
//    most u / (2 sx); that moves cos psi+- by at most u sin eps / (2 sx), a
//    move of psi+- (the written roots are then those of the moved angle) of
//    at most 1e-8 where psi+- is near 0 (there sx is near sin eps) and far
//    less elsewhere. What the roots add themselves, a few u in F - Q^2, the
//    square root turns into up to 3.2e-8 where it vanishes and asin next to 1
//    into up to 4.5e-8 (a root taken as 1 included), and a branch test that
//    rounding turns the wrong way (only that close to the tangency) costs
//    twice that. So a computed slack is its exact value within 2e-7, except
//    where F - Q^2 rounds below 0 (psi+- within 3.5e-8 of 0 or pi), which
//    makes it its cap: for hi that needs betax < eps + 4e-8 or a cap
//    pi - betax < eps + 4e-8, for lo betax < eps + 4e-8 or
//    betax > pi - eps - 4e-8, and the gap on that side is then below
//    2 eps + 1e-7. A NaN azimuth cosine makes both slacks their caps.
//  - The decision. With a = betax - betay > 0 (hi decides; for betay >
//    betax the mirror: lo, psi- and a = betay - betax) and
//    w = psi+ - betax in [-eps', eps'], the written test skips exactly when
//    a > max(0, w + eps') + 2 eps, that is when a > 2 eps and
//    A = a - w > 3 eps. sin and cos of a, of b = -w and of A = a + b follow
//    from cx, cy and g by angle addition, with sy = sqrt(1 - cy^2) and
//    sin psi = sqrt(1 - cos^2 psi); the pair is
//      skipped  when cos a > 0, sin a > sin(2 eps + 1e-6), cos A > 0 and
//               sin A > sin(3 eps + 1e-6);
//      counted  when cos a > 0, sin a > sin(2 eps - 1e-6), cos A > 0 and
//               sin A < sin(3 eps - 1e-6).
//    A > -eps always, so cos A > 0 puts it below a quarter turn, where the
//    sine is monotone, and 3 eps + 1e-6 < pi/2 for eps <= 0.3. The written
//    slack is within 2e-7 of its exact value and the margins are 1e-6, so
//    these are the written decisions, provided the slack is not a cap and
//    has that accuracy: ux, uy and 1 - cos^2 psi (as computed) at least
//    1e-6, psi+ + eps below pi - 1e-3 (cos psi+ > -cos(eps + 1e-3)) and
//    psi- above eps + 1e-3 (cos psi- < cos(eps + 1e-3)). Then sx, sy and
//    sin psi are off by at most 6e-14, 6e-14 and 3e-11, the sines and
//    cosines of a, b and A by 4e-11, and the angles the decisions compare by
//    less than 1e-9. g is the written cosine, formed and held in [-1, 1] as
//    the written path does; a NaN one decides nothing.

// Up to kTile live positions, read where the pass's planes hold them
// (Pass::X, Pass::Y): the lanes read vector j of component p at
// lanes(p, j), which for the last size % 8 positions is a copy padded with
// NaN to 8 lanes, so that no lane reads past the planes.
constexpr std::int32_t kTile = 256;
constexpr std::int32_t kTileWords = kTile / 64;
struct Tile {
  double const* plane[6];  // x0 x1 x2 y0 y1 y2 at the tile's first position
  std::int32_t begin;      // the first position
  std::int32_t size;       // positions begin .. begin + size - 1
  std::int32_t body;       // size rounded down to a multiple of 8
  alignas(64) double tail[6][8];
  double const* lanes(int p, std::int32_t j) const {
    return j < body ? plane[p] + j : tail[p] + (j - body);
  }
};

// Positions begin .. begin + size - 1 (size <= kTile) of the planes X and Y,
// component c of position k at X[c * stride + k].
void loadTile(double const* X, double const* Y, std::int32_t stride, std::int32_t begin,
              std::int32_t size, Tile& tile);

// Pairs gathered from tiles, side by side, for the band test.
struct alignas(64) Gathered {
  double x0[kTile], x1[kTile], x2[kTile];
  double y0[kTile], y1[kTile], y2[kTile];
};

// What the lanes read of a candidate: its frames and the pass's constants.
// farCos is -2 (never far) where the pass or the frame does not allow
// skipping; band is false where the pass has no band test. Where nearWanted
// is false no pair is marked near: a count that takes every pair not far to
// count has no use for the near bits (band is then false too).
struct LaneFrame {
  double Rx[9];
  double Ry[9];
  double farCos;
  double nearCos;
  bool nearWanted;
  bool band;
  double cosEps;
  double sinEps;
  double sinGapNear;
  double sinGapFar;
  double sinTurnNear;
  double sinTurnFar;
  double cosCapReach;
};

// Whether the rows of a row-major frame are orthonormal within 1e-10, as
// computed (a NaN frame is not).
bool laneFrame(double const* R);

// The lane frame of a candidate with frames Rx and Ry (row-major), farCos
// -2 unless the pass's columns are unit and both frames pass laneFrame.
LaneFrame laneFrameOf(Pass const& pass, double const* Rx, double const* Ry);

// The lane frame whose far bits are the pairs more than reachCos' angle
// (eps + 1e-7) apart in polar angle, within 1e-9 (the cosine test at that
// angle), where laneFrameOf allows skipping; no near bits, no band test.
LaneFrame reachFrameOf(Pass const& pass, double const* Rx, double const* Ry);

// Bit j of word w stands for position tile.begin + 64 w + j; bits beyond
// the tile's size are 0.
struct LaneMarks {
  std::uint64_t far[kTileWords];
  std::uint64_t near[kTileWords];
  std::int32_t cosineSkips;  // far bits from the cosine test, before the band test's
};

// The bits of word w that stand for positions of a tile of `size`.
inline std::uint64_t tileWord(std::int32_t size, std::int32_t w) {
  const std::int32_t n = size - 64 * w;
  return n >= 64 ? ~std::uint64_t{0} : n > 0 ? (std::uint64_t{1} << n) - 1 : 0;
}

// Marks the tile's pairs for `candidates` candidates (at most
// kMarkedAtOnce), marks[c] in the frame frames[c], both stages, in the
// widest lanes this CPU has (SSE2 on every x86-64, AVX2, AVX-512); every
// width marks the same.
constexpr std::int32_t kMarkedAtOnce = 16;
void markTile(Tile const& tile, LaneFrame const* frames, LaneMarks* marks,
              std::int32_t candidates);

// The same in one width: 1 (plain doubles), 2 (SSE2), 4 (AVX2), 8 (AVX-512).
// False, marking nothing, where the build or the CPU lacks that width.
bool markTileIn(int width, Tile const& tile, LaneFrame const* frames, LaneMarks* marks,
                std::int32_t candidates);

// The rotation check on a tile: for every pair, inlierResidual(Rc, x, y,
// chordSq) (engine/inlierTest.h), by its very arithmetic, into
// dist[0 .. tile.size); returns how many are within chordSq. In the widest
// lanes of this CPU, or in one width (false, doing nothing, where the build
// or the CPU lacks it).
std::int32_t checkTile(Tile const& tile, double const* Rc, double chordSq, double* dist);
bool checkTileIn(int width, Tile const& tile, double const* Rc, double chordSq, double* dist,
                 std::int32_t& inliers);

}  // namespace cull
