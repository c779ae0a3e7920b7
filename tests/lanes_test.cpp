// The lanes (engine/lanes.h): a pair they mark far the written
// classification skips, a pair they mark near it counts, and every width
// marks the same. Fixtures are laid out where the arguments are tight: at the
// far and near angles of the cosine test and at the band test's edges, next
// to the poles, and in real candidate frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "engine/bits.h"
#include "engine/classify.h"
#include "engine/inlierTest.h"
#include "engine/lanes.h"
#include "geometry/feasibleRegrionAngles.h"
#include "problems.h"

namespace {

using problems::Vec3;
using problems::polar;

constexpr double kPi = problems::kPi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kIdentity[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
const int kWidths[] = {1, 2, 4, 8};

// From the smallest angle the classification works with (smaller eps are
// classified at it) to the largest with a far test.
const double kEpsValues[] = {cull::kEpsFloor, 1e-5, 1e-4, kPi / 180.0, 0.05, 0.2, 0.3, 0.39, 0.5};

struct Pair {
  Vec3 x, y;
  std::string what;
  bool decisive = false;  // beyond the band test's margins: it must decide
};

struct Marked {
  bool far = false;
  bool near = false;
};

// Marks the pairs in the frames Rx, Ry in every width this machine has; all
// must agree with width 1 (plain doubles), which is returned.
std::vector<Marked> markAll(std::vector<Pair> const& pairs, double const* Rx, double const* Ry,
                            double eps, bool unitColumns = true, bool band = true) {
  const auto n = static_cast<std::int32_t>(pairs.size());
  std::vector<double> X(3 * pairs.size()), Y(3 * pairs.size());
  for (std::int32_t k = 0; k < n; ++k) {
    problems::put(X, k, pairs[static_cast<std::size_t>(k)].x);
    problems::put(Y, k, pairs[static_cast<std::size_t>(k)].y);
  }
  const std::vector<double> PX = problems::planes(X), PY = problems::planes(Y);
  cull::Pass pass = cull::makePass(PX.data(), PY.data(), n, eps, 0, nullptr, nullptr);
  pass.unitColumns = unitColumns;
  cull::LaneFrame frame = cull::laneFrameOf(pass, Rx, Ry);
  frame.band = frame.band && band;
  std::vector<Marked> out(pairs.size());
  cull::Tile tile;
  for (std::int32_t begin = 0; begin < n; begin += cull::kTile) {
    const std::int32_t size = std::min(n - begin, cull::kTile);
    cull::loadTile(PX.data(), PY.data(), n, begin, size, tile);
    cull::LaneMarks one;
    EXPECT_TRUE(cull::markTileIn(1, tile, &frame, &one, 1));
    for (int width : kWidths) {
      cull::LaneMarks marks;
      if (!cull::markTileIn(width, tile, &frame, &marks, 1)) continue;
      for (int w = 0; w < cull::kTileWords; ++w) {
        EXPECT_EQ(marks.far[w], one.far[w]) << "width " << width << ", tile at " << begin;
        EXPECT_EQ(marks.near[w], one.near[w]) << "width " << width << ", tile at " << begin;
      }
    }
    cull::LaneMarks chosen;
    cull::markTile(tile, &frame, &chosen, 1);
    for (std::int32_t j = 0; j < size; ++j) {
      const bool far = (one.far[j / 64] >> (j % 64) & 1) != 0;
      const bool near = (one.near[j / 64] >> (j % 64) & 1) != 0;
      EXPECT_EQ((chosen.far[j / 64] >> (j % 64) & 1) != 0, far);
      EXPECT_EQ((chosen.near[j / 64] >> (j % 64) & 1) != 0, near);
      out[static_cast<std::size_t>(begin + j)] = {far, near};
    }
  }
  return out;
}

cull::PairClass written(double const* Rx, double const* Ry, Vec3 const& x, Vec3 const& y,
                        cull::PassAngles const& a) {
  cull::LimitLabel labels[4];
  std::int32_t labelCount = 0;
  return cull::classifyPair(Rx, Ry, x.data(), y.data(), a, labels, labelCount);
}

// Every decision the lanes made is the written one; returns how many of
// each kind were made.
struct Tally {
  int far = 0, near = 0, open = 0;
};
Tally expectWrittenDecisions(std::vector<Pair> const& pairs, std::vector<Marked> const& marks,
                             double const* Rx, double const* Ry, double eps) {
  const cull::PassAngles a = cull::passAngles(eps);
  Tally t;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    Pair const& p = pairs[k];
    EXPECT_FALSE(marks[k].far && marks[k].near) << p.what;
    if (!marks[k].far && !marks[k].near) {
      ++t.open;
      continue;
    }
    const bool counts = cull::countsPair(Rx, Ry, p.x.data(), p.y.data(), a);
    EXPECT_EQ(counts, written(Rx, Ry, p.x, p.y, a) != cull::PairClass::Skipped) << p.what;
    if (marks[k].far) {
      ++t.far;
      EXPECT_FALSE(counts) << "marked far, counted: eps " << eps << ", " << p.what;
    } else {
      ++t.near;
      EXPECT_TRUE(counts) << "marked near, skipped: eps " << eps << ", " << p.what;
    }
    if (::testing::Test::HasFailure()) break;
  }
  return t;
}

std::string describe(double betax, double betay, double phi) {
  char text[96];
  std::snprintf(text, sizeof text, "betax %.17g, betay %.17g, phi %.17g", betax, betay, phi);
  return text;
}

// The cosine test's edges: polar gaps just inside and beyond the far angle
// 4 eps + 1e-6 and the near angle 2 eps - 1e-6, both ways, next to the
// poles too, at a few azimuth gaps.
std::vector<Pair> cosineEdgePairs(double eps, problems::Rng& rng) {
  const double far = 4.0 * eps + 1e-6, near = 2.0 * eps - 1e-6;
  const double betas[] = {4e-5, 1e-4, eps + 1e-7, eps + eps, 0.5 * kPi - eps, 0.5 * kPi, 1.0,
                          2.0, kPi - eps - eps, kPi - 1e-4, kPi - 4e-5, rng.uniform(0.0, kPi)};
  const double offsets[] = {-1e-6, -3e-7, -1e-8, 0.0, 1e-8, 3e-7, 1e-6, rng.uniform(-1e-5, 1e-5)};
  const double azimuths[] = {0.0, 1e-7, 0.5, 0.5 * kPi, kPi - 1e-7, kPi, rng.uniform(0.0, 2 * kPi)};
  std::vector<Pair> pairs;
  for (double edge : {far, near}) {
    for (double betax : betas) {
      for (double offset : offsets) {
        for (double side : {1.0, -1.0}) {
          const double betay = betax - side * (edge + offset);
          if (!(betay > 0.0 && betay < kPi)) continue;
          for (double phi : azimuths) {
            const double az = rng.uniform(0.0, 2.0 * kPi);
            pairs.push_back({polar(betax, az), polar(betay, az + phi), describe(betax, betay, phi)});
          }
        }
      }
    }
  }
  return pairs;
}

// The band test's edges: gaps a across the band and azimuths that put
// A = a - w at 3 eps plus an offset, for x' above and below y'. With
// psi the angle from x' to the tilted pole n+- (engine/lanes.h), A = 3 eps
// + d puts psi+ at betax + a - 3 eps - d and psi- at betax + 3 eps + d - a.
std::vector<Pair> bandEdgePairs(double eps, problems::Rng& rng) {
  std::vector<Pair> pairs;
  const double betas[] = {4.0 * eps + 0.01, 0.7, 0.5 * kPi, 2.4, kPi - 4.0 * eps - 0.01,
                          rng.uniform(0.1, kPi - 0.1)};
  const double gaps[] = {2.0 * eps + 2e-6, 2.5 * eps, 3.0 * eps, 3.5 * eps, 4.0 * eps - 1e-6,
                         rng.uniform(2.0 * eps, 4.0 * eps)};
  const double offsets[] = {-1e-5, -2e-6, -1.1e-6, -9e-7, -1e-7, 0.0, 1e-7, 9e-7, 1.1e-6, 2e-6,
                            1e-5, rng.uniform(-1e-5, 1e-5)};
  for (double betax : betas) {
    if (!(betax > 0.0 && betax < kPi)) continue;
    const double cx = std::cos(betax), sx = std::sin(betax);
    for (double a : gaps) {
      for (double side : {1.0, -1.0}) {
        const double betay = betax - side * a;
        if (!(betay > 1e-3 && betay < kPi - 1e-3)) continue;
        for (double d : offsets) {
          const double psi = side > 0 ? betax + a - 3.0 * eps - d : betax + 3.0 * eps + d - a;
          // cos psi = cx cos eps +- sx g sin eps, + for n+ (x' above y').
          const double g = side * (std::cos(psi) - cx * std::cos(eps)) / (sx * std::sin(eps));
          if (!(std::fabs(g) <= 1.0)) continue;
          const double phi = std::acos(g) * (rng.chance(0.5) ? 1.0 : -1.0);
          const double az = rng.uniform(0.0, 2.0 * kPi);
          pairs.push_back({polar(betax, az), polar(betay, az + phi),
                           describe(betax, betay, phi) + ", A - 3 eps " + std::to_string(d),
                           std::fabs(d) >= 2e-6 && a >= 2.0 * eps + 2e-6});
        }
      }
    }
  }
  return pairs;
}

TEST(Lanes, CosineTestDecidesAsTheWrittenTestDoes) {
  problems::Rng rng(20261222);
  for (double eps : kEpsValues) {
    SCOPED_TRACE("eps " + std::to_string(eps));
    const std::vector<Pair> pairs = cosineEdgePairs(eps, rng);
    const Tally t = expectWrittenDecisions(pairs, markAll(pairs, kIdentity, kIdentity, eps),
                                           kIdentity, kIdentity, eps);
    ASSERT_FALSE(HasFailure());
    // The fixture reaches both edges and leaves the pairs between them open.
    EXPECT_GT(t.far, 100);
    EXPECT_GT(t.near, 100);
    EXPECT_GT(t.open, 100);
  }
}

TEST(Lanes, BandTestDecidesAsTheWrittenTestDoes) {
  problems::Rng rng(4242);
  for (double eps : kEpsValues) {
    if (eps > 0.3) continue;  // no band test there
    SCOPED_TRACE("eps " + std::to_string(eps));
    const std::vector<Pair> pairs = bandEdgePairs(eps, rng);
    const std::vector<Marked> marks = markAll(pairs, kIdentity, kIdentity, eps);
    const Tally t = expectWrittenDecisions(pairs, marks, kIdentity, kIdentity, eps);
    ASSERT_FALSE(HasFailure());
    // Beyond the margins, in a band at least 2e-6 wide, the band test
    // decides; within them it leaves pairs to the written path.
    int decisive = 0;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      if (!pairs[k].decisive) continue;
      ++decisive;
      EXPECT_TRUE(marks[k].far || marks[k].near) << pairs[k].what;
    }
    if (eps < 1e-5) continue;  // the band is narrower than the margins
    EXPECT_GT(decisive, 100);
    EXPECT_GT(t.far, 50);
    EXPECT_GT(t.near, 50);
    EXPECT_GT(t.open, 10);
  }
}

