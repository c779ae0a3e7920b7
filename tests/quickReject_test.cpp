// The quick reject (engine/quickReject.h) and its vector lanes: it may skip
// a pair only where the written classification skips it, and the lanes
// must mark what the scalar test decides.
//
// Fixtures use identity frames, so x' = x and y' = y exactly and each pair
// is laid out by its polar angles and azimuths.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "engine/classify.h"
#include "engine/quickReject.h"
#include "geometry/feasibleRegrionAngles.h"
#include "problems.h"

namespace {

using problems::Vec3;
using problems::polar;

constexpr double kPi = problems::kPi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kIdentity[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};

double reachOf(double eps) { return 4.0 * eps + 1e-6; }

// The scalar quick test on a pair in the identity frame.
bool quick(Vec3 const& x, Vec3 const& y, cull::PassAngles const& a) {
  const double azimuthSquares = (y[0] * y[0] + y[1] * y[1]) * (x[0] * x[0] + x[1] * x[1]);
  return cull::quickSkip(x[2], y[2], azimuthSquares, a.cosReach, a.sinReach);
}

cull::PairClass written(Vec3 const& x, Vec3 const& y, cull::PassAngles const& a) {
  cull::LimitLabel labels[4];
  std::int32_t labelCount = 0;
  return cull::classifyPair(kIdentity, kIdentity, x.data(), y.data(), a, labels, labelCount);
}

struct Pair {
  Vec3 x, y;
  std::string what;
};

// Pairs laid out where the argument is tight: gaps just inside and beyond
// the reach, both ways; x near the poles, near eps and 2 eps from them and
// where psi + eps meets pi/2; azimuths equal, opposite, square and just off
// each; one random azimuth and gap per layout.
std::vector<Pair> targetedPairs(double eps, problems::Rng& rng) {
  const double reach = reachOf(eps);
  const double betas[] = {1.5e-6, 1e-5, eps + 1e-7, eps + eps, eps + eps + 1e-7,
                          0.5 * kPi - eps, 0.5 * kPi - eps - eps, 0.5 * kPi, 1.0, 2.0,
                          kPi - eps - eps, kPi - eps - 1e-7, kPi - 1e-5, kPi - 1.5e-6,
                          rng.uniform(0.0, kPi)};
  const double offsets[] = {-1e-6, -3e-7, -1e-8, 0.0, 1e-9, 1e-8, 1e-7, 3e-7, 1e-6, 1e-5,
                            eps, rng.uniform(0.0, 1.0)};
  const double azimuths[] = {0.0, 1e-7, 1e-4, 0.5, 0.5 * kPi, kPi - 1e-4, kPi - 1e-7, kPi,
                             kPi + 1e-7, rng.uniform(0.0, 2.0 * kPi)};
  std::vector<Pair> pairs;
  for (double betax : betas) {
    for (double offset : offsets) {
      for (double side : {1.0, -1.0}) {
        const double betay = betax - side * (reach + offset);
        if (!(betay > 0.0 && betay < kPi)) continue;
        for (double phi : azimuths) {
          const double az = rng.uniform(0.0, 2.0 * kPi);
          pairs.push_back({polar(betax, az), polar(betay, az + phi),
                           "betax " + std::to_string(betax) + ", gap reach " +
                               (side > 0 ? "+ " : "+ (y beyond) ") + std::to_string(offset) +
                               ", phi " + std::to_string(phi)});
        }
      }
    }
  }
  return pairs;
}

// From the smallest angle the classification works with (smaller eps are
// classified at it).
const double kEpsValues[] = {cull::kEpsFloor, 1e-5, 1e-4, kPi / 180.0, 0.05, 0.2, 0.39, 0.45, 0.5};

// Every pair the quick test takes is skipped by the written classification,
// through the lanes as the engine runs them (baseline and, where the CPU has
// them, wide), which mark exactly what the scalar test decides.
TEST(QuickReject, TakesOnlyPairsTheWrittenTestSkips) {
  problems::Rng rng(20261222);
  for (double eps : kEpsValues) {
    SCOPED_TRACE("eps " + std::to_string(eps));
    const cull::PassAngles angles = cull::passAngles(eps);
    ASSERT_TRUE(angles.quickReject);
    const std::vector<Pair> pairs = targetedPairs(eps, rng);
    const auto n = static_cast<std::int32_t>(pairs.size());
    std::vector<double> X(3 * pairs.size()), Y(3 * pairs.size());
    for (std::int32_t k = 0; k < n; ++k) {
      problems::put(X, k, pairs[static_cast<std::size_t>(k)].x);
      problems::put(Y, k, pairs[static_cast<std::size_t>(k)].y);
    }
    int taken = 0, takenNearReach = 0;
    for (std::int32_t begin = 0; begin < n; begin += cull::kQuickBlock) {
      const std::int32_t end = std::min(n, begin + cull::kQuickBlock);
      double baseline[cull::kQuickBlock], wide[cull::kQuickBlock], chosen[cull::kQuickBlock];
      cull::markWrittenPathBaseline(X.data(), Y.data(), begin, end, kIdentity, kIdentity, angles,
                                    baseline);
      const bool hasWide = cull::markWrittenPathWide(X.data(), Y.data(), begin, end, kIdentity,
                                                     kIdentity, angles, wide);
      cull::markWrittenPath(X.data(), Y.data(), begin, end, kIdentity, kIdentity, angles, chosen);
      for (std::int32_t k = begin; k < end; ++k) {
        Pair const& p = pairs[static_cast<std::size_t>(k)];
        const bool take = quick(p.x, p.y, angles);
        ASSERT_EQ(baseline[k - begin], take ? 0.0 : 1.0) << p.what;
        if (hasWide) {
          ASSERT_EQ(wide[k - begin], take ? 0.0 : 1.0) << p.what;
        }
        ASSERT_EQ(chosen[k - begin], take ? 0.0 : 1.0) << p.what;
        if (!take) continue;
        ++taken;
        const double gap = std::fabs(std::acos(p.x[2]) - std::acos(p.y[2]));
        takenNearReach += gap < reachOf(eps) + 2e-6;
        ASSERT_EQ(written(p.x, p.y, angles), cull::PairClass::Skipped) << p.what;
      }
    }
    // The fixture must reach the edge it is about.
    EXPECT_GT(taken, 200);
    EXPECT_GT(takenNearReach, 50);
  }
}

// The same in real candidate frames, on random pairs and on inliers, whose
// gaps lie near the reach.
TEST(QuickReject, TakesOnlySkippedPairsInRealFrames) {
  problems::Rng recipes(4004);
  int taken = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const std::uint64_t seed = 11000 + static_cast<std::uint64_t>(trial);
    problems::Recipe r = problems::randomRecipe(recipes, 2, 300);
    r.eps = kEpsValues[static_cast<std::size_t>(trial) % (sizeof kEpsValues / sizeof(double))];
    r.maxNoise = 0.9 * r.eps;
    const problems::Problem p = problems::makeProblem(r, seed);
    const cull::PassAngles angles = cull::passAngles(r.eps);
    problems::Rng rng(seed);
    for (int q = 0; q < 8; ++q) {
      const std::int32_t i = rng.below(p.count());
      double Rx[9], Ry[9];
      cull::alignToPole(p.X.data() + 3 * i, Rx);
      cull::alignToPole(p.Y.data() + 3 * i, Ry);
      for (std::int32_t begin = 0; begin < p.count(); begin += cull::kQuickBlock) {
        const std::int32_t end = std::min(p.count(), begin + cull::kQuickBlock);
        double keep[cull::kQuickBlock];
        cull::markWrittenPath(p.X.data(), p.Y.data(), begin, end, Rx, Ry, angles, keep);
        for (std::int32_t k = begin; k < end; ++k) {
          if (keep[k - begin] != 0.0) continue;
          ++taken;
          cull::LimitLabel labels[4];
          std::int32_t labelCount = 0;
          ASSERT_EQ(cull::classifyPair(Rx, Ry, p.X.data() + 3 * k, p.Y.data() + 3 * k, angles,
                                       labels, labelCount),
                    cull::PairClass::Skipped)
              << p.describe() << ", candidate " << i << ", pair " << k;
        }
      }
    }
  }
  EXPECT_GT(taken, 10000);
}

