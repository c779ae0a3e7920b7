#pragma once

// The lanes of engine/lanes.h, written once for every vector width. A lane
// source defines CULL_LANES_FN (the function attributes of its width: its
// instruction set, always inlined) and a struct of that width's operations,
// then includes this file and instantiates markLanes with the struct:
//
//   kWidth        doubles per vector
//   V, M          a vector of doubles, a vector of comparison results
//   load(p)       kWidth doubles from p, aligned to the vector
//   loadu(p)      kWidth doubles from p, anywhere
//   store(p, v)   v to p, aligned to the vector
//   broadcast(a)  a in every lane
//   add, sub, mul, div, sqrt   one rounded IEEE operation per lane
//   lt, le, gt, ge  ordered comparisons (false where a lane holds NaN)
//   both, either  and, or of comparison results
//   select(m, a, b)  a where m holds, b elsewhere
//   bits(m)       bit j set where lane j of m is true
//
// Everything here has internal linkage: each source compiles its own copy
// for its own instruction set.

#include <cstdint>
#include <limits>

#include "engine/bits.h"
#include "engine/lanes.h"

#ifndef CULL_LANES_FN
#error "a lane source defines CULL_LANES_FN before including engine/laneBody.h"
#endif

namespace cull {
namespace {

// Row r of a row-major frame, broadcast, applied to (a, b, c) as the written
// path applies it: the products added left to right.
template <class L>
CULL_LANES_FN typename L::V rowTimes(double const* R, int r, typename L::V a, typename L::V b,
                                     typename L::V c) {
  return L::add(L::add(L::mul(L::broadcast(R[3 * r]), a), L::mul(L::broadcast(R[3 * r + 1]), b)),
                L::mul(L::broadcast(R[3 * r + 2]), c));
}

// sqrt(u) where u >= 1e-6, NaN elsewhere.
template <class L>
CULL_LANES_FN typename L::V sineFrom(typename L::V u) {
  return L::select(L::ge(u, L::broadcast(1e-6)), L::sqrt(u),
                   L::broadcast(std::numeric_limits<double>::quiet_NaN()));
}

// The cosine test (engine/lanes.h) on the kWidth pairs whose components
// are at x0 .. y2: bit j of far and, where kNear, of near for pair j.
template <class L, bool kNear>
CULL_LANES_FN void cosineLanes(LaneFrame const& frame, double const* x0, double const* x1,
                               double const* x2, double const* y0, double const* y1,
                               double const* y2, unsigned& farBits, unsigned& nearBits) {
  using V = typename L::V;
  using M = typename L::M;
  const V one = L::broadcast(1.0), zero = L::broadcast(0.0), poleMargin = L::broadcast(1e-9);
  const V cx = rowTimes<L>(frame.Rx, 2, L::loadu(x0), L::loadu(x1), L::loadu(x2));
  const V cy = rowTimes<L>(frame.Ry, 2, L::loadu(y0), L::loadu(y1), L::loadu(y2));
  const V ux = L::sub(one, L::mul(cx, cx));
  const V uy = L::sub(one, L::mul(cy, cy));
  const V product = L::mul(ux, uy);
  const V cxcy = L::mul(cx, cy);
  const V dFar = L::sub(L::broadcast(frame.farCos), cxcy);
  const M offPoles = L::both(L::ge(ux, poleMargin), L::ge(uy, poleMargin));
  // gap > r: d > 0 and ux uy < d^2; gap < r: d < 0 or ux uy > d^2.
  const M far = L::both(offPoles, L::both(L::gt(dFar, zero), L::lt(product, L::mul(dFar, dFar))));
  farBits = L::bits(far);
  nearBits = 0;
  if (kNear) {
    const V dNear = L::sub(L::broadcast(frame.nearCos), cxcy);
    const M near =
        L::both(offPoles, L::either(L::lt(dNear, zero), L::gt(product, L::mul(dNear, dNear))));
    nearBits = L::bits(near);
  }
}

// The cosine test on the tile: far bits, and near bits where kNear (none
// otherwise). A word of 64 positions that lies in the tile's body reads the
// planes directly, in a loop of a fixed length; the rest reads through
// Tile::lanes.
template <class L, bool kNear>
CULL_LANES_FN void cosineTest(Tile const& tile, LaneFrame const& frame, LaneMarks& marks) {
  // The tile is padded with NaN to a multiple of 8, which marks nothing.
  const std::int32_t lanes = (tile.size + 7) & ~7;
  for (std::int32_t word = 0; 64 * word < lanes; ++word) {
    std::uint64_t farBits = 0, nearBits = 0;
    unsigned far, near;
    if (64 * word + 64 <= tile.body) {
      double const* const* p = tile.plane;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 8
#endif
      for (std::int32_t q = 0; q < 64; q += L::kWidth) {
        const std::int32_t j = 64 * word + q;
        cosineLanes<L, kNear>(frame, p[0] + j, p[1] + j, p[2] + j, p[3] + j, p[4] + j,
                              p[5] + j, far, near);
        farBits |= static_cast<std::uint64_t>(far) << q;
        nearBits |= static_cast<std::uint64_t>(near) << q;
      }
    } else {
      const std::int32_t end = lanes - 64 * word < 64 ? lanes : 64 * word + 64;
      for (std::int32_t j = 64 * word; j < end; j += L::kWidth) {
        cosineLanes<L, kNear>(frame, tile.lanes(0, j), tile.lanes(1, j), tile.lanes(2, j),
                              tile.lanes(3, j), tile.lanes(4, j), tile.lanes(5, j), far, near);
        farBits |= static_cast<std::uint64_t>(far) << (j & 63);
        nearBits |= static_cast<std::uint64_t>(near) << (j & 63);
      }
    }
    marks.far[word] = farBits;
    marks.near[word] = nearBits;
  }
}

// The band test (engine/lanes.h) on pairs begin .. end-1 of `pairs`,
// gathered from a tile, padded with NaN to a multiple of 8: bit e of
// skipped and counted for pair e.
template <class L>
CULL_LANES_FN void bandTest(Gathered const& pairs, std::int32_t begin, std::int32_t end,
                            LaneFrame const& frame, std::uint64_t* skipped,
                            std::uint64_t* counted) {
  using V = typename L::V;
  using M = typename L::M;
  const V one = L::broadcast(1.0), minusOne = L::broadcast(-1.0), zero = L::broadcast(0.0);
  const V cosEps = L::broadcast(frame.cosEps), sinEps = L::broadcast(frame.sinEps);
  const V minusCapReach = L::broadcast(-frame.cosCapReach);
  for (std::int32_t j = begin; j < end; j += L::kWidth) {
    const V a = L::load(pairs.x0 + j), b = L::load(pairs.x1 + j), c = L::load(pairs.x2 + j);
    const V d = L::load(pairs.y0 + j), e = L::load(pairs.y1 + j), f = L::load(pairs.y2 + j);
    const V cx = rowTimes<L>(frame.Rx, 2, a, b, c);
    const V cy = rowTimes<L>(frame.Ry, 2, d, e, f);
    const V sx = sineFrom<L>(L::sub(one, L::mul(cx, cx)));
    const V sy = sineFrom<L>(L::sub(one, L::mul(cy, cy)));
    // The azimuth cosine as the written path forms and holds it (a NaN
    // stays NaN).
    const V xx = rowTimes<L>(frame.Rx, 0, a, b, c), xy = rowTimes<L>(frame.Rx, 1, a, b, c);
    const V yx = rowTimes<L>(frame.Ry, 0, d, e, f), yy = rowTimes<L>(frame.Ry, 1, d, e, f);
    V g = L::div(L::add(L::mul(xx, yx), L::mul(xy, yy)),
                 L::sqrt(L::mul(L::add(L::mul(yx, yx), L::mul(yy, yy)),
                                L::add(L::mul(xx, xx), L::mul(xy, xy)))));
    g = L::select(L::gt(g, one), one, g);
    g = L::select(L::lt(g, minusOne), minusOne, g);
    // x' above y' (betax > betay): hi, n+ and a = betax - betay decide;
    // otherwise lo, n- and a = betay - betax, the same formulas mirrored.
    const V side = L::select(L::lt(cx, cy), one, minusOne);
    const V cosPsi = L::add(L::mul(cx, cosEps), L::mul(side, L::mul(L::mul(sx, g), sinEps)));
    const V sinPsi = sineFrom<L>(L::sub(one, L::mul(cosPsi, cosPsi)));
    const V sinA = L::mul(side, L::sub(L::mul(sx, cy), L::mul(cx, sy)));
    const V cosA = L::add(L::mul(cx, cy), L::mul(sx, sy));
    const V sinB = L::mul(side, L::sub(L::mul(sx, cosPsi), L::mul(cx, sinPsi)));
    const V cosB = L::add(L::mul(cx, cosPsi), L::mul(sx, sinPsi));
    const V sinTurn = L::add(L::mul(sinA, cosB), L::mul(cosA, sinB));
    const V cosTurn = L::sub(L::mul(cosA, cosB), L::mul(sinA, sinB));
    // No cap (psi+ + eps below pi - 1e-3, psi- above eps + 1e-3), and a and
    // A = a + b within a quarter turn. A NaN (a pair near a pole, g or psi)
    // fails every comparison.
    const M open = L::both(L::gt(L::mul(side, cosPsi), minusCapReach),
                           L::both(L::gt(cosA, zero), L::gt(cosTurn, zero)));
    const M skip = L::both(open, L::both(L::gt(sinA, L::broadcast(frame.sinGapFar)),
                                         L::gt(sinTurn, L::broadcast(frame.sinTurnFar))));
    const M count = L::both(open, L::both(L::gt(sinA, L::broadcast(frame.sinGapNear)),
                                          L::lt(sinTurn, L::broadcast(frame.sinTurnNear))));
    skipped[j >> 6] |= static_cast<std::uint64_t>(L::bits(skip)) << (j & 63);
    counted[j >> 6] |= static_cast<std::uint64_t>(L::bits(count)) << (j & 63);
  }
}

// Pairs begin .. end-1 of the gathered ones belong to candidate c.
struct BandSegment {
  std::int32_t candidate, begin, end;
};

// The band tests of the gathered segments, one after another, and their
// verdicts joined to the marks of the tile positions `at` they came from.
template <class L>
CULL_LANES_FN void bandSegments(Gathered const& pairs, BandSegment const* segments,
                                std::int32_t segmentCount, std::int16_t const* at,
                                LaneFrame const* frames, LaneMarks* marks) {
  std::uint64_t skipped[kTileWords] = {};
  std::uint64_t counted[kTileWords] = {};
  for (std::int32_t s = 0; s < segmentCount; ++s)
    bandTest<L>(pairs, segments[s].begin, (segments[s].end + 7) & ~7,
                frames[segments[s].candidate], skipped, counted);
  for (std::int32_t s = 0; s < segmentCount; ++s) {
    LaneMarks& m = marks[segments[s].candidate];
    for (std::int32_t e = segments[s].begin; e < segments[s].end; ++e) {
      const std::uint64_t bit = std::uint64_t{1} << (at[e] & 63);
      m.far[at[e] >> 6] |= (skipped[e >> 6] >> (e & 63) & 1) != 0 ? bit : 0;
      m.near[at[e] >> 6] |= (counted[e >> 6] >> (e & 63) & 1) != 0 ? bit : 0;
    }
  }
}

// Both tests for `candidates` frames (at most kMarkedAtOnce): the cosine
// test on the whole tile for each, then the band test on the pairs they
// leave open, gathered into `pairs` one candidate after another, each from a
// multiple of 8 (no vector mixes two frames). All band tests come after all
// cosine tests, so that the band tests of several candidates, each a short
// chain of square roots and a division, overlap. Their verdicts join far and
// near.
template <class L>
CULL_LANES_FN void markLanes(Tile const& tile, LaneFrame const* frames, LaneMarks* marks,
                             std::int32_t candidates, Gathered& pairs) {
  for (std::int32_t c = 0; c < candidates; ++c) {
    for (int w = 0; w < kTileWords; ++w) {
      marks[c].far[w] = 0;
      marks[c].near[w] = 0;
    }
    if (frames[c].nearWanted) {
      cosineTest<L, true>(tile, frames[c], marks[c]);
    } else {
      cosineTest<L, false>(tile, frames[c], marks[c]);
    }
    marks[c].cosineSkips = 0;
    for (int w = 0; w < kTileWords; ++w) marks[c].cosineSkips += bitCount(marks[c].far[w]);
  }
  BandSegment segments[kMarkedAtOnce + 1];
  std::int32_t segmentCount = 0;
  std::int16_t at[kTile];
  std::int32_t n = 0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::int32_t c = 0; c < candidates; ++c) {
    if (!frames[c].band) continue;
    std::int32_t begin = n;
    for (std::int32_t w = 0; w < kTileWords; ++w) {
      for (std::uint64_t open = tileWord(tile.size, w) & ~(marks[c].far[w] | marks[c].near[w]);
           open != 0; open &= open - 1) {
        if (n == kTile) {  // full: test what is gathered, go on from the start
          if (n > begin) segments[segmentCount++] = {c, begin, n};
          bandSegments<L>(pairs, segments, segmentCount, at, frames, marks);
          segmentCount = 0;
          n = 0;
          begin = 0;
        }
        const std::int32_t j = 64 * w + trailingZeros(open);
        at[n] = static_cast<std::int16_t>(j);
        pairs.x0[n] = *tile.lanes(0, j);
        pairs.x1[n] = *tile.lanes(1, j);
        pairs.x2[n] = *tile.lanes(2, j);
        pairs.y0[n] = *tile.lanes(3, j);
        pairs.y1[n] = *tile.lanes(4, j);
        pairs.y2[n] = *tile.lanes(5, j);
        ++n;
      }
    }
    if (n == begin) continue;
    segments[segmentCount++] = {c, begin, n};
    for (; (n & 7) != 0; ++n) {
      pairs.x0[n] = pairs.x1[n] = pairs.x2[n] = nan;
      pairs.y0[n] = pairs.y1[n] = pairs.y2[n] = nan;
    }
  }
  bandSegments<L>(pairs, segments, segmentCount, at, frames, marks);
}

// The rotation check on the tile (engine/lanes.h): the residual of every
// pair by inlierResidual's arithmetic, the three partial sums as it forms
// them, and the one it returns (the first above the limit, else the last)
// into dist; returns the number within the limit.
template <class L>
CULL_LANES_FN std::int32_t checkLanes(Tile const& tile, double const* Rc, double chordSq,
                                      double* dist) {
  using V = typename L::V;
  // Row r of the column-major Rc: Rc[r], Rc[3 + r], Rc[6 + r].
  const double rows[9] = {Rc[0], Rc[3], Rc[6], Rc[1], Rc[4], Rc[7], Rc[2], Rc[5], Rc[8]};
  const V limit = L::broadcast(chordSq);
  std::int32_t inliers = 0;
  const std::int32_t lanes = (tile.size + 7) & ~7;
  for (std::int32_t word = 0; 64 * word < lanes; ++word) {
    std::uint64_t within = 0;
    const std::int32_t end = lanes - 64 * word < 64 ? lanes : 64 * word + 64;
    for (std::int32_t j = 64 * word; j < end; j += L::kWidth) {
      const V a = L::loadu(tile.lanes(0, j)), b = L::loadu(tile.lanes(1, j)),
              c = L::loadu(tile.lanes(2, j));
      const V ex = L::sub(rowTimes<L>(rows, 0, a, b, c), L::loadu(tile.lanes(3, j)));
      const V d1 = L::mul(ex, ex);
      const V ey = L::sub(rowTimes<L>(rows, 1, a, b, c), L::loadu(tile.lanes(4, j)));
      const V d2 = L::add(d1, L::mul(ey, ey));
      const V ez = L::sub(rowTimes<L>(rows, 2, a, b, c), L::loadu(tile.lanes(5, j)));
      const V d3 = L::add(d2, L::mul(ez, ez));
      const V d = L::select(L::gt(d1, limit), d1, L::select(L::gt(d2, limit), d2, d3));
      L::store(dist + j, d);
      within |= static_cast<std::uint64_t>(L::bits(L::le(d, limit))) << (j & 63);
    }
    inliers += bitCount(within & tileWord(tile.size, word));
  }
  return inliers;
}

}  // namespace
}  // namespace cull