// The cosine test alone: gaps 1e-8 beyond the far angle are far and 1e-8
// short of it not; 1e-8 short of the near angle are near and 1e-8 beyond it
// not, in both directions; past pi the cosine of betay + far turns back,
// which must not let a small gap through.
TEST(Lanes, EdgesOfTheCosineTest) {
  for (double eps : {cull::kEpsFloor, kPi / 180.0, 0.2, 0.5}) {
    const double far = 4.0 * eps + 1e-6, near = 2.0 * eps - 1e-6;
    std::vector<Pair> pairs;
    std::vector<Marked> expected;
    for (double low : {1e-4, 0.3, 1.0}) {
      for (double offset : {1e-8, -1e-8}) {
        for (double phi : {1e-9, 1.0, kPi}) {
          for (double edge : {far, near}) {
            const double high = low + edge + offset;
            if (high >= kPi - 1e-4) continue;
            const bool atFar = edge == far;
            const Marked want{atFar && offset > 0, !atFar && offset < 0};
            for (bool xAbove : {true, false}) {
              pairs.push_back({polar(xAbove ? high : low, 0.2), polar(xAbove ? low : high, 0.2 + phi),
                               describe(xAbove ? high : low, xAbove ? low : high, phi)});
              expected.push_back(want);
            }
          }
        }
      }
    }
    const std::vector<Marked> got = markAll(pairs, kIdentity, kIdentity, eps, true, false);
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      SCOPED_TRACE("eps " + std::to_string(eps) + ", " + pairs[k].what);
      EXPECT_EQ(got[k].far, expected[k].far);
      EXPECT_EQ(got[k].near, expected[k].near);
    }
    expectWrittenDecisions(pairs, got, kIdentity, kIdentity, eps);
  }
  // betay + far beyond pi: cos(3.7) would admit betax = 3.
  const std::vector<Pair> turned{{polar(3.0, 0.0), polar(2.5, 0.0), "x below"},
                                 {polar(2.5, 0.0), polar(3.0, 0.0), "y below"}};
  for (Marked const& m : markAll(turned, kIdentity, kIdentity, 0.3, true, false)) EXPECT_FALSE(m.far);
}

