// Candidate rotation check (checkCandidateRotation) and its threshold.
//
// Fixtures with identity frames (candidate e_z -> e_z) and theta = 0 make
// u = x_k and v = y_k exactly, so a squared distance can be laid out to the
// last bit, e.g. exactly on the threshold.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/classify.h"
#include "engine/rotationCheck.h"
#include "problems.h"

namespace {

using problems::Mat3;
using problems::Vec3;

constexpr double kSentinel = -12345.0;
const Vec3 kPole{0.0, 0.0, 1.0};

struct Check {
  std::vector<double> X, Y;
  std::vector<bool> pending;
  std::vector<double> dist;
  double Rx[9], Ry[9];
  Mat3 R;
  std::int32_t lowerBound = 0;

  Check(std::vector<Vec3> const& xs, std::vector<Vec3> const& ys, Vec3 const& xi, Vec3 const& yi)
      : X(3 * xs.size()), Y(3 * ys.size()), pending(xs.size(), true), dist(xs.size(), kSentinel) {
    for (std::size_t k = 0; k < xs.size(); ++k) {
      problems::put(X, static_cast<std::int32_t>(k), xs[k]);
      problems::put(Y, static_cast<std::int32_t>(k), ys[k]);
    }
    R.fill(kSentinel);
    cull::alignToPole(xi.data(), Rx);
    cull::alignToPole(yi.data(), Ry);
  }
  std::int32_t count() const { return static_cast<std::int32_t>(pending.size()); }
  std::int32_t run(std::int32_t i, double theta, double chordSq) {
    const std::vector<double> PX = problems::planes(X), PY = problems::planes(Y);
    cull::Pass pass = cull::makePass(PX.data(), PY.data(), count(), 0.0, lowerBound, nullptr,
                                     dist.data());
    pass.chordSq = chordSq;
    cull::Candidate candidate;
    candidate.i = i;
    std::copy(Rx, Rx + 9, candidate.Rx);
    std::copy(Ry, Ry + 9, candidate.Ry);
    const std::int32_t m = cull::checkCandidateRotation(pass, candidate, theta, pending, R.data());
    lowerBound = pass.lowerBound;
    return m;
  }
  bool rUntouched() const {
    for (double e : R)
      if (e != kSentinel) return false;
    return true;
  }
};

// An eps whose chord a = sqrt(chordSq) squares back to chordSq exactly, so
// that (a/2 - (-a/2))^2 lands on the threshold.
double epsWithExactChord(double& chord) {
  for (double eps = 0.0123; eps < 0.5; eps += 0.000731) {
    const double c = cull::chordSquared(eps);
    const double a = std::sqrt(c);
    if (a * a == c && std::nextafter(a, 1.0) * std::nextafter(a, 1.0) > c) {
      chord = a;
      return eps;
    }
  }
  ADD_FAILURE() << "no eps with an exact chord";
  return 0.0;
}

TEST(ChordSquared, IsTheSquaredChordOfEps) {
  problems::Rng rng(3);
  for (int trial = 0; trial < 1000; ++trial) {
    const double eps = rng.uniform(0.0, problems::kPi);
    const double h = std::sin(eps * 0.5);
    ASSERT_TRUE(problems::sameBits(cull::chordSquared(eps), (4.0 * h) * h)) << "eps " << eps;
    // Two unit vectors eps apart are that far apart in chord, up to rounding.
    const Vec3 a = problems::polar(0.3, 0.0), b = problems::polar(0.3 + eps, 0.0);
    const double d = (a[0] - b[0]) * (a[0] - b[0]) + (a[2] - b[2]) * (a[2] - b[2]);
    ASSERT_NEAR(cull::chordSquared(eps), d, 1e-14) << "eps " << eps;
  }
  EXPECT_EQ(cull::chordSquared(0.0), 0.0);
  // sin of the double pi/2 is 1 to within the platform's last bit.
  EXPECT_DOUBLE_EQ(cull::chordSquared(problems::kPi), 4.0);
}

// Candidate at 1; 0 and 3 exactly on the threshold, 2 one step beyond, 4 far.
// Pending before: 0 clear, 1 set, 2 clear, 3 set, 4 clear.
class ThresholdFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    eps = epsWithExactChord(chord);
    chordSq = cull::chordSquared(eps);
    const double z = std::sqrt(1.0 - chord * chord * 0.25);
    const Vec3 onX{chord * 0.5, 0.0, z}, onY{-chord * 0.5, 0.0, z};
    const double beyond = std::nextafter(chord, 1.0);
    xs = {onX, kPole, {beyond, 0.0, 1.0}, onX, problems::polar(1.0, 0.0)};
    ys = {onY, kPole, {0.0, 0.0, 1.0}, onY, problems::polar(1.0, problems::kPi)};
  }
  Check make() const {
    Check c(xs, ys, kPole, kPole);
    c.pending = {false, true, false, true, false};
    return c;
  }
  double eps = 0, chord = 0, chordSq = 0;
  std::vector<Vec3> xs, ys;
};