// Gaps 1e-8 beyond the reach are taken, 1e-8 short of it are not, in both
// directions, next to the pole tests too; past pi the cosine of
// betay + reach turns back, which must not let a small gap through.
TEST(QuickReject, EdgesOfTheReach) {
  for (double eps : {cull::kEpsFloor, kPi / 180.0, 0.2, 0.5}) {
    const cull::PassAngles a = cull::passAngles(eps);
    const double reach = reachOf(eps);
    for (double low : {1.5e-6, 0.3, 1.0}) {
      if (low + reach + 1e-8 >= kPi - 1.5e-6) continue;
      for (double offset : {1e-8, -1e-8}) {
        const double high = low + reach + offset;
        SCOPED_TRACE("eps " + std::to_string(eps) + ", low " + std::to_string(low) +
                     ", offset " + std::to_string(offset));
        // x above y, and y above x, at a few azimuth gaps.
        for (double phi : {0.0, 1.0, kPi}) {
          EXPECT_EQ(quick(polar(high, 0.2), polar(low, 0.2 + phi), a), offset > 0);
          EXPECT_EQ(quick(polar(low, 0.2), polar(high, 0.2 + phi), a), offset > 0);
        }
      }
    }
  }
  // y within the pole test: left to the written path, which counts it.
  const cull::PassAngles a = cull::passAngles(0.01);
  EXPECT_FALSE(quick(polar(1.0, 0.0), polar(1.4e-6, 0.0), a));
  EXPECT_EQ(written(polar(1.0, 0.0), polar(1.4e-6, 0.0), a), cull::PairClass::Certain);
  EXPECT_FALSE(quick(polar(1.4e-6, 0.0), polar(1.0, 0.0), a));
  EXPECT_FALSE(quick(polar(1.0, 0.0), polar(kPi - 1.4e-6, 0.0), a));
  // betay + reach beyond pi: cos(3.7) would admit betax = 3.
  const cull::PassAngles wide = cull::passAngles(0.3);
  EXPECT_FALSE(quick(polar(3.0, 0.0), polar(2.5, 0.0), wide));
  EXPECT_FALSE(quick(polar(2.5, 0.0), polar(3.0, 0.0), wide));
  EXPECT_NE(written(polar(3.0, 0.0), polar(2.5, 0.0), wide), cull::PairClass::Skipped);
}