// A NaN or infinite cosine, a pair at or next to a pole (1 - c^2 below
// 1e-9), or an azimuth cosine that is no number, is decided by neither test.
TEST(Lanes, NeverDecideNaNInfinitiesOrPoles) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nearPole = 2e-5;  // 1 - cos^2 = 4e-10
  const std::vector<Pair> pairs = {
      {{kNaN, kNaN, kNaN}, polar(1.5, 0.0), "NaN x"},
      {polar(1.5, 0.0), {kNaN, kNaN, kNaN}, "NaN y"},
      {{0.1, 0.1, kNaN}, polar(1.5, 0.0), "NaN cx"},
      {{inf, 0.0, 0.5}, polar(1.5, 0.0), "infinite x"},
      {{0.0, 0.0, -inf}, polar(1.5, 0.0), "x at minus infinity"},
      {polar(0.0, 0.0), polar(1.5, 0.0), "x at the pole"},
      {polar(kPi, 0.0), polar(0.5, 0.0), "x at the antipode"},
      {polar(nearPole, 0.0), polar(1.5, 0.0), "x next to the pole"},
      {polar(1.5, 0.0), polar(kPi - nearPole, 0.0), "y next to the antipode"},
  };
  const std::vector<Marked> got = markAll(pairs, kIdentity, kIdentity, 0.01);
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    EXPECT_FALSE(got[k].far) << pairs[k].what;
    EXPECT_FALSE(got[k].near) << pairs[k].what;
  }
  // x' without an azimuth part: cos phi is NaN, and the band test (whose
  // gap this is) decides nothing.
  const std::vector<Pair> flat = {{{0.0, 0.0, 0.5}, polar(std::acos(0.5) + 0.03, 0.0), "x' on the axis"}};
  const std::vector<Marked> none = markAll(flat, kIdentity, kIdentity, 0.01, false);
  EXPECT_FALSE(none[0].far || none[0].near);
}