TEST_F(ThresholdFixture, OnTheThresholdIsAnInlierAndItsPendingBitIsCleared) {
  Check c = make();
  c.lowerBound = 0;
  EXPECT_EQ(c.run(1, 0.0, chordSq), 3);
  EXPECT_EQ(c.lowerBound, 3);
  EXPECT_EQ(c.dist[0], chordSq);
  EXPECT_EQ(c.dist[3], chordSq);
  EXPECT_GT(c.dist[2], chordSq);
  // Bits up to the candidate untouched; after it, set exactly for the
  // correspondences the rotation does not explain.
  EXPECT_FALSE(c.pending[0]);
  EXPECT_TRUE(c.pending[1]);
  EXPECT_TRUE(c.pending[2]) << "a bit cleared earlier is set again";
  EXPECT_FALSE(c.pending[3]) << "on the threshold clears the bit";
  EXPECT_TRUE(c.pending[4]);
  EXPECT_THAT(c.R, problems::IsRotation(0.0));
}

// The distance is built one coordinate at a time and each partial sum is
// stored; an outlier keeps the partial sum that exceeded the threshold.
TEST_F(ThresholdFixture, StoresThePartialSumAtWhichAnOutlierWasGivenUp) {
  Check c = make();
  c.lowerBound = 0;
  c.run(1, 0.0, chordSq);
  const double beyond = std::nextafter(chord, 1.0);
  EXPECT_EQ(c.dist[2], beyond * beyond) << "given up after the x coordinate";
  const Vec3 x4 = xs[4], y4 = ys[4];
  const double dx = (x4[0] - y4[0]) * (x4[0] - y4[0]);
  ASSERT_GT(dx, chordSq);
  EXPECT_EQ(c.dist[4], dx);
}

// The stop test m + (count - k) > lowerBound, with the bound at the start,
// made before each tile of positions: the five here are one tile.
TEST_F(ThresholdFixture, StopsOnceTheBoundCanNoLongerBeBeaten) {
  struct Case {
    std::int32_t lowerBound;
    std::int32_t m;
    std::int32_t visited;  // dist entries written, from position 0
    const char* why;
  } const cases[] = {
      {-3, 3, 5, "negative bound: all visited, update"},
      {2, 3, 5, "beaten: all visited, update"},
      {3, 3, 5, "equalled: all visited, no update"},
      {4, 3, 5, "0 + 5 > 4 before the tile: all visited, 3 does not beat 4"},
      {5, 0, 0, "live count <= bound: nothing visited"},
      {9, 0, 0, "live count <= bound: nothing visited"},
  };
  for (Case const& cs : cases) {
    SCOPED_TRACE(cs.why);
    Check c = make();
    c.lowerBound = cs.lowerBound;
    const std::vector<bool> before = c.pending;
    EXPECT_EQ(c.run(1, 0.0, chordSq), cs.m);
    for (std::int32_t k = 0; k < c.count(); ++k)
      EXPECT_EQ(c.dist[static_cast<std::size_t>(k)] != kSentinel, k < cs.visited) << "position " << k;
    if (cs.m > cs.lowerBound) {
      EXPECT_EQ(c.lowerBound, cs.m);
      EXPECT_FALSE(c.rUntouched());
    } else {
      EXPECT_EQ(c.lowerBound, cs.lowerBound);
      EXPECT_TRUE(c.rUntouched());
      EXPECT_EQ(c.pending, before);
    }
  }
}

