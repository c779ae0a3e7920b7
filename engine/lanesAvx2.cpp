// The lanes in AVX2, four doubles at a time (engine/laneWidths.h).
#include "engine/laneWidths.h"

#include <algorithm>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>

// Supplies 256-bit operations to the lane templates and wraps the results as two tile functions,
// one marking pairs for a set of candidates, one counting a rotation's inliers. Each public
// function calls a target("avx2") wrapper, which instantiates the template with Avx2Lanes. The
// wrapper is needed because an always_inline function with this target can't be inlined into a
// caller built without it. Nothing here tests the processor, so callers must know it has AVX2.
// Other builds get stubs that return false.
#define CULL_LANES_FN __attribute__((always_inline, target("avx2"))) inline
#include "engine/laneBody.h"

namespace cull {

namespace {

struct Avx2Lanes {
  static constexpr int kWidth = 4;
  using V = __m256d;
  using M = __m256d;
  // The address must be a multiple of 32, or the load faults; loadu has no such rule.
  static CULL_LANES_FN V load(double const* p) { return _mm256_load_pd(p); }
  static CULL_LANES_FN V loadu(double const* p) { return _mm256_loadu_pd(p); }
  static CULL_LANES_FN void store(double* p, V v) { _mm256_store_pd(p, v); }
  static CULL_LANES_FN V broadcast(double a) { return _mm256_set1_pd(a); }
  static CULL_LANES_FN V add(V a, V b) { return _mm256_add_pd(a, b); }
  static CULL_LANES_FN V sub(V a, V b) { return _mm256_sub_pd(a, b); }
  static CULL_LANES_FN V mul(V a, V b) { return _mm256_mul_pd(a, b); }
  static CULL_LANES_FN V div(V a, V b) { return _mm256_div_pd(a, b); }
  static CULL_LANES_FN V sqrt(V a) { return _mm256_sqrt_pd(a); }
  // Ordered and quiet, like the three below: a lane with a NaN on either side compares false.
  static CULL_LANES_FN M lt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
  static CULL_LANES_FN M le(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
  static CULL_LANES_FN M gt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
  static CULL_LANES_FN M ge(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
  static CULL_LANES_FN M both(M a, M b) { return _mm256_and_pd(a, b); }
  static CULL_LANES_FN M either(M a, M b) { return _mm256_or_pd(a, b); }
  // blendv takes its second operand where the mask's sign bit is set, hence b before a: true lanes
  // yield a.
  static CULL_LANES_FN V select(M m, V a, V b) { return _mm256_blendv_pd(b, a, m); }
  // Lane 0 becomes bit 0, so lanes 0 and 2 true give 5.
  static CULL_LANES_FN unsigned bits(M m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
};

__attribute__((target("avx2"))) void markAvx2(Tile const& tile, LaneFrame const* frames,
                                          LaneMarks* marks, std::int32_t candidates) {
  Gathered pairs;
  markLanes<Avx2Lanes>(tile, frames, marks, candidates, pairs);
}

__attribute__((target("avx2"))) std::int32_t checkAvx2(Tile const& tile, double const* Rc,
                                                   double chordSq, double* out) {
  return checkLanes<Avx2Lanes>(tile, Rc, chordSq, out);
}

}  // namespace

bool checkTileAvx2(Tile const& tile, double const* Rc, double chordSq, double* dist,
                  std::int32_t& inliers) {
  alignas(64) double out[kTile];
  inliers = checkAvx2(tile, Rc, chordSq, out);
  // Only tile.size distances leave the aligned buffer, so dist needs no alignment and no room for
  // a full tile.
  std::copy(out, out + tile.size, dist);
  return true;
}

bool markTileAvx2(Tile const& tile, LaneFrame const* frames, LaneMarks* marks,
                  std::int32_t candidates) {
  markAvx2(tile, frames, marks, candidates);
  return true;
}

}  // namespace cull

#else

namespace cull {
// False tells the caller that nothing was marked; marks is untouched.
bool markTileAvx2(Tile const&, LaneFrame const*, LaneMarks*, std::int32_t) { return false; }
bool checkTileAvx2(Tile const&, double const*, double, double*, std::int32_t&) { return false; }
}  // namespace cull

#endif