// NaN is never taken, nor a pair whose azimuth cosine may be no number (a
// zero or overflowing azimuth part). A NaN cosine makes the slacks their
// caps, betax and pi - betax, and the written test then keeps such a pair at
// gaps far beyond the reach; an overflow to infinity gives a cosine of 0 and
// a skip, which the quick test leaves to the written path.
TEST(QuickReject, NeverTakesNaNOrAPairWithoutAnAzimuth) {
  const cull::PassAngles a = cull::passAngles(0.01);
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Vec3 x, y;
    const char* what;
    bool writtenKeeps;
  } const cases[] = {
      {{kNaN, kNaN, kNaN}, polar(1.5, 0.0), "NaN x", true},
      {polar(1.5, 0.0), {kNaN, kNaN, kNaN}, "NaN y", true},
      {{0.1, 0.1, kNaN}, polar(1.5, 0.0), "NaN cx", true},
      {{0.0, 0.0, 0.5}, polar(1.5, 0.0), "x' without an azimuth part", true},
      {polar(1.5, 0.0), {0.0, 0.0, 0.5}, "y' without an azimuth part", true},
      {{inf, 0.0, 0.5}, polar(1.5, 0.0), "infinite x'", true},
      {{1e200, 1e200, 0.5}, polar(1.5, 0.0), "azimuth squares overflow", false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(quick(c.x, c.y, a));
    EXPECT_EQ(written(c.x, c.y, a) != cull::PairClass::Skipped, c.writtenKeeps);
  }
}

// The quick test holds for 0 <= eps <= 0.5; -0 would flip the slacks'
// branch tests (cx / tan(-0) = -inf for cx > 0), but below 1e-6 the
// classification works at 1e-6; beyond 0.5 it is off.
TEST(QuickReject, OnlyForEpsUpToHalf) {
  EXPECT_TRUE(cull::passAngles(0.0).quickReject);
  EXPECT_TRUE(cull::passAngles(0.5).quickReject);
  EXPECT_TRUE(cull::passAngles(-0.0).quickReject);
  EXPECT_EQ(cull::passAngles(-0.0).eps, cull::kEpsFloor);
  EXPECT_FALSE(cull::passAngles(std::nextafter(0.5, 1.0)).quickReject);
  EXPECT_FALSE(cull::passAngles(kPi).quickReject);
  EXPECT_FALSE(cull::passAngles(kNaN).quickReject);
}