// eps = 0: only an exact match counts; eps = pi: every pair short of the
// antipode counts.
TEST(CheckCandidateRotation, ThresholdsAtZeroAndPi) {
  const Vec3 p = problems::unit({0.3, -0.4, 0.8});
  const Vec3 pOff{p[0], std::nextafter(p[1], 1.0), p[2]};
  {
    SCOPED_TRACE("eps = 0");
    Check c({kPole, p, p, pOff}, {kPole, p, pOff, p}, kPole, kPole);
    c.lowerBound = -1;
    EXPECT_EQ(c.run(0, 0.0, cull::chordSquared(0.0)), 2);
    EXPECT_FALSE(c.pending[1]);
    EXPECT_TRUE(c.pending[2]);
    EXPECT_TRUE(c.pending[3]);
  }
  {
    SCOPED_TRACE("eps = pi");
    // Identity frames and theta = 0: Rc = I, so x . y tells the distance.
    problems::Rng rng(8);
    std::vector<Vec3> xs, ys;
    for (int k = 0; k < 50; ++k) {
      xs.push_back(problems::randomUnit(rng));
      Vec3 y = problems::randomUnit(rng);
      if (problems::dot(xs.back(), y) < -0.99) y = problems::neg(y);  // keep clear of the antipode
      ys.push_back(y);
    }
    xs[7] = kPole;
    ys[7] = kPole;
    Check c(xs, ys, kPole, kPole);
    c.lowerBound = 0;
    EXPECT_EQ(c.run(7, 0.0, cull::chordSquared(problems::kPi)), 50);
  }
}

// A NaN distance is never an inlier and, in an update, clears its bit.
TEST(CheckCandidateRotation, ANaNCorrespondenceIsNotCountedAndClearsItsBit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Check c({kPole, {nan, nan, nan}, kPole}, {kPole, kPole, kPole}, kPole, kPole);
  c.lowerBound = 0;
  EXPECT_EQ(c.run(0, 0.0, cull::chordSquared(0.05)), 2);
  EXPECT_TRUE(std::isnan(c.dist[1]));
  EXPECT_FALSE(c.pending[1]);
  EXPECT_FALSE(c.pending[2]);
}

// R = Ry^T Rz(theta) Rx, column-major, each entry formed as written; it maps
// x_i onto y_i, and the check count agrees with an independent count by R.
TEST(CheckCandidateRotationProperty, WritesTheCandidateRotation) {
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    problems::Rng rng(seed);
    const std::int32_t n = 2 + rng.below(40);
    const double eps = rng.uniform(0.01, 0.3);
    std::vector<Vec3> xs, ys;
    const Mat3 Q = problems::randomRotation(rng);
    for (std::int32_t k = 0; k < n; ++k) {
      xs.push_back(problems::randomUnit(rng));
      const Vec3 qx = problems::times(Q, xs.back());
      ys.push_back(rng.chance(0.5) ? problems::tilt(qx, problems::randomPerpendicular(qx, rng),
                                                    rng.uniform(0.0, 0.5 * eps))
                                   : problems::randomUnit(rng));
    }
    const std::int32_t i = rng.below(n);
    const double theta = rng.uniform(0.0, 2.0 * problems::kPi);
    Check c(xs, ys, xs[static_cast<std::size_t>(i)], ys[static_cast<std::size_t>(i)]);
    c.lowerBound = -1;  // any count beats it
    const double chordSq = cull::chordSquared(eps);
    const std::int32_t m = c.run(i, theta, chordSq);
    const std::string where = "seed " + std::to_string(seed);

    const double ct = std::cos(theta), st = std::sin(theta);
    for (int j = 0; j < 3; ++j) {
      const double m0 = ct * c.Rx[j] - st * c.Rx[3 + j];
      const double m1 = st * c.Rx[j] + ct * c.Rx[3 + j];
      const double m2 = c.Rx[6 + j];
      for (int r = 0; r < 3; ++r) {
        const double e = (c.Ry[r] * m0 + c.Ry[3 + r] * m1) + c.Ry[6 + r] * m2;
        ASSERT_TRUE(problems::sameBits(c.R[static_cast<std::size_t>(r + 3 * j)], e))
            << where << ", entry (" << r << ", " << j << ")";
      }
    }
    ASSERT_THAT(c.R, problems::IsRotation(1e-12)) << where;
    const Vec3 mapped = problems::times(c.R, xs[static_cast<std::size_t>(i)]);
    for (int e = 0; e < 3; ++e)
      ASSERT_NEAR(mapped[static_cast<std::size_t>(e)], ys[static_cast<std::size_t>(i)][static_cast<std::size_t>(e)], 1e-12) << where;
    ASSERT_EQ(c.lowerBound, m) << where;
    ASSERT_EQ(m, problems::countInliers(c.R, c.X.data(), c.Y.data(), n, chordSq)) << where;
    std::int32_t within = 0;
    for (std::int32_t k = 0; k < n; ++k) {
      const bool in = c.dist[static_cast<std::size_t>(k)] <= chordSq;
      within += in ? 1 : 0;
      if (k > i) {
        ASSERT_EQ(c.pending[static_cast<std::size_t>(k)], !in) << where << ", position " << k;
      }
    }
    ASSERT_EQ(m, within) << where;
  }
}

}  // namespace