// The cosine test's far needs unit columns and frames orthonormal within
// 1e-10; near does not, nor the band test, which forms the azimuth cosine.
TEST(Lanes, FarNeedsUnitColumnsAndOrthonormalFrames) {
  problems::Rng rng(31);
  for (int trial = 0; trial < 200; ++trial) {
    const Vec3 v = problems::randomUnit(rng);
    double R[9];
    cull::alignToPole(v.data(), R);
    ASSERT_TRUE(cull::laneFrame(R)) << "trial " << trial;
  }
  double R[9];
  cull::alignToPole(polar(1.0, 2.0).data(), R);
  double skewed[9];
  std::copy(R, R + 9, skewed);
  skewed[4] *= 1.0 + 2e-10;
  EXPECT_FALSE(cull::laneFrame(skewed));
  const double nan[9] = {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
  EXPECT_FALSE(cull::laneFrame(nan));

  const double unit[3] = {0.6, 0.8, 0.0}, longer[3] = {0.6, 0.8, 1e-6}, zero[3] = {0.0, 0.0, 0.0};
  const double notANumber[3] = {kNaN, 0.0, 0.0};
  EXPECT_TRUE(cull::unitColumns(unit, unit, 1));
  EXPECT_TRUE(cull::unitColumns(unit, notANumber, 1));
  EXPECT_FALSE(cull::unitColumns(unit, longer, 1));
  EXPECT_FALSE(cull::unitColumns(zero, unit, 1));

  // A pair far beyond the far angle and one well inside the near angle, at
  // an eps without band test.
  const std::vector<Pair> pairs = {{polar(0.5, 0.0), polar(2.5, 0.0), "far"},
                                   {polar(0.5, 0.0), polar(0.5, 1.0), "near"}};
  const std::vector<Marked> withUnit = markAll(pairs, kIdentity, kIdentity, 0.4, true);
  const std::vector<Marked> without = markAll(pairs, kIdentity, kIdentity, 0.4, false);
  EXPECT_TRUE(withUnit[0].far);
  EXPECT_FALSE(without[0].far);
  EXPECT_TRUE(withUnit[1].near);
  EXPECT_TRUE(without[1].near);
}

// The same in real candidate frames, on random pairs and on inliers, whose
// gaps lie in and near the band; most pairs are decided.
TEST(Lanes, DecideAsTheWrittenTestInRealFrames) {
  problems::Rng recipes(4004);
  Tally all;  // where the band test runs
  for (int trial = 0; trial < 60; ++trial) {
    const std::uint64_t seed = 11000 + static_cast<std::uint64_t>(trial);
    problems::Recipe r = problems::randomRecipe(recipes, 2, 300);
    r.eps = kEpsValues[static_cast<std::size_t>(trial) % (sizeof kEpsValues / sizeof(double))];
    r.maxNoise = 0.9 * r.eps;
    const problems::Problem p = problems::makeProblem(r, seed);
    std::vector<Pair> pairs;
    for (std::int32_t k = 0; k < p.count(); ++k)
      pairs.push_back({problems::at(p.X, k), problems::at(p.Y, k), p.describe() + ", pair " + std::to_string(k)});
    problems::Rng rng(seed);
    for (int q = 0; q < 8; ++q) {
      const std::int32_t i = rng.below(p.count());
      double Rx[9], Ry[9];
      cull::alignToPole(p.X.data() + 3 * i, Rx);
      cull::alignToPole(p.Y.data() + 3 * i, Ry);
      const Tally t = expectWrittenDecisions(pairs, markAll(pairs, Rx, Ry, r.eps), Rx, Ry, r.eps);
      ASSERT_FALSE(HasFailure()) << "candidate " << i;
      if (r.eps > 0.3) continue;
      all.far += t.far;
      all.near += t.near;
      all.open += t.open;
    }
  }
  EXPECT_GT(all.far, 20 * all.open);
  EXPECT_GT(all.near, 1000);
}

// What the far test and the band test rest on: off the poles, the written
// slacks are their exact values within 2e-7 where the band test decides,
// and at most 2 eps + 2e-7 wherever x' is off the poles. The exact values
// are formed in long double from the tilted poles n+- (engine/lanes.h).
TEST(Lanes, SlacksAreTheirExactValuesWithinTheMargins) {
  problems::Rng rng(99);
  double worst = 0.0;
  std::string worstWhere;
  int compared = 0;
  for (double eps : kEpsValues) {
    const double t = std::tan(eps);
    const long double tilt = std::atan(static_cast<long double>(t));
    std::vector<double> gs{-1.0, -1.0 + 1e-12, -1.0 + 2e-12, -1.0 + 1e-9, -0.5, 0.0, 0.5,
                           1.0 - 1e-9,  1.0 - 2e-12, 1.0 - 1e-12, 1.0};
    for (int r = 0; r < 40; ++r) gs.push_back(rng.uniform(-1.0, 1.0));
    std::vector<double> betas{2e-5, eps + 1e-7, eps + eps, eps + eps + 1e-9, 0.5 * kPi - eps,
                              0.5 * kPi - eps - eps, 0.5 * kPi, kPi - eps - eps, kPi - eps - 1e-7,
                              kPi - 2e-5};
    for (int r = 0; r < 40; ++r) betas.push_back(rng.uniform(0.0, kPi));
    for (double betaIn : betas) {
      const double cx = std::cos(betaIn);
      const double ux = 1.0 - cx * cx;
      if (!(ux >= 1e-9)) continue;
      const double betax = std::acos(cx);
      const long double sx = std::sqrt(1.0L - static_cast<long double>(cx) * cx);
      for (double g : gs) {
        const double lo = cull::feasibleLowerSlack(t, cx, betax, g, eps);
        const double hi = cull::feasibleUpperSlack(t, cx, betax, g, eps);
        const std::string where = "eps " + std::to_string(eps) + ", betax " +
                                  std::to_string(betax) + ", g " + std::to_string(g);
        ASSERT_LE(std::max(lo, hi), (eps + eps) + 2e-7) << where << ": lo " << lo << ", hi " << hi;
        if (eps > 0.3) continue;
        // The band test's domain: off the poles by 1e-6 in 1 - c^2, psi too,
        // and no caps.
        const long double ct = std::cos(tilt), st = std::sin(tilt);
        const long double cosPlus = cx * ct + sx * g * st, cosMinus = cx * ct - sx * g * st;
        const long double bx = std::acos(static_cast<long double>(cx));
        for (bool upper : {true, false}) {
          // A decision needs a gap beyond 2 eps - 1e-6 on the slack's side:
          // betax above it (hi) or below pi less it (lo).
          if (upper ? !(betax > 2.0 * eps) : !(betax < kPi - 2.0 * eps)) continue;
          const long double c = upper ? cosPlus : cosMinus;
          if (!(ux >= 1e-6 && 1.0L - c * c >= 1e-6L)) continue;
          if (upper ? !(c > -std::cos(eps + 1e-3)) : !(c < std::cos(eps + 1e-3))) continue;
          const long double psi = std::acos(c);
          const long double exact = upper ? std::max(0.0L, psi + tilt - bx) : std::max(0.0L, bx - psi + tilt);
          const double err = static_cast<double>(std::fabs((upper ? hi : lo) - exact));
          ++compared;
          ASSERT_LE(err, 2e-7) << where << (upper ? ": hi " : ": lo ") << (upper ? hi : lo)
                               << ", exact " << static_cast<double>(exact);
          if (err > worst) {
            worst = err;
            worstWhere = where;
          }
        }
      }
    }
  }
  EXPECT_GT(compared, 10000);
  char text[64];
  std::snprintf(text, sizeof text, "%.3g", worst);
  RecordProperty("worst_slack_error", std::string(text) + " at " + worstWhere);
}

// The rotation check in lanes: every width gives, for every pair,
// inlierResidual's value bit for bit (the partial sum at which an outlier
// is given up included) and counts the same, on random pairs, on inliers of
// the rotation and at the threshold, with NaN among them.
TEST(Lanes, RotationCheckIsInlierResidualInEveryWidth) {
  problems::Rng rng(606);
  int compared = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const problems::Mat3 Rc = problems::randomRotation(rng);
    const double eps = rng.uniform(1e-4, 0.3);
    const double chordSq = cull::chordSquared(eps);
    const std::int32_t n = 1 + rng.below(cull::kTile);
    std::vector<double> X(3 * static_cast<std::size_t>(n)), Y(X.size());
    for (std::int32_t k = 0; k < n; ++k) {
      const Vec3 x = problems::randomUnit(rng);
      Vec3 y = problems::randomUnit(rng);
      if (rng.chance(0.5)) y = problems::tilt(problems::times(Rc, x), problems::randomPerpendicular(problems::times(Rc, x), rng), rng.uniform(0.0, 1.2 * eps));
      if (rng.chance(0.02)) y[1] = kNaN;
      problems::put(X, k, x);
      problems::put(Y, k, y);
    }
    // One pair at the threshold, within rounding: y = Rc x - (chord, 0, 0).
    const Vec3 x0 = problems::at(X, 0);
    const double ux = (Rc[0] * x0[0] + Rc[3] * x0[1]) + Rc[6] * x0[2];
    const double uy = (Rc[1] * x0[0] + Rc[4] * x0[1]) + Rc[7] * x0[2];
    const double uz = (Rc[2] * x0[0] + Rc[5] * x0[1]) + Rc[8] * x0[2];
    const double chord = std::sqrt(chordSq);
    problems::put(Y, 0, {ux - chord, uy, uz});
    const std::vector<double> PX = problems::planes(X), PY = problems::planes(Y);
    cull::Tile tile;
    cull::loadTile(PX.data(), PY.data(), n, 0, n, tile);
    std::vector<double> expected(static_cast<std::size_t>(n));
    std::int32_t within = 0;
    for (std::int32_t k = 0; k < n; ++k) {
      expected[static_cast<std::size_t>(k)] = cull::inlierResidual(Rc.data(), X.data() + 3 * k, Y.data() + 3 * k, chordSq);
      within += expected[static_cast<std::size_t>(k)] <= chordSq;
    }
    for (int width : kWidths) {
      std::vector<double> dist(static_cast<std::size_t>(n) + 1, -1.0);
      std::int32_t inliers = -1;
      if (!cull::checkTileIn(width, tile, Rc.data(), chordSq, dist.data(), inliers)) continue;
      ASSERT_EQ(inliers, within) << "width " << width << ", trial " << trial;
      for (std::int32_t k = 0; k < n; ++k)
        ASSERT_TRUE(problems::sameBits(dist[static_cast<std::size_t>(k)], expected[static_cast<std::size_t>(k)]) ||
                    (std::isnan(dist[static_cast<std::size_t>(k)]) && std::isnan(expected[static_cast<std::size_t>(k)])))
            << "width " << width << ", trial " << trial << ", pair " << k;
      ASSERT_EQ(dist[static_cast<std::size_t>(n)], -1.0) << "wrote past the tile";
      ++compared;
    }
  }
  EXPECT_GT(compared, 80);
}

