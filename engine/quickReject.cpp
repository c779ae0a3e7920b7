#include "engine/quickReject.h"

#include <cstddef>

#include "engine/classify.h"

// A 4-wide AVX2 copy of the lanes, chosen at run time, where GCC or Clang
// builds for x86-64 outside Windows (whose GCC does not align AVX spills on
// the stack). AVX2 brings no fused multiply-add here (-ffp-contract=off, and
// FMA is a feature of its own), so both copies give the same bits.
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
CULL_ALWAYS_INLINE void markLanes(double const* X, double const* Y,
                                                     std::int32_t begin, std::int32_t end,
                                                     double const* Rx, double const* Ry,
                                                     PassAngles const& angles, double* keep) {
  // Locals, so that the stores to keep cannot be read as changing them.
  const double x0 = Rx[0], x1 = Rx[1], x2 = Rx[2], x3 = Rx[3], x4 = Rx[4], x5 = Rx[5];
  const double x6 = Rx[6], x7 = Rx[7], x8 = Rx[8];
  const double y0 = Ry[0], y1 = Ry[1], y2 = Ry[2], y3 = Ry[3], y4 = Ry[4], y5 = Ry[5];
  const double y6 = Ry[6], y7 = Ry[7], y8 = Ry[8];
  const double cosReach = angles.cosReach;
  const double sinReach = angles.sinReach;
  double const* __restrict xs = X + 3 * static_cast<std::ptrdiff_t>(begin);
  double const* __restrict ys = Y + 3 * static_cast<std::ptrdiff_t>(begin);
  double* __restrict out = keep;
  // A 64-bit index, so that 3 * j cannot wrap even where signed overflow is
  // defined to (-fwrapv), which would keep the loop from being vectorised.
  const std::ptrdiff_t n = end - begin;
  for (std::ptrdiff_t j = 0; j < n; ++j) {
    const double a = xs[3 * j], b = xs[3 * j + 1], c = xs[3 * j + 2];
    const double d = ys[3 * j], e = ys[3 * j + 1], f = ys[3 * j + 2];
    // The rows of the frames applied as the written path applies them.
    const double xx = (x0 * a + x1 * b) + x2 * c;
    const double xy = (x3 * a + x4 * b) + x5 * c;
    const double cx = (x6 * a + x7 * b) + x8 * c;
    const double yx = (y0 * d + y1 * e) + y2 * f;
    const double yy = (y3 * d + y4 * e) + y5 * f;
    const double cy = (y6 * d + y7 * e) + y8 * f;
    const double azimuthSquares = (yx * yx + yy * yy) * (xx * xx + xy * xy);
    // A flag as a double: GCC vectorises a double result with SSE2 alone.
    out[j] = quickSkip(cx, cy, azimuthSquares, cosReach, sinReach) ? 0.0 : 1.0;
  }
}

#if CULL_AVX2_LANES
bool cpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace

void markWrittenPathBaseline(double const* X, double const* Y, std::int32_t begin,
                             std::int32_t end, double const* Rx, double const* Ry,
                             PassAngles const& angles, double* keep) {
  markLanes(X, Y, begin, end, Rx, Ry, angles, keep);
}

#if CULL_AVX2_LANES
__attribute__((target("avx2"))) static void markWrittenPathAvx2(
    double const* X, double const* Y, std::int32_t begin, std::int32_t end, double const* Rx,
    double const* Ry, PassAngles const& angles, double* keep) {
  markLanes(X, Y, begin, end, Rx, Ry, angles, keep);
}
#endif

bool markWrittenPathWide(double const* X, double const* Y, std::int32_t begin, std::int32_t end,
                         double const* Rx, double const* Ry, PassAngles const& angles,
                         double* keep) {
#if CULL_AVX2_LANES
  static const bool avx2 = cpuHasAvx2();
  if (avx2) {
    markWrittenPathAvx2(X, Y, begin, end, Rx, Ry, angles, keep);
    return true;
  }
#else
  (void)X, (void)Y, (void)begin, (void)end, (void)Rx, (void)Ry, (void)angles, (void)keep;
#endif
  return false;
}

void markWrittenPath(double const* X, double const* Y, std::int32_t begin, std::int32_t end,
                     double const* Rx, double const* Ry, PassAngles const& angles,
                     double* keep) {
  if (!markWrittenPathWide(X, Y, begin, end, Rx, Ry, angles, keep))
    markWrittenPathBaseline(X, Y, begin, end, Rx, Ry, angles, keep);
}

}  // namespace cull
