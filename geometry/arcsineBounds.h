#pragma once

// Two written comparisons with an arcsine, each with a quick test on the
// argument alone that provably gives the same outcome, so that the arcsine
// is formed only where it can matter.
//
// What both assume of std::asin: on normal arguments in [2^-1000, 1] it is
// within 256 ulps of the exact arcsine, far more than the libms in use are
// off by. An ulp of a normal y is at most y 2^-52.

#include <cmath>

namespace cull {

// The extension ext capped by the arcsine of T: g = asin(T) replaces ext when
// T <= 1 and !(g > ext), which also replaces a NaN ext; otherwise ext as it
// is (T > 1, T NaN, or g above ext).
inline double capByArcsine(double ext, double T) {
  // The quick test T >= 2^-20 and T > ext implies the written g > ext:
  //  - asin(T) >= T + T^3/6 on [0, 1] (the series of asin has no negative
  //    term), and T^3/6 >= T 2^-40/6 > T 2^-43 for T >= 2^-20.
  //  - asin(T) <= (pi/2) T < 2T, so 256 ulps of it are below 2^-43 T.
  //  - Hence g > asin(T) - T^3/6 >= T > ext.
  // A NaN ext or T never passes the quick test; it takes the written path,
  // where a NaN ext is replaced.
  if (T <= 1.0 && !(T >= 0x1p-20 && T > ext)) {
    const double g = std::asin(T);
    if (!(g > ext)) return g;
  }
  return ext;
}

// The written test edge > asin(x), with asin(x) as std::asin gives it.
inline bool exceedsArcsine(double edge, double x) {
  // The quick test x in [2^-1000, 0.5] and edge > fl(1.25 x) implies it:
  //  - asin(x)/x grows on (0, 1] (the series again), so on (0, 0.5]
  //    asin(x) <= x asin(0.5)/0.5 = x pi/3 < 1.0472 x, and the computed
  //    arcsine, 256 ulps above at most, is below 1.0473 x.
  //  - 1.25 x is normal, so fl(1.25 x) >= 1.25 x (1 - 2^-53) > 1.2 x.
  //  - Hence edge > fl(1.25 x) > asin(x) as computed.
  // A NaN edge or x never passes the quick test.
  if (x >= 0x1p-1000 && x <= 0.5 && edge > 1.25 * x) return true;
  return edge > std::asin(x);
}

}  // namespace cull
