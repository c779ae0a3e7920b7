#include "geometry/azimuthBound.h"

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

namespace {

using numbers::bitsOf;
using numbers::show;
using numbers::uniform01;

using cull::bndAlpha;
using cull::bndAlphaAway;
using cull::chordSolve;
using cull::kChordIntercept2;
using cull::kChordSlope1;
using cull::kChordSlope2;
using cull::kPi;
using cull::kQuarterPi;
using cull::kTwoPi;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kHalfPi = kPi * 0.5;

// The chord bound of sine, the polygon through (0, 0), (pi/4, sqrt2/2) and
// (pi/2, 1), evaluated independently of the solver.
double chordBound(double alpha) {
  return alpha <= kQuarterPi ? kChordSlope1 * alpha : kChordIntercept2 + kChordSlope2 * alpha;
}

// The literals must be the doubles that run-time arithmetic gives from
// sqrt(2) and pi, which are not the doubles nearest the exact reals. The
// volatile keeps the compiler from folding the expressions at build time.
TEST(ChordConstants, LiteralsEqualTheRunTimeValuesBitForBit) {
  volatile double two = 2.0;
  const double root2 = std::sqrt(two);
  EXPECT_EQ(bitsOf(kChordSlope1), bitsOf((root2 * 2.0) / kPi));
  EXPECT_EQ(bitsOf(kChordSlope2), bitsOf((4.0 - root2 * 2.0) / kPi));
  EXPECT_EQ(bitsOf(kChordIntercept2), bitsOf(root2 - 1.0));
}

TEST(AngleConstants, AreTheStatedDoubles) {
  EXPECT_EQ(bitsOf(kPi), bitsOf(3.141592653589793));
  EXPECT_EQ(bitsOf(kTwoPi), bitsOf(6.283185307179586));
  EXPECT_EQ(bitsOf(kQuarterPi), bitsOf(0.7853981633974483));
  // Scaling by powers of two is exact, so the three agree with each other.
  EXPECT_EQ(bitsOf(kTwoPi), bitsOf(kPi * 2.0));
  EXPECT_EQ(bitsOf(kQuarterPi), bitsOf(kPi * 0.25));
}

// Each listed case, with the segment that must answer: the result is then
// exactly that segment's root as the design forms it, and near the stated
// value (given to two decimals).
TEST(ChordSolve, ListedCasesTakeTheirSegment) {
  struct Case {
    const char* what;
    double A;
    double B;
    bool firstSegment;
    double approx;
  };
  const std::vector<Case> cases = {
      {"root on the first segment", 0.1, 0.2, true, 0.14},
      {"first root beyond pi/4", 0.7, 0.1, false, 1.05},
      {"first root negative", 0.3, 0.95, false, 0.20},
      {"first root infinite", 0.2, kChordSlope1, false, 0.41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double root = chordSolve(c.A, c.B);
    const double expected = c.firstSegment ? c.A / (kChordSlope1 - c.B)
                                           : (kChordIntercept2 - c.A) / (c.B - kChordSlope2);
    EXPECT_EQ(bitsOf(root), bitsOf(expected)) << show(root) << " vs " << show(expected);
    EXPECT_NEAR(root, c.approx, 0.005);
  }
}

// Both zeros pass the inclusive first-segment test, so the sign survives.
TEST(ChordSolve, KeepsTheSignOfZeroAndPropagatesNaN) {
  const double plus = chordSolve(0.0, 0.0);
  EXPECT_EQ(plus, 0.0);
  EXPECT_FALSE(std::signbit(plus));
  const double minus = chordSolve(-0.0, 0.0);
  EXPECT_EQ(minus, 0.0);
  EXPECT_TRUE(std::signbit(minus));
  EXPECT_TRUE(std::isnan(chordSolve(kNaN, 0.0)));
  EXPECT_TRUE(std::isnan(chordSolve(0.1, kNaN)));
}

// Whenever A > 0 and A + B*pi/2 < 1 the line starts above the concave chord
// bound and ends below it, so there is exactly one root in (0, pi/2). The
// residual c(alpha) - (A + B*alpha) is a few roundings of terms no larger
// than 1 + |B|; 1e-14 * (1 + |B|) is some fifty times what they can add up to.
TEST(ChordSolve, ReturnsTheRootInsideTheQuarterTurn) {
  constexpr std::uint64_t kSeed = 7771;
  constexpr int kSamples = 20000;
  std::mt19937_64 rng(kSeed);
  for (int i = 0; i < kSamples; ++i) {
    const double A = uniform01(rng);
    const double bMax = (1.0 - A) * 2.0 / kPi;
    const double B = -5.0 + (bMax + 5.0) * uniform01(rng);
    if (!(A > 0.0 && A + B * kHalfPi < 1.0)) continue;
    const double alpha = chordSolve(A, B);
    const std::string where = "seed " + std::to_string(kSeed) + " sample " + std::to_string(i) + ": A=" +
                              show(A) + " B=" + show(B) + " alpha=" + show(alpha);
    ASSERT_GT(alpha, 0.0) << where;
    ASSERT_LT(alpha, kHalfPi) << where;
    ASSERT_NEAR(chordBound(alpha), A + B * alpha, 1e-14 * (1.0 + std::fabs(B))) << where;
  }
}

// beta = 1, eps = 0.05, where the cap half-width delta' is about 1.19 eps:
// an edge at 0.5 lies beyond it (towards 0), edges at 0.02 and 0 inside it
// (the extension crosses 0, so bndAlpha hands over to bndAlphaAway).
TEST(BndAlpha, ListedCasesAtUnitPolarAngle) {
  constexpr double eps = 0.05;
  struct Case {
    const char* what;
    double value;
    double approxInEps;
  };
  const std::vector<Case> cases = {
      {"towards 0, edge beyond delta'", bndAlpha(0.5, std::sin(1.0), cull::epsSines(eps)), 1.86},
      {"towards 0, edge inside delta'", bndAlpha(0.02, std::sin(1.0), cull::epsSines(eps)), 1.38},
      {"towards 0, edge at 0", bndAlpha(0.0, std::sin(1.0), cull::epsSines(eps)), 1.41},
      {"away from 0, edge at 0.5", bndAlphaAway(0.5, std::sin(1.0), cull::epsSines(eps)), 2.12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(c.value / eps, c.approxInEps, 0.005);
  }
  EXPECT_EQ(bitsOf(bndAlpha(0.02, std::sin(1.0), cull::epsSines(eps))), bitsOf(bndAlphaAway(-0.02, std::sin(1.0), cull::epsSines(eps))));
  EXPECT_EQ(bitsOf(bndAlpha(0.0, std::sin(1.0), cull::epsSines(eps))), bitsOf(bndAlphaAway(0.0, std::sin(1.0), cull::epsSines(eps))));
}

// sin(0.03) < sin(0.05): the cap covers the pole, delta' is NaN, and the
// crossing branch answers with a negative extension.
TEST(BndAlpha, NaNHalfWidthHandsOverToTheCrossingBranch) {
  const double towards = bndAlpha(0.5, std::sin(0.03), cull::epsSines(0.05));
  EXPECT_EQ(bitsOf(towards), bitsOf(bndAlphaAway(-0.5, std::sin(0.03), cull::epsSines(0.05))));
  EXPECT_NEAR(towards, -0.32, 0.005);
}

// The solvers transcribed from their written steps, one rounded operation at
// a time: inv = 1/sin(beta) formed once, products by inv in place of
// divisions, 2a and 2h as exact doublings. Compared bit for bit, since a
// rewrite equal in exact arithmetic changes last bits that later
// comparisons see.
double writtenChordSolve(double A, double B) {
  const double alpha1 = A / (kChordSlope1 - B);
  if (alpha1 >= 0.0 && alpha1 <= kQuarterPi) return alpha1;
  return (kChordIntercept2 - A) / (B - kChordSlope2);
}

double writtenAway(double a, double beta, double eps) {
  const double h = std::sin(eps * 0.5);
  const double inv = 1.0 / std::sin(beta);
  return writtenChordSolve(((a + a) * h + eps) * inv, (h + h) * inv);
}

double writtenTowards(double a, double beta, double eps) {
  const double inv = 1.0 / std::sin(beta);
  const double deltaPrime = std::asin(std::sin(eps) * inv);
  const double h = std::sin(eps * 0.5);
  if (a > deltaPrime) return writtenChordSolve(((a + a) * h + eps) * inv, (-(h + h)) * inv);
  return writtenAway(-a, beta, eps);
}

TEST(BndAlpha, RoundsLikeTheWrittenSteps) {
  constexpr std::uint64_t kSeed = 424242;
  constexpr int kSamples = 20000;
  std::mt19937_64 rng(kSeed);
  for (int i = 0; i < kSamples; ++i) {
    const double eps = 0.2 * uniform01(rng);
    const double beta = kPi * uniform01(rng);
    const double a = kPi * uniform01(rng);
    const std::string where = "seed " + std::to_string(kSeed) + " sample " + std::to_string(i) + ": a=" +
                              show(a) + " beta=" + show(beta) + " eps=" + show(eps);
    ASSERT_EQ(bitsOf(bndAlphaAway(a, std::sin(beta), cull::epsSines(eps))), bitsOf(writtenAway(a, beta, eps))) << where;
    ASSERT_EQ(bitsOf(bndAlpha(a, std::sin(beta), cull::epsSines(eps))), bitsOf(writtenTowards(a, beta, eps))) << where;
  }
}

// The branch is decided by a > delta', strictly, with delta' formed from the
// reciprocal 1/sin(beta) (a true division can round to a neighbouring double
// and move the boundary). An edge exactly at delta' still crosses 0; one ulp
// beyond it is extended towards 0 and solves r = a - alpha. The residual of
// the wrong branch would be about 4h*alpha, far above the 1e-14 allowed.
TEST(BndAlpha, HalfWidthBoundaryIsStrictAndUsesTheReciprocal) {
  constexpr double eps = 0.05;
  const double h = std::sin(eps * 0.5);
  for (int i = 0; i <= 200; ++i) {
    const double beta = 0.06 + (kPi - 0.12) * i / 200.0;
    const double sb = std::sin(beta);
    const double deltaPrime = std::asin(std::sin(eps) * (1.0 / sb));
    const std::string where = "beta=" + show(beta) + " delta'=" + show(deltaPrime);
    ASSERT_EQ(bitsOf(bndAlpha(deltaPrime, std::sin(beta), cull::epsSines(eps))), bitsOf(bndAlphaAway(-deltaPrime, std::sin(beta), cull::epsSines(eps)))) << where;
    const double beyond = std::nextafter(deltaPrime, 4.0);
    const double alpha = bndAlpha(beyond, std::sin(beta), cull::epsSines(eps));
    ASSERT_GT(alpha, 0.0) << where;
    ASSERT_LT(alpha, kHalfPi) << where;
    ASSERT_NEAR(sb * chordBound(alpha), eps + 2.0 * h * (beyond - alpha), 1e-14) << where;
  }
}

TEST(BndAlpha, DegenerateInputs) {
  // beta = 0: 1 / sin(beta) is infinite and the result NaN.
  EXPECT_TRUE(std::isnan(bndAlpha(0.5, std::sin(0.0), cull::epsSines(0.05))));
  EXPECT_TRUE(std::isnan(bndAlphaAway(0.5, std::sin(0.0), cull::epsSines(0.05))));
  // eps = 0: h, A and B vanish, so the root is 0.
  for (const double edge : {0.0, 0.3, 2.0}) {
    SCOPED_TRACE("edge " + show(edge));
    EXPECT_EQ(bndAlpha(edge, std::sin(1.0), cull::epsSines(0.0)), 0.0);
    EXPECT_EQ(bndAlphaAway(edge, std::sin(1.0), cull::epsSines(0.0)), 0.0);
  }
}

// Each solver must solve its own equation sin(beta) c(alpha) = eps + 2h r(alpha),
// h = sin(eps/2): away, r = a + alpha; towards, beyond delta', r = a - alpha;
// within delta' (or delta' NaN) bndAlpha is bndAlphaAway(-a), bit for bit.
// Samples are kept where sin(beta) exceeds the right side at alpha = pi/2 by
// 1e-9, so the root lies well inside (0, pi/2), and where the edge is 1e-9
// away from delta', so this test's own delta' cannot pick the other branch.
// The residual is a few roundings of values no larger than 1: 1e-14.
TEST(BndAlpha, SolvesTheExtensionEquation) {
  constexpr std::uint64_t kSeed = 9001;
  constexpr int kSamples = 20000;
  std::mt19937_64 rng(kSeed);
  int away = 0;
  int towards = 0;
  int crossing = 0;
  for (int i = 0; i < kSamples; ++i) {
    const double eps = 1e-3 + (0.2 - 1e-3) * uniform01(rng);
    const double beta = kPi * uniform01(rng);
    const double a = kPi * uniform01(rng);
    if (beta == 0.0) continue;
    const double sb = std::sin(beta);
    const double h = std::sin(eps * 0.5);
    const std::string where = "seed " + std::to_string(kSeed) + " sample " + std::to_string(i) + ": a=" +
                              show(a) + " beta=" + show(beta) + " eps=" + show(eps);

    if (sb - (eps + 2.0 * h * (a + kHalfPi)) > 1e-9) {
      ++away;
      const double alpha = bndAlphaAway(a, std::sin(beta), cull::epsSines(eps));
      ASSERT_GT(alpha, 0.0) << where;
      ASSERT_LT(alpha, kHalfPi) << where;
      ASSERT_NEAR(sb * chordBound(alpha), eps + 2.0 * h * (a + alpha), 1e-14) << where;
    }

    const double deltaPrime = std::asin(std::sin(eps) / sb);
    if (std::isnan(deltaPrime) || a < deltaPrime - 1e-9) {
      ++crossing;
      ASSERT_EQ(bitsOf(bndAlpha(a, std::sin(beta), cull::epsSines(eps))), bitsOf(bndAlphaAway(-a, std::sin(beta), cull::epsSines(eps)))) << where;
    } else if (a > deltaPrime + 1e-9 && sb - (eps + 2.0 * h * (a - kHalfPi)) > 1e-9) {
      ++towards;
      const double alpha = bndAlpha(a, std::sin(beta), cull::epsSines(eps));
      ASSERT_GT(alpha, 0.0) << where;
      ASSERT_LT(alpha, kHalfPi) << where;
      ASSERT_NEAR(sb * chordBound(alpha), eps + 2.0 * h * (a - alpha), 1e-14) << where;
    }
  }
  // Every branch must be exercised often enough to mean something.
  EXPECT_GT(away, kSamples / 10);
  EXPECT_GT(towards, kSamples / 10);
  EXPECT_GT(crossing, kSamples / 100);
}

}  // namespace
