#include "geometry/boundingInterval.h"

#include <gtest/gtest.h>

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
#include "geometry/azimuthBound.h"

namespace {

using numbers::bitsOf;
using numbers::show;
using numbers::uniform01;

using cull::angularBoundingInterval;
using cull::bndAlpha;
using cull::bndAlphaAway;
using cull::kPi;
using cull::kTwoPi;
using cull::uncertaintyAngles;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kHalfPi = kPi * 0.5;

// The usual pair: eps = 0.05, betax = 1, betay = 1.02 (delta about 1.17 eps).
constexpr double kEps = 0.05;
constexpr double kBetaX = 1.0;
constexpr double kBetaY = 1.02;

// Half-width of the eps-cap around y', seen from the pole (a true division).
double capHalfWidth(double betay, double eps) { return std::asin(std::sin(eps) / std::sin(betay)); }

// Extensions of a gap phi in [0, 2pi], read off uncertaintyAngles the way the
// interval is assembled: a gap beyond pi is mirrored and its edges exchanged.
bool extensionsOf(double phi, double betax, double betay, double eps, double& lowerExt, double& upperExt) {
  const double delta = capHalfWidth(betay, eps);
  if (phi < kPi) return uncertaintyAngles(delta, phi, betax, cull::epsSines(eps), lowerExt, upperExt);
  return uncertaintyAngles(delta, kTwoPi - phi, betax, cull::epsSines(eps), upperExt, lowerExt);
}

// Lower and upper ends are given to two decimals, hence 0.005.
TEST(AngularBoundingInterval, ListedCasesAtTheUsualPair) {
  struct Case {
    const char* what;
    double phi;
    double lower;
    double upper;
  };
  const std::vector<Case> cases = {
      {"small gap, both edges inside (0, pi)", 1.0, 0.82, 1.20},
      {"upper extension capped by asin(T)", 2.9, 2.60, 3.21},
      {"gap beyond pi, mirrored", 5.0, 4.78, 5.20},
      {"lower end below 0", 0.01, -0.12, 0.14},
      {"gap of exactly pi, mirrored", kPi, 2.83, 3.45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double lower = kNaN;
    double upper = kNaN;
    ASSERT_TRUE(angularBoundingInterval(c.phi, kBetaX, kBetaY, cull::epsSines(kEps), lower, upper));
    EXPECT_NEAR(lower, c.lower, 0.005);
    EXPECT_NEAR(upper, c.upper, 0.005);
  }
}

TEST(UncertaintyAngles, ListedExtensionsAtTheUsualPair) {
  const double delta = capHalfWidth(kBetaY, kEps);
  double lowerExt = kNaN;
  double upperExt = kNaN;

  ASSERT_TRUE(uncertaintyAngles(delta, 1.0, kBetaX, cull::epsSines(kEps), lowerExt, upperExt));
  EXPECT_NEAR(lowerExt / kEps, 2.40, 0.005);
  EXPECT_NEAR(upperExt / kEps, 2.91, 0.005);

  // At 2.9 the away solver alone would give about 0.28; the cap, about 0.25,
  // is smaller and wins.
  ASSERT_TRUE(uncertaintyAngles(delta, 2.9, kBetaX, cull::epsSines(kEps), lowerExt, upperExt));
  EXPECT_NEAR(bndAlphaAway(2.9 + delta, std::sin(kBetaX), cull::epsSines(kEps)), 0.28, 0.005);
  EXPECT_NEAR(upperExt, 0.25, 0.005);

  // A gap of pi puts both edges at distance pi - delta from angle 0 (formed
  // as 2pi - s and as d), so both sides agree up to rounding.
  ASSERT_TRUE(uncertaintyAngles(delta, kPi, kBetaX, cull::epsSines(kEps), lowerExt, upperExt));
  EXPECT_NEAR(lowerExt, 0.25, 0.005);
  EXPECT_NEAR(upperExt, lowerExt, 1e-12);
}

// Which solver answers each edge. The upper edge s = phi + delta is extended
// away from 0 when s <= pi, capped by asin(T) when T <= 1 and the cap is
// smaller, and towards 2pi (angle 0 again) beyond pi; the lower edge
// d = phi - delta is extended towards 0 when d > 0 and away from 0 otherwise.
TEST(UncertaintyAngles, EachEdgeUsesItsSolver) {
  enum class Upper { Away, Capped, TowardsTwoPi };
  enum class Lower { Towards, AwayAcrossZero };
  struct Case {
    const char* what;
    double phi;
    double betax;
    double betay;
    Upper upper;
    Lower lower;
  };
  const std::vector<Case> cases = {
      {"cap larger than the away root", 1.0, kBetaX, kBetaY, Upper::Away, Lower::Towards},
      {"cap smaller than the away root", 2.9, kBetaX, kBetaY, Upper::Capped, Lower::Towards},
      {"lower edge below 0", 0.01, kBetaX, kBetaY, Upper::Away, Lower::AwayAcrossZero},
      {"upper edge beyond pi", kPi, kBetaX, kBetaY, Upper::TowardsTwoPi, Lower::Towards},
      // sin(0.18) is below sin(2pi h + eps), so T > 1 and no cap applies.
      {"T above 1, no cap", 0.2, 0.18, 1.0, Upper::Away, Lower::Towards},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double delta = capHalfWidth(c.betay, kEps);
    const double s = c.phi + delta;
    const double d = c.phi - delta;
    const double h = std::sin(kEps * 0.5);
    const double T = std::sin(h * kTwoPi + kEps) / std::sin(c.betax);
    double upperWant = kNaN;
    switch (c.upper) {
      case Upper::Away:
        upperWant = bndAlphaAway(s, std::sin(c.betax), cull::epsSines(kEps));
        // The row only means something if the cap really does not bite.
        if (T <= 1.0) {
          EXPECT_GT(std::asin(T), upperWant);
        }
        break;
      case Upper::Capped:
        upperWant = std::asin(T);
        EXPECT_LT(upperWant, bndAlphaAway(s, std::sin(c.betax), cull::epsSines(kEps)));
        break;
      case Upper::TowardsTwoPi:
        upperWant = bndAlpha(kTwoPi - s, std::sin(c.betax), cull::epsSines(kEps));
        break;
    }
    const double lowerWant = c.lower == Lower::Towards ? bndAlpha(d, std::sin(c.betax), cull::epsSines(kEps))
                                                       : bndAlphaAway(-d, std::sin(c.betax), cull::epsSines(kEps));
    double lowerExt = kNaN;
    double upperExt = kNaN;
    ASSERT_TRUE(uncertaintyAngles(delta, c.phi, c.betax, cull::epsSines(kEps), lowerExt, upperExt));
    EXPECT_EQ(bitsOf(upperExt), bitsOf(upperWant)) << show(upperExt) << " vs " << show(upperWant);
    EXPECT_EQ(bitsOf(lowerExt), bitsOf(lowerWant)) << show(lowerExt) << " vs " << show(lowerWant);
  }
}

// The same dispatch on random gaps in [0, pi], compared bit for bit: the
// design fixes each solver's argument and the cap's true division, and a
// value formed otherwise differs in its last bits on a good share of samples.
// The outcome must follow the two written no-bound tests: the upper one only
// when s <= pi, the lower one only when d > 0.
TEST(UncertaintyAngles, EachEdgeUsesItsSolverOnRandomGaps) {
  constexpr std::uint64_t kSeed = 16180;
  constexpr int kSamples = 20000;
  std::mt19937_64 rng(kSeed);
  int capped = 0;
  int beyondPi = 0;
  int acrossZero = 0;
  for (int i = 0; i < kSamples; ++i) {
    const double eps = 1e-3 + (0.2 - 1e-3) * uniform01(rng);
    const double betay = eps + (kPi - 2.0 * eps) * uniform01(rng);
    const double betax = kPi * uniform01(rng);
    const double gap = kPi * uniform01(rng);
    if (!(betay > eps && betay < kPi - eps && betax > 0.0)) continue;
    const double delta = capHalfWidth(betay, eps);
    const std::string where = "seed " + std::to_string(kSeed) + " sample " + std::to_string(i) + ": eps=" +
                              show(eps) + " betax=" + show(betax) + " betay=" + show(betay) + " gap=" + show(gap);
    const double s = gap + delta;
    const double d = gap - delta;
    const double h = std::sin(eps * 0.5);
    const double sb = std::sin(betax);
    const bool noBound = (s <= kPi && ((s + s) + kPi) * h + eps >= sb) || (d > 0.0 && ((d + d) + kPi) * h + eps >= sb);
    double lowerExt = kNaN;
    double upperExt = kNaN;
    const bool ok = uncertaintyAngles(delta, gap, betax, cull::epsSines(eps), lowerExt, upperExt);
    ASSERT_EQ(ok, !noBound) << where;
    if (!ok) continue;
    double upperWant;
    if (s <= kPi) {
      upperWant = bndAlphaAway(s, std::sin(betax), cull::epsSines(eps));
      const double T = std::sin(h * kTwoPi + eps) / sb;
      if (T <= 1.0 && !(std::asin(T) > upperWant)) {
        upperWant = std::asin(T);
        ++capped;
      }
    } else {
      upperWant = bndAlpha(kTwoPi - s, std::sin(betax), cull::epsSines(eps));
      ++beyondPi;
    }
    double lowerWant;
    if (d > 0.0) {
      lowerWant = bndAlpha(d, std::sin(betax), cull::epsSines(eps));
    } else {
      lowerWant = bndAlphaAway(-d, std::sin(betax), cull::epsSines(eps));
      ++acrossZero;
    }
    ASSERT_EQ(bitsOf(upperExt), bitsOf(upperWant)) << where;
    ASSERT_EQ(bitsOf(lowerExt), bitsOf(lowerWant)) << where;
  }
  EXPECT_GT(capped, kSamples / 50);
  EXPECT_GT(beyondPi, kSamples / 50);
  EXPECT_GT(acrossZero, kSamples / 50);
}

// The cap at the extremes of eps and betax, against the written steps: eps
// near 2.4e-7 puts T = sin(2pi h + eps) / sin betax near 2^-20, where the
// cap's quick test starts; sin betax from just above the no-bound limit,
// where T passes 1, up to 1. The edge s stays small, where the away root
// lies below T, and near pi, where the cap binds.
TEST(UncertaintyAngles, CapAgreesWithTheWrittenStepsAtExtremeEpsAndBetax) {
  int capped = 0;
  int aboveOne = 0;
  for (const double eps : {1e-9, 2.3e-7, 2.4e-7, 2.5e-7, 0.02, 0.3}) {
    const cull::EpsSines e = cull::epsSines(eps);
    for (const double phi : {0.0, 1.0, 3.0}) {
      for (int i = 0; i <= 400; ++i) {
        const double delta = 0.5 * eps;
        const double s = phi + delta;
        if (!(s <= kPi)) continue;
        // sin betax from the no-bound limit of s (times 1 + 2^-40) up to 1.
        const double limit = ((s + s) + kPi) * e.halfChord + eps;
        const double target = limit * (1.0 + 0x1p-40) * std::pow(1.0 / limit, i / 400.0);
        const double betax = std::asin(target < 1.0 ? target : 1.0);
        const double sb = std::sin(betax);
        const std::string where = "eps=" + show(eps) + " phi=" + show(phi) + " betax=" + show(betax);
        double lowerExt = kNaN;
        double upperExt = kNaN;
        if (!uncertaintyAngles(delta, phi, betax, e, lowerExt, upperExt)) continue;
        double upperWant = bndAlphaAway(s, sb, e);
        const double T = e.capSine / sb;
        if (T <= 1.0) {
          const double g = std::asin(T);
          if (!(g > upperWant)) {
            upperWant = g;
            ++capped;
          }
        } else {
          ++aboveOne;
        }
        ASSERT_EQ(bitsOf(upperExt), bitsOf(upperWant)) << where << " T=" << show(T);
      }
    }
  }
  EXPECT_GT(capped, 100);
  EXPECT_GT(aboveOne, 10);
}

// No bound: false, and the caller's ends stay as they were.
TEST(AngularBoundingInterval, NoBoundLeavesTheEndsUntouched) {
  struct Case {
    const char* what;
    double phi;
    double betax;
    double betay;
    double eps;
  };
  const std::vector<Case> cases = {
      // s is about 0.72 and (2s + pi) h + eps about 0.16 > sin(0.12).
      {"upper-side test", 0.2, 0.12, 0.1, kEps},
      // s > pi, so the upper side is solved first; then the lower test fires.
      {"lower-side test after an upper edge beyond pi", 3.0, 0.2, 0.2, kEps},
      {"x' at the pole", 1.0, 0.0, kBetaY, kEps},
      {"x' at the pole, eps = 0", 1.0, 0.0, kBetaY, 0.0},
      {"x' at the antipode", 1.0, kPi, kBetaY, kEps},
      // The double sine of pi is about 1.2e-16.
      {"x' at the antipode, tiny eps", 1.0, kPi, kBetaY, 1e-16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double lower = 7.0;
    double upper = 8.0;
    EXPECT_FALSE(angularBoundingInterval(c.phi, c.betax, c.betay, cull::epsSines(c.eps), lower, upper));
    EXPECT_EQ(lower, 7.0);
    EXPECT_EQ(upper, 8.0);
  }
}

// No comparison with NaN can fire a no-bound test, so NaN comes out as a
// bound with NaN ends.
TEST(AngularBoundingInterval, NaNInputsGiveTrueWithNaNEnds) {
  struct Case {
    const char* what;
    double phi;
    double betax;
    double betay;
    double eps;
  };
  const std::vector<Case> cases = {
      {"betay below eps, delta NaN", 1.0, kBetaX, 0.04, kEps},
      {"betay NaN", 1.0, kBetaX, kNaN, kEps},
      {"phi NaN", kNaN, kBetaX, kBetaY, kEps},
      {"betax NaN", 1.0, kNaN, kBetaY, kEps},
      {"eps NaN", 1.0, kBetaX, kBetaY, kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double lower = 7.0;
    double upper = 8.0;
    EXPECT_TRUE(angularBoundingInterval(c.phi, c.betax, c.betay, cull::epsSines(c.eps), lower, upper));
    EXPECT_TRUE(std::isnan(lower));
    EXPECT_TRUE(std::isnan(upper));
  }
}

// eps = 0: no cap, no extension; the interval collapses onto the gap, on
// either side of pi and at both ends of the range.
TEST(AngularBoundingInterval, ZeroEpsCollapsesOntoTheGap) {
  for (const double phi : {0.0, 1.0, kPi, 5.0, kTwoPi}) {
    SCOPED_TRACE("phi " + show(phi));
    double lower = kNaN;
    double upper = kNaN;
    ASSERT_TRUE(angularBoundingInterval(phi, kBetaX, kBetaY, cull::epsSines(0.0), lower, upper));
    EXPECT_EQ(lower, phi);
    EXPECT_EQ(upper, phi);
  }
}

// Draws eps, betay in (eps, pi - eps), betax in (0, pi) and phi in [0, 2pi],
// the inputs that the classification can pass.
struct Draw {
  double eps;
  double betax;
  double betay;
  double phi;
};

bool drawPair(std::mt19937_64& rng, Draw& p) {
  p.eps = 1e-3 + (0.2 - 1e-3) * uniform01(rng);
  p.betay = p.eps + (kPi - 2.0 * p.eps) * uniform01(rng);
  p.betax = kPi * uniform01(rng);
  p.phi = kTwoPi * uniform01(rng);
  return p.betay > p.eps && p.betay < kPi - p.eps && p.betax > 0.0 && p.betax < kPi;
}

std::string describe(std::uint64_t seed, int i, const Draw& p) {
  return "seed " + std::to_string(seed) + " sample " + std::to_string(i) + ": eps=" + show(p.eps) +
         " betax=" + show(p.betax) + " betay=" + show(p.betay) + " phi=" + show(p.phi);
}

// Under the classification's preconditions a bound has both extensions in
// (0, pi/2), so the interval strictly contains its core phi -+ delta, spans
// less than a full turn and wraps past at most one end of [0, 2pi]. The ends
// are formed exactly as (phi - delta) - L and (phi + delta) + U.
TEST(AngularBoundingInterval, BoundsStayWithinAQuarterTurnOfTheCore) {
  constexpr std::uint64_t kSeed = 314159;
  constexpr int kSamples = 20000;
  std::mt19937_64 rng(kSeed);
  int bounded = 0;
  int unbounded = 0;
  for (int i = 0; i < kSamples; ++i) {
    Draw p{};
    if (!drawPair(rng, p)) continue;
    const std::string where = describe(kSeed, i, p);
    double lower = kNaN;
    double upper = kNaN;
    const bool ok = angularBoundingInterval(p.phi, p.betax, p.betay, cull::epsSines(p.eps), lower, upper);
    double lowerExt = kNaN;
    double upperExt = kNaN;
    ASSERT_EQ(extensionsOf(p.phi, p.betax, p.betay, p.eps, lowerExt, upperExt), ok) << where;
    if (!ok) {
      ++unbounded;
      continue;
    }
    ++bounded;
    ASSERT_GT(lowerExt, 0.0) << where;
    ASSERT_LT(lowerExt, kHalfPi) << where;
    ASSERT_GT(upperExt, 0.0) << where;
    ASSERT_LT(upperExt, kHalfPi) << where;

    const double delta = capHalfWidth(p.betay, p.eps);
    ASSERT_EQ(bitsOf(lower), bitsOf((p.phi - delta) - lowerExt)) << where;
    ASSERT_EQ(bitsOf(upper), bitsOf((p.phi + delta) + upperExt)) << where;
    ASSERT_LT(lower, p.phi - delta) << where;
    ASSERT_LT(p.phi - delta, p.phi + delta) << where;
    ASSERT_LT(p.phi + delta, upper) << where;
    ASSERT_LT(upper - lower, kTwoPi) << where;
    ASSERT_GT(lower, -kPi) << where;
    ASSERT_LT(upper, 3.0 * kPi) << where;
    ASSERT_FALSE(lower < 0.0 && upper > kTwoPi) << where;
  }
  // Both outcomes must be common for the property to mean anything.
  EXPECT_GT(bounded, kSamples / 4);
  EXPECT_GT(unbounded, kSamples / 20);
}

// Mirroring the gap, phi -> 2pi - phi, mirrors the interval. The mirrored
// call sees the gap 2pi - (2pi - phi), which differs from phi by at most an
// ulp of 2pi (about 9e-16); the solvers' slopes in the edge distance and the
// final sums magnify that to a few 1e-14 at most in the sampled range. 1e-10
// leaves a wide margin and is still far below any exchanged edge, which
// shows at the scale of delta and of the extensions (>= 1e-3).
TEST(AngularBoundingInterval, MirroredGapMirrorsTheInterval) {
  constexpr std::uint64_t kSeed = 271828;
  constexpr int kSamples = 20000;
  constexpr double kTol = 1e-10;
  std::mt19937_64 rng(kSeed);
  int compared = 0;
  for (int i = 0; i < kSamples; ++i) {
    Draw p{};
    if (!drawPair(rng, p)) continue;
    p.phi = kPi * uniform01(rng);
    if (!(p.phi > 0.0 && p.phi < kPi)) continue;
    const std::string where = describe(kSeed, i, p);
    double lower = kNaN;
    double upper = kNaN;
    const bool ok = angularBoundingInterval(p.phi, p.betax, p.betay, cull::epsSines(p.eps), lower, upper);
    double mirroredLower = kNaN;
    double mirroredUpper = kNaN;
    const bool mirroredOk =
        angularBoundingInterval(kTwoPi - p.phi, p.betax, p.betay, cull::epsSines(p.eps), mirroredLower, mirroredUpper);
    ASSERT_EQ(mirroredOk, ok) << where;
    if (!ok) continue;
    ++compared;
    ASSERT_NEAR(mirroredLower, kTwoPi - upper, kTol) << where;
    ASSERT_NEAR(mirroredUpper, kTwoPi - lower, kTol) << where;
  }
  EXPECT_GT(compared, kSamples / 4);
}

}  // namespace