// The bound the argument rests on: away from eps of either pole, both
// computed slacks stay within 2 eps + 2e-7, on the targeted layouts and at
// azimuth cosines next to +-1, where the discriminant vanishes.
TEST(QuickReject, SlacksStayWithinTwoEpsAwayFromThePoles) {
  problems::Rng rng(99);
  double worst = -1.0;
  std::string worstWhere;
  for (double eps : kEpsValues) {
    const double t = std::tan(eps);
    std::vector<double> gs{-1.0, -1.0 + 1e-12, -1.0 + 2e-12, -1.0 + 1e-9, -0.5, 0.0, 0.5,
                           1.0 - 1e-9,  1.0 - 2e-12, 1.0 - 1e-12, 1.0};
    for (int r = 0; r < 8; ++r) gs.push_back(rng.uniform(-1.0, 1.0));
    std::vector<double> betas{eps + 1e-7, eps + eps, eps + eps + 1e-9, 0.5 * kPi - eps,
                              0.5 * kPi - eps - eps, 0.5 * kPi, kPi - eps - eps,
                              kPi - eps - 1e-7};
    for (int r = 0; r < 30; ++r) betas.push_back(rng.uniform(eps + 1e-7, kPi - eps - 1e-7));
    for (double betaIn : betas) {
      const double cx = std::cos(betaIn);
      const double betax = std::acos(cx);
      if (!(betax >= eps + 1e-7 && betax <= kPi - eps - 1e-7)) continue;
      if (1.0 - cx < 1e-12 || cx + 1.0 < 1e-12) continue;
      for (double g : gs) {
        const double lo = cull::feasibleLowerSlack(t, cx, betax, g, eps);
        const double hi = cull::feasibleUpperSlack(t, cx, betax, g, eps);
        const double excess = std::max(lo, hi) - (eps + eps);
        const std::string where = "eps " + std::to_string(eps) + ", betax " +
                                  std::to_string(betax) + ", g " + std::to_string(g);
        ASSERT_LE(excess, 2e-7) << where << ": lo " << lo << ", hi " << hi;
        if (excess > worst) {
          worst = excess;
          worstWhere = where;
        }
      }
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.3g", worst);
  RecordProperty("worst_excess", std::string(text) + " at " + worstWhere);
}

// With the quick reject and the blocks, a candidate's counts and labels are
// those of the written classification of every pair in k order, with the
// stop test before every position.
TEST(QuickReject, ClassificationMatchesTheWrittenPathPairByPair) {
  problems::Rng recipes(5005);
  int compared = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const std::uint64_t seed = 12000 + static_cast<std::uint64_t>(trial);
    problems::Recipe r = problems::randomRecipe(recipes, 1, 700);
    if (trial % 3 == 0) {
      r.eps = kEpsValues[static_cast<std::size_t>(trial / 3) % (sizeof kEpsValues / sizeof(double))];
      r.maxNoise = 0.9 * r.eps;
    }
    const problems::Problem p = problems::makeProblem(r, seed);
    const cull::PassAngles angles = cull::passAngles(r.eps);
    std::vector<cull::LimitLabel> got(4 * static_cast<std::size_t>(p.count()) + 4);
    std::vector<cull::LimitLabel> expected(got.size());
    problems::Rng rng(seed);
    for (int q = 0; q < 6; ++q) {
      const std::int32_t i = rng.below(p.count());
      const std::int32_t lowerBound = rng.below(p.count() + 2) - 1;
      const cull::Pass pass{p.X.data(), p.Y.data(), p.count(), angles, 0.0, lowerBound,
                            got.data(), nullptr, nullptr, nullptr};
      cull::Candidate c;
      c.i = i;
      cull::classifyPairs(pass, c);

      double Rx[9], Ry[9];
      cull::alignToPole(p.X.data() + 3 * i, Rx);
      cull::alignToPole(p.Y.data() + 3 * i, Ry);
      std::int32_t certain = 1, intervals = 0, labelCount = 0;
      for (std::int32_t k = 0; k < p.count(); ++k) {
        if (std::int64_t{certain} + intervals + (p.count() - k) < lowerBound) break;
        if (k == i) continue;
        switch (cull::classifyPair(Rx, Ry, p.X.data() + 3 * k, p.Y.data() + 3 * k, angles,
                                   expected.data(), labelCount)) {
          case cull::PairClass::Certain: ++certain; break;
          case cull::PairClass::Interval: ++intervals; break;
          case cull::PairClass::Skipped: break;
        }
      }
      const std::string where = p.describe() + ", candidate " + std::to_string(i) +
                                ", lowerBound " + std::to_string(lowerBound);
      ASSERT_EQ(c.certain, certain) << where;
      ASSERT_EQ(c.intervals, intervals) << where;
      ASSERT_EQ(c.labelCount, labelCount) << where;
      for (std::int32_t l = 0; l < labelCount; ++l) {
        ASSERT_TRUE(problems::sameBits(got[static_cast<std::size_t>(l)].limit,
                                       expected[static_cast<std::size_t>(l)].limit))
            << where << ", record " << l;
        ASSERT_EQ(got[static_cast<std::size_t>(l)].label, expected[static_cast<std::size_t>(l)].label)
            << where << ", record " << l;
      }
      for (int e = 0; e < 9; ++e) {
        ASSERT_TRUE(problems::sameBits(c.Rx[e], Rx[e]) && problems::sameBits(c.Ry[e], Ry[e]));
      }
      ++compared;
    }
  }
  ASSERT_GT(compared, 200);
}

}  // namespace
