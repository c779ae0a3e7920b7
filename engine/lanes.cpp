/*
 * Runs the shared lane templates on tiles of pairs and picks, at run time, the widest vector width
 * that the build and the CPU both offer. A caller fills a Tile with loadTile and, for marking, a
 * LaneFrame for each candidate, then calls markTile or checkTile. Each of these keeps its chosen
 * function in a static pointer, while the variants ending in In take the width from the caller and
 * report whether it ran. One-lane and SSE2 versions are instantiated here; the wider ones are
 * reached through engine/laneWidths.h.
 */
#include "engine/lanes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define CULL_SSE2_LANES 1
#endif

#if defined(_MSC_VER) && !defined(__clang__)
#define CULL_LANES_FN __forceinline
#else
#define CULL_LANES_FN __attribute__((always_inline)) inline
#endif
#include "engine/laneBody.h"
#include "engine/laneWidths.h"

namespace cull {

namespace {

// Plain doubles: the lanes on any CPU, one at a time.
struct OneLane {
  // A width has to divide 8: the loops run to counts rounded up to a multiple of 8, and a vector
  // must not straddle that end.
  static constexpr int kWidth = 1;
  using V = double;
  using M = bool;
  static V load(double const* p) { return *p; }
  static V loadu(double const* p) { return *p; }
  static void store(double* p, V v) { *p = v; }
  static V broadcast(double a) { return a; }
  static V add(V a, V b) { return a + b; }
  static V sub(V a, V b) { return a - b; }
  static V mul(V a, V b) { return a * b; }
  static V div(V a, V b) { return a / b; }
  static V sqrt(V a) { return std::sqrt(a); }
  static M lt(V a, V b) { return a < b; }
  static M le(V a, V b) { return a <= b; }
  static M gt(V a, V b) { return a > b; }
  static M ge(V a, V b) { return a >= b; }
  static M both(M a, M b) { return a && b; }
  static M either(M a, M b) { return a || b; }
  static V select(M m, V a, V b) { return m ? a : b; }
  static unsigned bits(M m) { return m ? 1u : 0u; }
};

#if CULL_SSE2_LANES
// Two lanes of SSE2, which every x86-64 CPU has. The comparisons are the
// ordered ones, false for NaN.
struct Sse2Lanes {
  static constexpr int kWidth = 2;
  using V = __m128d;
  using M = __m128d;
  // Needs a 16-byte aligned address, which the 64-byte alignment of Gathered provides; tile planes
  // can start anywhere and go through loadu.
  static V load(double const* p) { return _mm_load_pd(p); }
  static V loadu(double const* p) { return _mm_loadu_pd(p); }
  static void store(double* p, V v) { _mm_store_pd(p, v); }
  static V broadcast(double a) { return _mm_set1_pd(a); }
  static V add(V a, V b) { return _mm_add_pd(a, b); }
  static V sub(V a, V b) { return _mm_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm_mul_pd(a, b); }
  static V div(V a, V b) { return _mm_div_pd(a, b); }
  static V sqrt(V a) { return _mm_sqrt_pd(a); }
  static M lt(V a, V b) { return _mm_cmplt_pd(a, b); }
  static M le(V a, V b) { return _mm_cmple_pd(a, b); }
  static M gt(V a, V b) { return _mm_cmpgt_pd(a, b); }
  static M ge(V a, V b) { return _mm_cmpge_pd(a, b); }
  static M both(M a, M b) { return _mm_and_pd(a, b); }
  static M either(M a, M b) { return _mm_or_pd(a, b); }
  // A comparison leaves each lane all ones or all zeros, so the masks pass exactly one of a and b
  // through, bit for bit, NaN included.
  static V select(M m, V a, V b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
  // Collects the sign bit of each lane: a mask true only in lane 1 gives 2, which the callers
  // shift to the pair's place in the 64-bit word.
  static unsigned bits(M m) { return static_cast<unsigned>(_mm_movemask_pd(m)); }
};
#endif

using MarkFunction = bool (*)(Tile const&, LaneFrame const*, LaneMarks*, std::int32_t);
using CheckFunction = bool (*)(Tile const&, double const*, double, double*, std::int32_t&);

bool markOne(Tile const& tile, LaneFrame const* frames, LaneMarks* marks,
             std::int32_t candidates) {
  // Scratch of 6 * 256 doubles, 12 KiB on the stack, left uninitialised because markLanes writes
  // each slot, padding included, before the band test loads it.
  Gathered pairs;
  markLanes<OneLane>(tile, frames, marks, candidates, pairs);
  return true;
}

bool markSse2(Tile const& tile, LaneFrame const* frames, LaneMarks* marks,
              std::int32_t candidates) {
#if CULL_SSE2_LANES
  Gathered pairs;
  markLanes<Sse2Lanes>(tile, frames, marks, candidates, pairs);
  return true;
#else
  (void)tile, (void)frames, (void)marks, (void)candidates;
  return false;
#endif
}

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && !defined(_WIN32)
#define CULL_WIDE_LANES 1
// libgcc's and compiler-rt's checks include the system's support for the
// wider registers.
bool cpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
// Asks for the foundation set alone, so lanes chosen by this answer may not rely on other AVX-512
// subsets.
bool cpuHasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}
#endif

bool checkOne(Tile const& tile, double const* Rc, double chordSq, double* dist,
              std::int32_t& inliers) {
  // checkLanes stores whole aligned vectors up to the size rounded up to 8, while dist need hold
  // only tile.size doubles at any alignment. For 13 pairs it writes 16 values here and 13 are
  // copied out.
  alignas(64) double out[kTile];
  inliers = checkLanes<OneLane>(tile, Rc, chordSq, out);
  std::copy(out, out + tile.size, dist);
  return true;
}

bool checkSse2(Tile const& tile, double const* Rc, double chordSq, double* dist,
               std::int32_t& inliers) {
#if CULL_SSE2_LANES
  alignas(64) double out[kTile];
  inliers = checkLanes<Sse2Lanes>(tile, Rc, chordSq, out);
  std::copy(out, out + tile.size, dist);
  return true;
#else
  (void)tile, (void)Rc, (void)chordSq, (void)dist, (void)inliers;
  return false;
#endif
}

CheckFunction widestCheck() {
  if (laneWidthAvailable(8)) return checkTileAvx512;
  if (laneWidthAvailable(4)) return checkTileAvx2;
#if CULL_SSE2_LANES
  return checkSse2;
#else
  return checkOne;
#endif
}

// The widest lanes of this CPU, chosen once.
MarkFunction widestLanes() {
  if (laneWidthAvailable(8)) return markTileAvx512;
  if (laneWidthAvailable(4)) return markTileAvx2;
#if CULL_SSE2_LANES
  return markSse2;
#else
  return markOne;
#endif
}

// Row r of a row-major matrix dotted with row c, the products added left to
// right.
double rowsDot(double const* R, int r, int c) {
  return (R[3 * r] * R[3 * c] + R[3 * r + 1] * R[3 * c + 1]) + R[3 * r + 2] * R[3 * c + 2];
}

}  // namespace

// The CPU is queried on the first call that gets past the narrow widths, and the answers are kept
// in statics. A width other than 1, 2, 4 or 8 yields false.
bool laneWidthAvailable(int width) {
  if (width == 1) return true;
#if CULL_SSE2_LANES
  if (width == 2) return true;
#endif
#if CULL_WIDE_LANES
  static const bool avx2 = cpuHasAvx2();
  static const bool avx512 = cpuHasAvx512();
  if (width == 4) return avx2;
  if (width == 8) return avx512;
#endif
  return false;
}

// Only the tail is copied; the planes are kept as pointers into X and Y, so both arrays must
// outlive the tile's use.
void loadTile(double const* X, double const* Y, std::int32_t stride, std::int32_t begin,
              std::int32_t size, Tile& tile) {
  tile.begin = begin;
  tile.size = size;
  tile.body = size & ~7;
  for (int c = 0; c < 3; ++c) {
    // Widened before multiplying, so that c * stride cannot overflow 32 bits.
    tile.plane[c] = X + c * static_cast<std::ptrdiff_t>(stride) + begin;
    tile.plane[3 + c] = Y + c * static_cast<std::ptrdiff_t>(stride) + begin;
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // For size 13, body is 8: slots 0 to 4 take positions 8 to 12 and slots 5 to 7 become NaN. When
  // size is a multiple of 8 the tail is all NaN and the planes are not read past their end.
  for (int p = 0; p < 6; ++p)
    for (std::int32_t j = tile.body; j < tile.body + 8; ++j)
      tile.tail[p][j - tile.body] = j < size ? tile.plane[p][j] : nan;
}

bool laneFrame(double const* R) {
  // The dot product is symmetric, so the six pairs with c >= r cover the whole matrix.
  for (int r = 0; r < 3; ++r) {
    for (int c = r; c < 3; ++c) {
      const double off = rowsDot(R, r, c) - (r == c ? 1.0 : 0.0);
      // Written as a negated <= so that a NaN, which fails the comparison, is refused.
      if (!(std::fabs(off) <= 1e-10)) return false;
    }
  }
  return true;
}

namespace {

// Whether the lanes may mark pairs far in these frames: unit columns and
// orthonormal frames, which the cosine test's argument reads.
bool farAllowed(Pass const& pass, double const* Rx, double const* Ry) {
  return pass.unitColumns && laneFrame(Rx) && laneFrame(Ry);
}

}  // namespace

LaneFrame laneFrameOf(Pass const& pass, double const* Rx, double const* Ry) {
  LaneFrame f;
  for (int e = 0; e < 9; ++e) {
    f.Rx[e] = Rx[e];
    f.Ry[e] = Ry[e];
  }
  PassAngles const& a = pass.angles;
  // With -2, d = -2 - cx * cy stays negative for cosines off the poles (0.6 and -0.5 give -1.7),
  // so the cosine test marks nothing far.
  f.farCos = farAllowed(pass, Rx, Ry) ? a.farCos : -2.0;
  f.nearCos = a.nearCos;
  f.nearWanted = true;
  f.band = a.band;
  f.cosEps = a.cosEps;
  f.sinEps = a.sines.sinEps;
  f.sinGapNear = a.sinGapNear;
  f.sinGapFar = a.sinGapFar;
  f.sinTurnNear = a.sinTurnNear;
  f.sinTurnFar = a.sinTurnFar;
  f.cosCapReach = a.cosCapReach;
  return f;
}

// Starts from the full frame and replaces the far angle. The band test must be off as well: it
// would gather the pairs left open and add far bits decided by other angles.
LaneFrame reachFrameOf(Pass const& pass, double const* Rx, double const* Ry) {
  LaneFrame f = laneFrameOf(pass, Rx, Ry);
  f.farCos = farAllowed(pass, Rx, Ry) ? pass.angles.reachCos : -2.0;
  f.nearWanted = false;
  f.band = false;
  return f;
}

// The static is initialised once, even with concurrent first calls. The result of the call is
// dropped because widestLanes picks a wide function only after laneWidthAvailable agrees.
void markTile(Tile const& tile, LaneFrame const* frames, LaneMarks* marks,
              std::int32_t candidates) {
  static const MarkFunction widest = widestLanes();
  widest(tile, frames, marks, candidates);
}

std::int32_t checkTile(Tile const& tile, double const* Rc, double chordSq, double* dist) {
  static const CheckFunction widest = widestCheck();
  std::int32_t inliers = 0;
  widest(tile, Rc, chordSq, dist, inliers);
  return inliers;
}

// Widths 4 and 8 ask laneWidthAvailable first, and the short circuit keeps a CPU without those
// instructions from entering the code. Width 2 needs no such test, since checkSse2 itself returns
// false where SSE2 is not built. On false, inliers and dist keep their old contents.
bool checkTileIn(int width, Tile const& tile, double const* Rc, double chordSq, double* dist,
                 std::int32_t& inliers) {
  switch (width) {
    case 1:
      return checkOne(tile, Rc, chordSq, dist, inliers);
    case 2:
      return checkSse2(tile, Rc, chordSq, dist, inliers);
    case 4:
      return laneWidthAvailable(4) && checkTileAvx2(tile, Rc, chordSq, dist, inliers);
    case 8:
      return laneWidthAvailable(8) && checkTileAvx512(tile, Rc, chordSq, dist, inliers);
    default:
      return false;
  }
}

// Guards the wide calls in the same order as checkTileIn. More than kMarkedAtOnce candidates would
// overrun the segment array in markLanes, and no width checks the count.
bool markTileIn(int width, Tile const& tile, LaneFrame const* frames, LaneMarks* marks,
                std::int32_t candidates) {
  switch (width) {
    case 1:
      return markOne(tile, frames, marks, candidates);
    case 2:
      return markSse2(tile, frames, marks, candidates);
    case 4:
      return laneWidthAvailable(4) && markTileAvx2(tile, frames, marks, candidates);
    case 8:
      return laneWidthAvailable(8) && markTileAvx512(tile, frames, marks, candidates);
    default:
      return false;
  }
}

}  // namespace cull
