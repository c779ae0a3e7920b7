#include "geometry/feasibleRegrionAngles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/angles.h"
#include "numbers.h"

namespace {

using numbers::bitsOf;
using numbers::show;
using numbers::uniform01;

using cull::feasibleLowerSlack;
using cull::feasibleRegrionAngles;
using cull::feasibleUpperSlack;
using cull::kPi;
using cull::kTwoPi;

constexpr double kEps = 0.05;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Exact when no tolerance is given, otherwise within it.
void expectClose(double actual, double expected, double tol, const char* what) {
  if (tol == 0.0) {
    EXPECT_EQ(actual, expected) << what;
  } else {
    EXPECT_NEAR(actual, expected, tol) << what;
  }
}

// Angle between two unit vectors; atan2 of |cross| and dot stays accurate
// near 0 and pi, where acos of the dot product loses half its digits.
double angleBetween(const double a[3], const double b[3]) {
  const double c0 = a[1] * b[2] - a[2] * b[1];
  const double c1 = a[2] * b[0] - a[0] * b[2];
  const double c2 = a[0] * b[1] - a[1] * b[0];
  return std::atan2(std::sqrt(c0 * c0 + c1 * c1 + c2 * c2), a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
}

struct SlackCase {
  const char* what;
  double betax;
  double cosPhi;
  double lo;
  double loTol;
  double hi;
  double hiTol;
};

// The listed cases at eps = 0.05. betax is passed as written and cx as its
// cosine; none of these branches depends on the last bit of either. The
// approximate values are given to two digits as multiples of eps, hence the
// tolerance of half a unit in the second digit.
TEST(FeasibleRegionAngles, ListedCasesTakeTheirBranch) {
  const double twoEps = kEps + kEps;
  const double digit = 0.005 * kEps;
  const std::vector<SlackCase> cases = {
      // |g - 1| < 1e-12: the same-azimuth shortcut, exact zeros.
      {"same azimuth", 1.0, 1.0 - 1e-13, 0.0, 0.0, 0.0, 0.0},
      // Just outside the shortcut the general case gives a tiny slack.
      {"general case next to same azimuth", 1.0, 1.0 - 2e-12, 1e-13, 0.5e-13, 1e-13, 0.5e-13},
      // |g + 1| < 1e-12: the band is 2 eps, clipped at the poles.
      {"opposite, unclipped", 1.0, -1.0, twoEps, 0.0, twoEps, 0.0},
      {"opposite, hi clipped at the antipode", 3.1, -1.0, twoEps, 0.0, kPi - 3.1, 0.0},
      {"opposite, lo clipped at the pole", kEps, -1.0, kEps, 0.0, twoEps, 0.0},
      // Just outside the opposite shortcut the general case agrees with it;
      // at 3.1 the upper root is negative (hi = pi - betax), at eps the lower
      // root is (lo = betax).
      {"general case next to opposite", 1.0, -1.0 + 2e-12, twoEps, 1e-12, twoEps, 1e-12},
      {"general case next to opposite, near antipode", 3.1, -1.0 + 2e-12, twoEps, 1e-12, kPi - 3.1,
       1e-12},
      {"general case next to opposite, near pole", kEps, -1.0 + 2e-12, kEps, 1e-12, twoEps, 1e-12},
      // Both roots positive, near arcs of the arcsine.
      {"general, g = 0.3", 1.0, 0.3, 0.69 * kEps, digit, 0.71 * kEps, digit},
      {"general, g = -0.3", 1.0, -0.3, 1.29 * kEps, digit, 1.31 * kEps, digit},
      // Near the antipode both roots take the far arc, pi - asin.
      {"general, far arcs", 3.0, 0.2, 0.98 * kEps, digit, 0.65 * kEps, digit},
      // x' lies within eps of the tilted pole n-: lower root not positive.
      {"lower root not positive", 0.08, -0.9, 0.08, 0.0, 1.94 * kEps, digit},
      // A NaN cosine fails both shortcuts and both root tests.
      {"NaN cosPhi", 1.0, kNaN, 1.0, 0.0, kPi - 1.0, 0.0},
  };
  const double tanEps = std::tan(kEps);
  for (const SlackCase& c : cases) {
    SCOPED_TRACE(c.what);
    double lo = -1.0;
    double hi = -1.0;
    feasibleRegrionAngles(tanEps, std::cos(c.betax), c.betax, c.cosPhi, kEps, lo, hi);
    expectClose(lo, c.lo, c.loTol, "lo");
    expectClose(hi, c.hi, c.hiTol, "hi");
  }
}

// tan eps = 0 makes cx / t infinite, or NaN when cx is exactly 0; either arc
// then leaves only a rounding residue of a few 1e-16.
TEST(FeasibleRegionAngles, ZeroEpsLeavesOnlyARoundingResidue) {
  struct ZeroCase {
    const char* what;
    double cx;
    double cosPhi;
  };
  const std::vector<ZeroCase> cases = {
      {"cx/t infinite", std::cos(1.0), 0.3},
      {"cx/t NaN", 0.0, 0.3},
      {"lower hemisphere", std::cos(2.5), -0.7},
  };
  for (const ZeroCase& c : cases) {
    SCOPED_TRACE(c.what);
    double lo = -1.0;
    double hi = -1.0;
    feasibleRegrionAngles(0.0, c.cx, std::acos(c.cx), c.cosPhi, 0.0, lo, hi);
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(lo, 1e-15);
    EXPECT_GE(hi, 0.0);
    EXPECT_LE(hi, 1e-15);
  }
}

// The slacks never reach past the poles: 0 <= lo <= betax, 0 <= hi <= pi - betax,
// for every polar angle in [0, pi] (poles included), every eps >= 0 and every
// azimuth cosine, including values a rounding step outside [-1, 1]. The
// one-slack entry points must give the very same doubles.
TEST(FeasibleRegionAngles, SlacksStayWithinThePolarRange) {
  std::vector<double> cosines = {1.0, -1.0, 0.0, 1.0 - 2e-12, -1.0 + 2e-12, 1.0 + 2e-16, -1.0 - 2e-16};
  for (int j = 0; j <= 72; ++j) cosines.push_back(std::cos(kTwoPi * j / 72.0));
  const double epsilons[] = {0.0, 1e-3, 0.05, 0.2, 0.7, 1.5, 3.0};
  for (const double eps : epsilons) {
    const double tanEps = std::tan(eps);
    for (int i = 0; i <= 60; ++i) {
      const double cx = i == 0 ? 1.0 : i == 60 ? -1.0 : std::cos(kPi * i / 60.0);
      const double betax = std::acos(cx);
      for (const double g : cosines) {
        double lo = kNaN;
        double hi = kNaN;
        feasibleRegrionAngles(tanEps, cx, betax, g, eps, lo, hi);
        const std::string where =
            "eps=" + show(eps) + " cx=" + show(cx) + " cosPhi=" + show(g) + " lo=" + show(lo) + " hi=" + show(hi);
        ASSERT_GE(lo, 0.0) << where;
        ASSERT_LE(lo, betax) << where;
        ASSERT_GE(hi, 0.0) << where;
        ASSERT_LE(hi, kPi - betax) << where;
        ASSERT_EQ(bitsOf(feasibleLowerSlack(tanEps, cx, betax, g, eps)), bitsOf(lo)) << where;
        ASSERT_EQ(bitsOf(feasibleUpperSlack(tanEps, cx, betax, g, eps)), bitsOf(hi)) << where;
      }
    }
  }
}

// Steps 3.1 to 3.5 of the general case, transcribed one rounded operation at
// a time in the written order. Results are compared bit for bit downstream,
// so a rewrite that is equal in exact arithmetic (a reciprocal for a
// division, a regrouped product) is a fault that no tolerance can see.
void writtenGeneralCase(double t, double cx, double betax, double g, double& lo, double& hi) {
  const double S = std::sqrt(1.0 - cx * cx);
  const double E = S * g;
  const double P = t * E;
  const double F = t * t + 1.0;
  const double l = std::min((std::sqrt(F - (cx - P) * (cx - P)) + (P - cx) * t) / F, 1.0);
  if (l > 0.0) {
    const double v = l > E - cx / t ? betax - std::asin(l) : betax - (kPi - std::asin(l));
    lo = v > 0.0 ? v : 0.0;
  } else {
    lo = betax;
  }
  const double Q = P + cx;
  const double m = std::min((std::sqrt(F - Q * Q) + Q * t) / F, 1.0);
  if (m > 0.0) {
    const double v = cx / t + E > m ? std::asin(m) - betax : (kPi - std::asin(m)) - betax;
    hi = v > 0.0 ? v : 0.0;
  } else {
    hi = kPi - betax;
  }
}

TEST(FeasibleRegionAngles, GeneralCaseRoundsLikeTheWrittenSteps) {
  constexpr std::uint64_t kSeed = 5550123;
  constexpr int kSamples = 20000;
  std::mt19937_64 rng(kSeed);
  for (int i = 0; i < kSamples; ++i) {
    const double eps = 0.2 * uniform01(rng);
    const double cx = std::cos(kPi * uniform01(rng));
    const double g = std::cos(kTwoPi * uniform01(rng));
    if (std::fabs(g - 1.0) < 1e-12 || std::fabs(g + 1.0) < 1e-12) continue;
    const double betax = std::acos(cx);
    const double t = std::tan(eps);
    double lo = kNaN;
    double hi = kNaN;
    feasibleRegrionAngles(t, cx, betax, g, eps, lo, hi);
    double wantLo = kNaN;
    double wantHi = kNaN;
    writtenGeneralCase(t, cx, betax, g, wantLo, wantHi);
    const std::string where = "seed " + std::to_string(kSeed) + " sample " + std::to_string(i) + ": eps=" +
                              show(eps) + " cx=" + show(cx) + " cosPhi=" + show(g);
    ASSERT_EQ(bitsOf(lo), bitsOf(wantLo)) << where << " lo=" << show(lo) << " want " << show(wantLo);
    ASSERT_EQ(bitsOf(hi), bitsOf(wantHi)) << where << " hi=" << show(hi) << " want " << show(wantHi);
  }
}

// The roots as the general case forms them, before anything is held.
double lowerRoot(double t, double cx, double g) {
  const double P = t * (std::sqrt(1.0 - cx * cx) * g);
  const double F = t * t + 1.0;
  return (std::sqrt(F - (cx - P) * (cx - P)) + (P - cx) * t) / F;
}
double upperRoot(double t, double cx, double g) {
  const double Q = t * (std::sqrt(1.0 - cx * cx) * g) + cx;
  const double F = t * t + 1.0;
  return (std::sqrt(F - Q * Q) + Q * t) / F;
}

// At a tangency (the angle between x' and a tilted pole a right angle minus
// or plus eps) a root is 1, and rounding carries it one unit above in these
// configurations, found near the tangency. Held at 1, the slack is the
// tilted-pole reading (below); an arcsine of the raw root would give NaN
// and a slack of 0, where these are 0.01 to 0.45 rad.
TEST(FeasibleRegionAngles, RootsRoundedAboveOneAreHeldAtOne) {
  struct Case {
    bool upper;  // the root of hi, else of lo
    double eps, cx, cosPhi;
  } const cases[] = {
      {true, 0x1.ef7e2757c4c49p-3, 0x1.366f96fb63f7dp-3, 0x1.8fa0efeb5651ep-2},
      {true, 0x1.1c53aa350a17cp-2, 0x1.4935f6ec7547bp-2, -0x1.14bc0cba8c7d3p-3},
      {true, 0x1.08aa2449b93d4p-2, 0x1.c0893f0033907p-2, -0x1.7617b841007cp-1},
      {false, 0x1.7cf34d0928d09p-3, -0x1.8efd649f5534dp-4, 0x1.f0506ea75444fp-2},
      {false, 0x1.14c03d21e5245p-2, -0x1.7092716cc2ff1p-7, 0x1.eb3e71089bcaap-1},
      {false, 0x1.00f9c88f3f036p-2, -0x1.3f7ee1ab4eb75p-3, 0x1.95d2b9b6a398ap-2},
  };
  for (Case const& c : cases) {
    const double t = std::tan(c.eps);
    const double betax = std::acos(c.cx);
    const std::string where = std::string(c.upper ? "hi" : "lo") + ": eps=" + show(c.eps) +
                              " cx=" + show(c.cx) + " cosPhi=" + show(c.cosPhi);
    // The fixture reaches the case it is about.
    ASSERT_GT(c.upper ? upperRoot(t, c.cx, c.cosPhi) : lowerRoot(t, c.cx, c.cosPhi), 1.0) << where;
    // At the tangency the arcsine is pi/2 on either arc.
    const double expected = c.upper ? kPi / 2 - betax : betax - kPi / 2;
    const double slack = c.upper ? feasibleUpperSlack(t, c.cx, betax, c.cosPhi, c.eps)
                                 : feasibleLowerSlack(t, c.cx, betax, c.cosPhi, c.eps);
    ASSERT_GT(expected, 0.01) << where;
    EXPECT_EQ(bitsOf(slack), bitsOf(expected)) << where << " slack=" << show(slack);
  }
}

// Put y' at azimuth 0, so x' = (sin bx cos phi, sin bx sin phi, cos bx), and
// tilt the pole by eps towards and away from that azimuth (n+ and n-). The
// general case is then lo = min(bx, max(0, bx + eps - angle(x', n-))) and
// hi = min(pi - bx, max(0, angle(x', n+) + eps - bx)).
//
// Tolerance: the code reaches these angles through an arcsine of a root r;
// the root carries a few 1e-16 of rounding, which the arcsine magnifies by
// 1/|cos(asin r)|. Samples whose arcsine angle lies within 1e-4 of pi/2 are
// left out, which bounds the magnification by 1e4 and the expected error by
// about 1e-11 (observed: a few 1e-12). 1e-9 keeps a wide margin for other
// platforms' math functions, while a wrong arc, sign or root shows up at the
// scale of eps >= 1e-3. The same-azimuth shortcut is not part of this reading
// (it is defined as exact zeros), so those few samples are left out too.
TEST(FeasibleRegionAngles, MatchesTheTiltedPoleReading) {
  constexpr std::uint64_t kSeed = 20240611;
  constexpr int kSamples = 20000;
  constexpr double kTol = 1e-9;
  std::mt19937_64 rng(kSeed);
  int compared = 0;
  for (int i = 0; i < kSamples; ++i) {
    const double eps = 1e-3 + (1.5 - 1e-3) * uniform01(rng);
    const double cx = std::cos(kPi * uniform01(rng));
    const double phi = kTwoPi * uniform01(rng);
    const double g = std::cos(phi);
    // The caller keeps cx away from the poles.
    if (1.0 - cx < 1e-12 || cx + 1.0 < 1e-12 || std::fabs(g - 1.0) < 1e-12) continue;
    const double betax = std::acos(cx);

    const double sx = std::sin(betax);
    const double x[3] = {sx * g, sx * std::sin(phi), cx};
    const double nPlus[3] = {std::sin(eps), 0.0, std::cos(eps)};
    const double nMinus[3] = {-std::sin(eps), 0.0, std::cos(eps)};
    const double toMinus = angleBetween(x, nMinus);
    const double toPlus = angleBetween(x, nPlus);
    // Polar angles of the two tangent points, the arcsine angles in the code.
    if (std::fabs(std::cos(toMinus - eps)) < 1e-4 || std::fabs(std::cos(toPlus + eps)) < 1e-4) continue;
    ++compared;

    const double expectLo = std::min(betax, std::max(0.0, betax + eps - toMinus));
    const double expectHi = std::min(kPi - betax, std::max(0.0, toPlus + eps - betax));
    double lo = kNaN;
    double hi = kNaN;
    feasibleRegrionAngles(std::tan(eps), cx, betax, g, eps, lo, hi);
    const std::string where = "seed " + std::to_string(kSeed) + " sample " + std::to_string(i) + ": eps=" +
                              show(eps) + " cx=" + show(cx) + " phi=" + show(phi);
    ASSERT_NEAR(lo, expectLo, kTol) << where;
    ASSERT_NEAR(hi, expectHi, kTol) << where;
  }
  // The exclusions must stay rare, or the property would test little.
  EXPECT_GT(compared, kSamples * 99 / 100);
}

}  // namespace
