// The exact rotation search through its header: the angle-axis rotations,
// the cube bound's promise, the search's certificate, its limits and its
// degenerate inputs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/rotationCheck.h"
#include "problems.h"
#include "solver/rotationSearch.h"

namespace {

using problems::kPi;
using problems::Mat3;
using problems::Problem;
using problems::Recipe;
using problems::Rng;
using problems::Vec3;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDegree = kPi / 180.0;

Mat3 rotationOf(Vec3 const& r) {
  Mat3 R;
  cull::rotationFromAngleAxis(r.data(), R.data());
  return R;
}

cull::SearchResult searchAll(std::vector<double> const& X, std::vector<double> const& Y,
                             double eps, double const* start = nullptr,
                             cull::SearchLimits const& limits = {}) {
  return cull::searchRotation(X.data(), Y.data(), static_cast<std::int32_t>(X.size() / 3), eps,
                              start, limits);
}

std::int32_t recount(Mat3 const& R, std::vector<double> const& X, std::vector<double> const& Y,
                     double eps) {
  return problems::countInliers(R, X.data(), Y.data(), static_cast<std::int32_t>(X.size() / 3),
                                cull::chordSquared(eps));
}

Mat3 rotationOfResult(cull::SearchResult const& r) {
  Mat3 R;
  std::copy(r.R, r.R + 9, R.begin());
  return R;
}

// ------------------------------------------------------------ angle-axis ---

TEST(RotationFromAngleAxis, TurnsAboutTheAxisByTheLength) {
  struct Case {
    const char* name;
    Vec3 r, v, image;
  } const cases[] = {
      {"zero: the identity", {0, 0, 0}, {0.6, 0, 0.8}, {0.6, 0, 0.8}},
      {"quarter turn about z", {0, 0, kPi / 2}, {1, 0, 0}, {0, 1, 0}},
      {"quarter turn about -x", {-kPi / 2, 0, 0}, {0, 1, 0}, {0, 0, -1}},
      {"half turn about y", {0, kPi, 0}, {1, 0, 0}, {-1, 0, 0}},
      {"the axis stays", {0.3, -0.4, 1.2}, {0.3 / 1.3, -0.4 / 1.3, 1.2 / 1.3},
       {0.3 / 1.3, -0.4 / 1.3, 1.2 / 1.3}},
      {"a tiny turn about y", {0, 1e-300, 0}, {1, 0, 0}, {1, 0, -1e-300}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    const Mat3 R = rotationOf(c.r);
    EXPECT_THAT(R, problems::IsRotation(1e-15));
    const Vec3 u = problems::times(R, c.v);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(u[a], c.image[a], 1e-15) << "component " << a;
  }
}

TEST(RotationFromAngleAxis, RandomVectorsGiveRotationsOfTheirLength) {
  Rng rng(5);
  for (int trial = 0; trial < 2000; ++trial) {
    const double length = rng.uniform(0.0, std::sqrt(3.0) * kPi);
    const Vec3 axis = problems::randomUnit(rng);
    const Mat3 R = rotationOf({length * axis[0], length * axis[1], length * axis[2]});
    ASSERT_THAT(R, problems::IsRotation(1e-14)) << "trial " << trial;
    ASSERT_NEAR(R[0] + R[4] + R[8], 1.0 + 2.0 * std::cos(length), 1e-14) << "trial " << trial;
    const Vec3 image = problems::times(R, axis);
    for (int a = 0; a < 3; ++a) ASSERT_NEAR(image[a], axis[a], 1e-14) << "trial " << trial;
  }
}

// ------------------------------------------------------------ cube bound ---

// For every rotation of a cube and every correspondence that it makes an
// inlier, the cube's centre puts the correspondence within the widened chord:
// seeded over centres anywhere in [-pi, pi]^3, half-sides from 1e-7 to pi,
// and correspondences on or near the edge of the inlier cap.
TEST(CubeChordSquared, CoversEveryInlierOfEveryRotationInTheCube) {
  Rng rng(23);
  int inliersTried = 0;
  for (int trial = 0; trial < 200000; ++trial) {
    const double eps = std::pow(10.0, rng.uniform(-4.0, 0.3));
    const double halfSide = kPi * std::pow(10.0, rng.uniform(-7.0, 0.0));
    const Vec3 centre{rng.uniform(-kPi, kPi), rng.uniform(-kPi, kPi), rng.uniform(-kPi, kPi)};
    Vec3 r;
    for (int a = 0; a < 3; ++a) {
      // Corners and faces as well as the inside.
      const double t = rng.chance(0.3) ? (rng.chance(0.5) ? 1.0 : -1.0) : rng.uniform(-1.0, 1.0);
      r[a] = centre[a] + t * halfSide;
    }
    const Mat3 R = rotationOf(r);
    const Mat3 Rc = rotationOf(centre);
    const Vec3 x = problems::randomUnit(rng);
    const Vec3 rx = problems::times(R, x);
    const Vec3 side = problems::randomPerpendicular(rx, rng);
    const Vec3 y = problems::tilt(rx, side, eps * rng.uniform(0.99, 1.0));
    const double chordSq = cull::chordSquared(eps);
    if (!(cull::inlierResidual(R.data(), x.data(), y.data(), kInf) <= chordSq)) continue;
    ++inliersTried;
    const double wide = cull::cubeChordSquared(chordSq, halfSide);
    ASSERT_LE(cull::inlierResidual(Rc.data(), x.data(), y.data(), kInf), wide)
        << "trial " << trial << ": eps " << eps << ", half-side " << halfSide;
  }
  EXPECT_GT(inliersTried, 50000);
}

TEST(CubeChordSquared, IsTheInlierChordWidenedByTheCubeAndClippedAtPi) {
  const double c = cull::chordSquared(kDegree);
  // A point cube widens the chord by the rounding slack only.
  EXPECT_GE(cull::cubeChordSquared(c, 0.0), c);
  EXPECT_LT(cull::cubeChordSquared(c, 0.0), c * (1.0 + 1e-8));
  // Half-side s widens the angle by sqrt(3) s.
  const double wide = cull::cubeChordSquared(c, 0.01);
  const double expected = std::pow(2.0 * std::sin((kDegree + std::sqrt(3.0) * 0.01) / 2.0), 2.0);
  EXPECT_NEAR(wide, expected, 1e-10);
  // Clipped at pi: every correspondence qualifies.
  EXPECT_EQ(cull::cubeChordSquared(c, 1.81), kInf);
  EXPECT_LT(cull::cubeChordSquared(c, 1.8), 4.0);
  EXPECT_EQ(cull::cubeChordSquared(cull::chordSquared(kPi), 0.0), kInf);
  EXPECT_EQ(cull::cubeChordSquared(4.0, 0.0), kInf);
  // No threshold, no inliers: NaN passes no test.
  EXPECT_TRUE(std::isnan(cull::cubeChordSquared(kNaN, 0.1)));
}

// ---------------------------------------------------------------- search ---

// Small problems that the search certifies: no rotation sampled at random, or
// near the one found, or near the planted one, has more inliers than the
// certified count, and the result is the same bits every time.
TEST(SearchRotation, NoSampledRotationBeatsTheCertifiedCount) {
  Rng rng(77);
  for (int trial = 0; trial < 40; ++trial) {
    Recipe recipe;
    recipe.count = 4 + rng.below(30);
    recipe.inlierFraction = rng.uniform(0.0, 0.7);
    recipe.eps = rng.uniform(0.02, 0.5);
    recipe.maxNoise = recipe.eps * rng.uniform(0.5, 1.5);  // some planted ones miss
    const Problem p = problems::makeProblem(recipe, 900 + static_cast<std::uint64_t>(trial));
    const std::string what = p.describe();
    const cull::SearchResult s = searchAll(p.X, p.Y, recipe.eps);
    ASSERT_EQ(s.end, cull::SearchEnd::Certified) << what;
    ASSERT_EQ(s.upperBound, s.count) << what;
    ASSERT_EQ(recount(rotationOfResult(s), p.X, p.Y, recipe.eps), s.count) << what;
    ASSERT_GE(s.count, recount(p.Q, p.X, p.Y, recipe.eps)) << what;

    const cull::SearchResult again = searchAll(p.X, p.Y, recipe.eps);
    for (int e = 0; e < 9; ++e) ASSERT_TRUE(problems::sameBits(again.R[e], s.R[e])) << what;
    ASSERT_EQ(again.nodes, s.nodes) << what;

    for (int sample = 0; sample < 3000; ++sample) {
      Mat3 R;
      if (sample < 1000) {
        R = problems::randomRotation(rng);
      } else {
        // A small turn after the found or the planted rotation.
        const Mat3 base = sample < 2000 ? rotationOfResult(s) : p.Q;
        const Vec3 axis = problems::randomUnit(rng);
        const double angle = recipe.eps * rng.uniform(0.0, 2.0);
        const Mat3 turn = rotationOf({angle * axis[0], angle * axis[1], angle * axis[2]});
        for (int c = 0; c < 3; ++c) {
          const Vec3 column = problems::times(turn, base.data() + 3 * c);
          std::copy(column.begin(), column.end(), R.begin() + 3 * c);
        }
      }
      ASSERT_LE(recount(R, p.X, p.Y, recipe.eps), s.upperBound) << what << ", sample " << sample;
    }
  }
}

TEST(SearchRotation, DegenerateInputsEndCertifiedWithSensibleCounts) {
  const Vec3 ex{1, 0, 0}, ey{0, 1, 0}, ez{0, 0, 1};
  auto flat = [](std::vector<Vec3> const& vs) {
    std::vector<double> out;
    for (Vec3 const& v : vs) out.insert(out.end(), v.begin(), v.end());
    return out;
  };
  Rng rng(3);
  std::vector<Vec3> randomX, randomY, sameX, sameY, nanX;
  for (int k = 0; k < 300; ++k) {
    randomX.push_back(problems::randomUnit(rng));
    randomY.push_back(problems::randomUnit(rng));
    sameX.push_back(problems::unit({0.2, -0.3, 0.9}));
    sameY.push_back(ey);
    nanX.push_back({kNaN, kNaN, kNaN});
  }
  struct Case {
    const char* name;
    std::vector<Vec3> X, Y;
    double eps;
    std::int32_t count;  // -1: at least 1, whatever it is
  } const cases[] = {
      {"no correspondence", {}, {}, kDegree, 0},
      {"one", {ex}, {ez}, 0.1 * kDegree, 1},
      {"two that one rotation aligns", {ex, ey}, {ey, problems::neg(ex)}, 0.1 * kDegree, 2},
      {"two that none does (90 degrees against 0)", {ex, ey}, {ez, ez}, kDegree, 1},
      {"one pair three hundred times", sameX, sameY, kDegree, 300},
      {"three hundred random outliers", randomX, randomY, kDegree, -1},
      {"NaN directions: never inliers", nanX, randomY, kDegree, 0},
      {"eps = 0: exact alignments only", {ex, ey, ez}, {ex, ey, ey}, 0.0, 2},
      {"eps = pi: everything", randomX, randomY, kPi, 300},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> X = flat(c.X), Y = flat(c.Y);
    const cull::SearchResult s = searchAll(X, Y, c.eps);
    EXPECT_EQ(s.end, cull::SearchEnd::Certified);
    EXPECT_EQ(s.upperBound, s.count);
    EXPECT_EQ(recount(rotationOfResult(s), X, Y, c.eps), s.count);
    EXPECT_THAT(rotationOfResult(s), problems::IsRotation(1e-14));
    if (c.count >= 0) {
      EXPECT_EQ(s.count, c.count);
    } else {
      EXPECT_GE(s.count, 1);
    }
  }
}

// A problem that needs thousands of cubes, stopped early by each limit in
// turn: the search says which one, and its upper bound still holds.
TEST(SearchRotation, EachLimitEndsTheSearchWithABoundThatStillHolds) {
  Recipe recipe;
  recipe.count = 400;
  recipe.inlierFraction = 0.03;
  recipe.eps = kDegree;
  recipe.maxNoise = 0.9 * kDegree;
  const Problem p = problems::makeProblem(recipe, 41);
  const cull::SearchResult full = searchAll(p.X, p.Y, recipe.eps);
  ASSERT_EQ(full.end, cull::SearchEnd::Certified);
  ASSERT_GT(full.nodes, 1000);

  struct Case {
    const char* name;
    cull::SearchLimits limits;
    cull::SearchEnd end;
  };
  cull::SearchLimits nodes, size, memory;
  nodes.maxNodes = 200;
  size.minHalfSide = 0.2;
  memory.maxMemory = 20000;
  for (Case const& c : {Case{"node limit", nodes, cull::SearchEnd::NodeLimit},
                        Case{"size limit", size, cull::SearchEnd::SizeLimit},
                        Case{"memory limit", memory, cull::SearchEnd::MemoryLimit}}) {
    SCOPED_TRACE(c.name);
    const cull::SearchResult s = searchAll(p.X, p.Y, recipe.eps, nullptr, c.limits);
    EXPECT_EQ(s.end, c.end);
    EXPECT_LE(s.nodes, std::max<std::int64_t>(c.limits.maxNodes, 1));
    EXPECT_LT(s.nodes, full.nodes);
    EXPECT_LE(s.count, full.count);
    EXPECT_EQ(recount(rotationOfResult(s), p.X, p.Y, recipe.eps), s.count);
    EXPECT_GE(s.upperBound, full.count);
    EXPECT_GT(s.upperBound, s.count) << "a limit that stopped it left a gap";
  }
}

// The given rotation is the search's first best: with room for the root cube
// only, it is what comes back; a worse one than the root's changes nothing.
TEST(SearchRotation, StartsFromTheGivenRotation) {
  Recipe recipe;
  recipe.count = 300;
  recipe.inlierFraction = 0.1;
  recipe.eps = kDegree;
  recipe.maxNoise = 0.5 * kDegree;
  const Problem p = problems::makeProblem(recipe, 8);
  const std::int32_t plantedCount = recount(p.Q, p.X, p.Y, recipe.eps);
  cull::SearchLimits rootOnly;
  rootOnly.maxNodes = 1;

  const cull::SearchResult fromQ = searchAll(p.X, p.Y, recipe.eps, p.Q.data(), rootOnly);
  EXPECT_EQ(fromQ.end, cull::SearchEnd::NodeLimit);
  EXPECT_EQ(fromQ.nodes, 1);
  EXPECT_EQ(fromQ.count, plantedCount);
  EXPECT_TRUE(std::equal(p.Q.begin(), p.Q.end(), fromQ.R));

  const cull::SearchResult alone = searchAll(p.X, p.Y, recipe.eps, nullptr, rootOnly);
  EXPECT_LT(alone.count, plantedCount);
  const Mat3 zero{};
  const cull::SearchResult fromZero = searchAll(p.X, p.Y, recipe.eps, zero.data(), rootOnly);
  EXPECT_EQ(fromZero.count, alone.count);
  EXPECT_TRUE(std::equal(alone.R, alone.R + 9, fromZero.R));

  // Unlimited, both reach the same optimum.
  EXPECT_EQ(searchAll(p.X, p.Y, recipe.eps, p.Q.data()).count, searchAll(p.X, p.Y, recipe.eps).count);
}

}  // namespace
