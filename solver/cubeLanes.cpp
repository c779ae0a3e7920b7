#include "solver/cubeLanes.h"

#include <cstddef>

// A 4-wide AVX2 copy of the residual lanes, chosen at run time, where GCC or
// Clang builds for x86-64 outside Windows (whose GCC does not align AVX
// spills on the stack). It brings no fused multiply-add (-ffp-contract=off,
// and FMA is a feature of its own), so both copies give the same bits.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && !defined(_WIN32)
#define CULL_AVX2_LANES 1
#endif

#if defined(__GNUC__) || defined(__clang__)
#define CULL_ALWAYS_INLINE __attribute__((always_inline)) inline
#elif defined(_MSC_VER)
#define CULL_ALWAYS_INLINE __forceinline
#else
#define CULL_ALWAYS_INLINE inline
#endif

namespace cull {

namespace {

// The body of both copies, inlined into each, so that each is vectorised
// for its own instruction set.
CULL_ALWAYS_INLINE void residualLanes(CandidateBlock const& block, double const* R,
                                      double* __restrict residual) {
  const double r0 = R[0], r1 = R[1], r2 = R[2], r3 = R[3], r4 = R[4], r5 = R[5];
  const double r6 = R[6], r7 = R[7], r8 = R[8];
  double const* __restrict a = block.x0;
  double const* __restrict b = block.x1;
  double const* __restrict c = block.x2;
  double const* __restrict p = block.y0;
  double const* __restrict q = block.y1;
  double const* __restrict s = block.y2;
  const std::ptrdiff_t n = block.count;
  for (std::ptrdiff_t j = 0; j < n; ++j) {
    // inlierResidual's sums, one coordinate at a time, in its order.
    const double ux = (r0 * a[j] + r3 * b[j]) + r6 * c[j];
    const double uy = (r1 * a[j] + r4 * b[j]) + r7 * c[j];
    const double uz = (r2 * a[j] + r5 * b[j]) + r8 * c[j];
    const double d = (ux - p[j]) * (ux - p[j]);
    const double e = d + (uy - q[j]) * (uy - q[j]);
    residual[j] = e + (uz - s[j]) * (uz - s[j]);
  }
}

void residualsBaseline(CandidateBlock const& block, double const* R, double* residual) {
  residualLanes(block, R, residual);
}

#if CULL_AVX2_LANES
__attribute__((target("avx2"))) void residualsAvx2(CandidateBlock const& block, double const* R,
                                                   double* residual) {
  residualLanes(block, R, residual);
}

bool cpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

void residuals(CandidateBlock const& block, double const* R, double* residual) {
#if CULL_AVX2_LANES
  static const bool avx2 = cpuHasAvx2();
  if (avx2) {
    residualsAvx2(block, R, residual);
    return;
  }
#endif
  residualsBaseline(block, R, residual);
}

}  // namespace

void gatherCandidates(double const* X, double const* Y, std::int32_t const* ids,
                      std::int32_t count, CandidateBlock& block) {
  for (std::int32_t j = 0; j < count; ++j) {
    const std::ptrdiff_t at = 3 * static_cast<std::ptrdiff_t>(ids[j]);
    block.x0[j] = X[at];
    block.x1[j] = X[at + 1];
    block.x2[j] = X[at + 2];
    block.y0[j] = Y[at];
    block.y1[j] = Y[at + 1];
    block.y2[j] = Y[at + 2];
  }
  block.ids = ids;
  block.count = count;
}

std::int32_t testCandidates(CandidateBlock const& block, double const* R, double wide,
                            double chordSq, std::int32_t* hits, std::int32_t& inliers) {
  double residual[kCandidateBlock];
  residuals(block, R, residual);
  std::int32_t found = 0;
  std::int32_t in = 0;
  for (std::int32_t j = 0; j < block.count; ++j) {
    const int hit = residual[j] <= wide;
    hits[found] = block.ids[j];
    found += hit;
    in += hit & (residual[j] <= chordSq);
  }
  inliers = in;
  return found;
}

}  // namespace cull
