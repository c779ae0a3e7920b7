// The lanes in AVX-512, eight doubles at a time (engine/laneWidths.h).
#include "engine/laneWidths.h"

#include <algorithm>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>

// Runs the same two tile operations on 512-bit registers, with comparisons giving one bit per lane
// instead of a full-width vector. Calls go from the public function through a target("avx512f")
// wrapper, where the lane templates are inlined with Avx512Lanes. Callers must already know that
// the processor has AVX-512F, since true is returned without a test. Where the build conditions
// fail, both functions return false and write nothing.
#define CULL_LANES_FN __attribute__((always_inline, target("avx512f"))) inline
#include "engine/laneBody.h"

namespace cull {

namespace {

struct Avx512Lanes {
  static constexpr int kWidth = 8;
  using V = __m512d;
  using M = __mmask8;
  // Needs an address that is a multiple of 64, twice what the AVX2 lanes ask; store has the same
  // rule.
  static CULL_LANES_FN V load(double const* p) { return _mm512_load_pd(p); }
  static CULL_LANES_FN V loadu(double const* p) { return _mm512_loadu_pd(p); }
  static CULL_LANES_FN void store(double* p, V v) { _mm512_store_pd(p, v); }
  static CULL_LANES_FN V broadcast(double a) { return _mm512_set1_pd(a); }
  static CULL_LANES_FN V add(V a, V b) { return _mm512_add_pd(a, b); }
  static CULL_LANES_FN V sub(V a, V b) { return _mm512_sub_pd(a, b); }
  // AVX-512F includes fused multiply-add, so a product and a following add keep their two
  // roundings only while the compiler is kept from contracting them.
  static CULL_LANES_FN V mul(V a, V b) { return _mm512_mul_pd(a, b); }
  static CULL_LANES_FN V div(V a, V b) { return _mm512_div_pd(a, b); }
  // The zero-masked form, every lane kept: the plain one reads an undefined
  // register, of which GCC 12 warns.
  static CULL_LANES_FN V sqrt(V a) { return _mm512_maskz_sqrt_pd(0xff, a); }
  static CULL_LANES_FN M lt(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
  static CULL_LANES_FN M le(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
  static CULL_LANES_FN M gt(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
  static CULL_LANES_FN M ge(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
  // The operands promote to int, hence the cast back. Plain integer operators also stay within
  // AVX-512F, whereas the 8-bit mask intrinsics need AVX-512DQ.
  static CULL_LANES_FN M both(M a, M b) { return static_cast<M>(a & b); }
  static CULL_LANES_FN M either(M a, M b) { return static_cast<M>(a | b); }
  // A set bit picks the last operand, so a goes last to be the value of true lanes.
  static CULL_LANES_FN V select(M m, V a, V b) { return _mm512_mask_blend_pd(m, b, a); }
  static CULL_LANES_FN unsigned bits(M m) { return m; }
};

__attribute__((target("avx512f"))) void markAvx512(Tile const& tile, LaneFrame const* frames,
                                          LaneMarks* marks, std::int32_t candidates) {
  // Working space on this call's own stack, so threads marking at the same time share none of it.
  Gathered pairs;
  markLanes<Avx512Lanes>(tile, frames, marks, candidates, pairs);
}

__attribute__((target("avx512f"))) std::int32_t checkAvx512(Tile const& tile, double const* Rc,
                                                   double chordSq, double* out) {
  return checkLanes<Avx512Lanes>(tile, Rc, chordSq, out);
}

}  // namespace

bool checkTileAvx512(Tile const& tile, double const* Rc, double chordSq, double* dist,
                  std::int32_t& inliers) {
  // Aligned to 64 bytes so that a whole register can be stored with the aligned form.
  alignas(64) double out[kTile];
  inliers = checkAvx512(tile, Rc, chordSq, out);
  std::copy(out, out + tile.size, dist);
  return true;
}

bool markTileAvx512(Tile const& tile, LaneFrame const* frames, LaneMarks* marks,
                  std::int32_t candidates) {
  markAvx512(tile, frames, marks, candidates);
  return true;
}

}  // namespace cull

#else

namespace cull {
bool markTileAvx512(Tile const&, LaneFrame const*, LaneMarks*, std::int32_t) { return false; }
bool checkTileAvx512(Tile const&, double const*, double, double*, std::int32_t&) { return false; }
}  // namespace cull

#endif