// Several candidates marked at once, their band tests gathered together
// (and tested part by part where the gathered pairs fill the buffer), mark
// each pair as that candidate marked alone, in every width; among them some
// that want no near bits, whose far bits are the cosine test's.
TEST(Lanes, SeveralCandidatesAtOnceMarkAsEachAlone) {
  problems::Rng recipes(7117);
  int fullBuffers = 0;
  for (int trial = 0; trial < 30; ++trial) {
    problems::Recipe r = problems::randomRecipe(recipes, 200, 600);
    // Large eps leave many pairs to the band test, so that 8 candidates'
    // open pairs overflow one tile's worth.
    r.eps = trial % 2 == 0 ? 0.25 : r.eps;
    const problems::Problem p = problems::makeProblem(r, 25000 + static_cast<std::uint64_t>(trial));
    const std::vector<double> PX = problems::planes(p.X), PY = problems::planes(p.Y);
    const cull::Pass pass = cull::makePass(PX.data(), PY.data(), p.count(), r.eps, 0, nullptr, nullptr);
    problems::Rng rng(static_cast<std::uint64_t>(trial));
    const std::int32_t candidates = trial % 2 == 0 ? cull::kMarkedAtOnce : 1 + rng.below(cull::kMarkedAtOnce);
    std::vector<cull::LaneFrame> frames;
    for (std::int32_t c = 0; c < candidates; ++c) {
      const std::int32_t i = rng.below(p.count());
      double Rx[9], Ry[9];
      cull::alignToPole(p.X.data() + 3 * i, Rx);
      cull::alignToPole(p.Y.data() + 3 * i, Ry);
      frames.push_back(cull::laneFrameOf(pass, Rx, Ry));
      if (c % 3 == 2) {
        frames.back().band = false;
        frames.back().nearWanted = false;
      }
    }
    cull::Tile tile;
    cull::loadTile(PX.data(), PY.data(), p.count(), 0, std::min(p.count(), cull::kTile), tile);
    std::vector<cull::LaneMarks> alone(frames.size());
    std::int32_t gathered = 0;  // what the cosine test leaves to the band test
    for (std::size_t c = 0; c < frames.size(); ++c) {
      ASSERT_TRUE(cull::markTileIn(1, tile, &frames[c], &alone[c], 1));
      cull::LaneFrame cosinesOnly = frames[c];
      cosinesOnly.band = false;
      cosinesOnly.nearWanted = true;
      cull::LaneMarks first;
      ASSERT_TRUE(cull::markTileIn(1, tile, &cosinesOnly, &first, 1));
      if (!frames[c].nearWanted) {
        for (int w = 0; w < cull::kTileWords; ++w) {
          ASSERT_EQ(alone[c].far[w], first.far[w]) << "candidate " << c;
          ASSERT_EQ(alone[c].near[w], 0u) << "candidate " << c;
        }
      }
      for (int w = 0; w < cull::kTileWords; ++w)
        gathered += cull::bitCount(cull::tileWord(tile.size, w) & ~(first.far[w] | first.near[w]));
    }
    for (int width : kWidths) {
      std::vector<cull::LaneMarks> together(frames.size());
      if (!cull::markTileIn(width, tile, frames.data(), together.data(), candidates)) continue;
      for (std::size_t c = 0; c < frames.size(); ++c) {
        for (int w = 0; w < cull::kTileWords; ++w) {
          ASSERT_EQ(together[c].far[w], alone[c].far[w]) << "width " << width << ", candidate " << c;
          ASSERT_EQ(together[c].near[w], alone[c].near[w]) << "width " << width << ", candidate " << c;
        }
      }
    }
    fullBuffers += gathered > cull::kTile;
  }
  EXPECT_GT(fullBuffers, 3) << "the gathered pairs never filled the buffer";
}

}  // namespace
