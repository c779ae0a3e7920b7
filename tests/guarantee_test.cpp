// The pruning's promise, through the driver: called with the inlier count of
// a rotation as the lower bound, it removes no inlier of that rotation, on
// problems made to sit where the classification of a pair is most delicate:
// one-to-many matches (one x with several y, all within eps of its image but
// more than eps apart), antipodal x, x within the pole test's width of one
// another, x next to the antipode of the frames' pole, and eps below that
// width. It must still remove outliers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/rotationCheck.h"
#include "gateway/driver.h"
#include "problems.h"

namespace {

using problems::Mat3;
using problems::Rng;
using problems::Vec3;

struct Outcome {
  std::vector<bool> kept;
  std::int32_t lowerBoundOut = 0;
  Mat3 R{};
};

Outcome prune(std::vector<Vec3> const& xs, std::vector<Vec3> const& ys, double eps,
              std::int32_t lowerBound, bool repeat) {
  std::vector<double> X, Y;
  for (std::size_t k = 0; k < xs.size(); ++k) {
    X.insert(X.end(), xs[k].begin(), xs[k].end());
    Y.insert(Y.end(), ys[k].begin(), ys[k].end());
  }
  const auto count = static_cast<std::int32_t>(xs.size());
  std::vector<std::uint64_t> ids(xs.size());
  for (std::size_t k = 0; k < ids.size(); ++k) ids[k] = k;
  Outcome o;
  const std::int32_t n =
      cull::_cull(ids.data(), X.data(), Y.data(), count, eps, lowerBound, repeat, o.R.data(), o.lowerBoundOut);
  o.kept.assign(xs.size(), false);
  for (std::int32_t k = 0; k < n; ++k) o.kept[ids[static_cast<std::size_t>(k)]] = true;
  return o;
}

// v turned by `angle` towards the direction at `azimuth` in the plane
// perpendicular to v spanned by p and v x p.
Vec3 turn(Vec3 const& v, Vec3 const& p, double angle, double azimuth) {
  const Vec3 q = problems::cross(v, p);
  const double c = std::cos(azimuth), s = std::sin(azimuth);
  return problems::tilt(v, problems::unit({c * p[0] + s * q[0], c * p[1] + s * q[1], c * p[2] + s * q[2]}), angle);
}

double chordSq(Vec3 const& a, Vec3 const& b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

struct Correspondences {
  double eps = 0.0;
  Mat3 Q{};
  std::vector<Vec3> x, y;
  void add(Vec3 const& a, Vec3 const& b) {
    x.push_back(a);
    y.push_back(b);
  }
};

// Two or three y for x, each within 0.95 eps of Q x and more than eps from
// one another: spread at azimuths a third or a half turn apart, at least
// 0.6 eps out.
void addOneToMany(Correspondences& c, Vec3 const& x, Rng& rng) {
  const Vec3 qx = problems::times(c.Q, x);
  const Vec3 p = problems::randomPerpendicular(qx, rng);
  const int m = 2 + rng.below(2);
  const double start = rng.uniform(0.0, 2.0 * problems::kPi);
  for (int j = 0; j < m; ++j) {
    const double azimuth = start + 2.0 * problems::kPi * j / m + rng.uniform(-0.1, 0.1);
    c.add(x, turn(qx, p, rng.uniform(0.6, 0.95) * c.eps, azimuth));
  }
}

// A seeded problem of the kinds above, shuffled.
Correspondences makeProblem(std::uint64_t seed) {
  Rng rng(seed);
  Correspondences c;
  c.eps = rng.chance(0.2) ? rng.uniform(1e-7, 2e-6) : rng.uniform(0.5, 5.0) * problems::kPi / 180.0;
  c.Q = problems::randomRotation(rng);
  const Vec3 antipode{0.0, 0.0, -1.0};
  const std::int32_t inlierXs = 5 + rng.below(20);
  std::vector<Vec3> inlierX;
  for (std::int32_t k = 0; k < inlierXs; ++k) {
    // Now and then next to the antipode, where frames are made through it.
    const Vec3 x = rng.chance(0.1) ? turn(antipode, problems::randomPerpendicular(antipode, rng),
                                          rng.uniform(0.0, 0.014), 0.0)
                                   : problems::randomUnit(rng);
    inlierX.push_back(x);
    addOneToMany(c, x, rng);
  }
  const std::int32_t special = 1 + rng.below(4);
  for (std::int32_t k = 0; k < special; ++k) {
    const Vec3 x = inlierX[static_cast<std::size_t>(k)];
    // Its antipode, with the images negated: inliers of Q as well.
    addOneToMany(c, problems::neg(x), rng);
    // Within the pole test's width of it (1 - cos < 1e-12 up to about
    // 1.414e-6 rad) or just beyond.
    addOneToMany(c, turn(x, problems::randomPerpendicular(x, rng), rng.uniform(0.0, 1.5e-6), 0.0), rng);
    // Outliers on its antipode.
    c.add(problems::neg(x), problems::randomUnit(rng));
  }
  const std::int32_t outlierXs = inlierXs * (2 + rng.below(3));
  for (std::int32_t k = 0; k < outlierXs; ++k) {
    const Vec3 x = problems::randomUnit(rng);
    c.add(x, problems::randomUnit(rng));
    c.add(x, problems::randomUnit(rng));
  }
  for (std::size_t k = c.x.size(); k > 1; --k) {
    const auto j = static_cast<std::size_t>(rng.below(static_cast<std::int32_t>(k)));
    std::swap(c.x[k - 1], c.x[j]);
    std::swap(c.y[k - 1], c.y[j]);
  }
  return c;
}

std::vector<bool> inliersOf(Mat3 const& R, Correspondences const& c) {
  const double threshold = cull::chordSquared(c.eps);
  std::vector<bool> in(c.x.size());
  for (std::size_t k = 0; k < in.size(); ++k) in[k] = chordSq(problems::times(R, c.x[k]), c.y[k]) <= threshold;
  return in;
}

// The y sharing one x are more than eps apart: no rotation makes two of them
// inliers on its own, so the pruning must count each as a possible inlier
// of a rotation that moves the pole.
TEST(GuaranteeFixture, OneToManyMatchesAreMoreThanEpsApartAndInliersOfQ) {
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    const Correspondences c = makeProblem(seed);
    const double threshold = cull::chordSquared(c.eps);
    std::int32_t shared = 0;
    for (std::size_t a = 0; a < c.x.size(); ++a) {
      for (std::size_t b = a + 1; b < c.x.size(); ++b) {
        if (c.x[a] != c.x[b] || chordSq(problems::times(c.Q, c.x[a]), c.y[a]) > threshold) continue;
        ++shared;
        ASSERT_GT(chordSq(c.y[a], c.y[b]), threshold) << "seed " << seed << ": " << a << ", " << b;
      }
    }
    EXPECT_GT(shared, 0) << "seed " << seed;
  }
}

// A rotation half-way between the two y makes both inliers (each 0.09 from
// it, eps 0.1), so a lower bound of 2 removes neither.
TEST(Guarantee, TwoMatchesOfOneXFartherApartThanEpsBothSurvive) {
  Correspondences c;
  c.eps = 0.1;
  c.add({1.0, 0.0, 0.0}, {1.0, 0.0, 0.0});
  c.add({1.0, 0.0, 0.0}, {std::cos(0.18), std::sin(0.18), 0.0});
  const double h = 0.09;
  const Mat3 halfWay{std::cos(h), std::sin(h), 0.0, -std::sin(h), std::cos(h), 0.0, 0.0, 0.0, 1.0};
  ASSERT_EQ(inliersOf(halfWay, c), (std::vector<bool>{true, true}));
  for (const bool repeat : {false, true}) {
    SCOPED_TRACE(repeat ? "repeated passes" : "one pass");
    const Outcome o = prune(c.x, c.y, c.eps, 2, repeat);
    EXPECT_EQ(o.kept, (std::vector<bool>{true, true}));
    EXPECT_EQ(o.lowerBoundOut, 2);
  }
}

// Seeded problems, lower bound Q's inlier count, one pass and repeated
// passes: every inlier of Q survives (and, should the bound rise past Q,
// every inlier of the returned R), and most outliers are removed.
TEST(Guarantee, EveryInlierOfTheBoundsRotationSurvives) {
  const int trials = 120;
  std::int64_t inliers = 0, outliers = 0, outliersRemoved[2] = {0, 0};
  int rose = 0;
  for (int trial = 0; trial < trials; ++trial) {
    const std::uint64_t seed = 9000 + static_cast<std::uint64_t>(trial);
    const Correspondences c = makeProblem(seed);
    const std::vector<bool> inQ = inliersOf(c.Q, c);
    const auto countQ = static_cast<std::int32_t>(std::count(inQ.begin(), inQ.end(), true));
    inliers += countQ;
    outliers += static_cast<std::int64_t>(inQ.size()) - countQ;
    for (const bool repeat : {false, true}) {
      const std::string where = "seed " + std::to_string(seed) + ", eps " + std::to_string(c.eps) + ", N " +
                                std::to_string(c.x.size()) + ", inliers of Q " + std::to_string(countQ) +
                                (repeat ? ", repeated passes" : ", one pass");
      const Outcome o = prune(c.x, c.y, c.eps, countQ, repeat);
      ASSERT_GE(o.lowerBoundOut, countQ) << where;
      if (o.lowerBoundOut == countQ) {
        for (std::size_t k = 0; k < inQ.size(); ++k)
          ASSERT_TRUE(!inQ[k] || o.kept[k]) << where << ": inlier " << k << " of Q removed";
      } else {
        ++rose;
        const std::vector<bool> inR = inliersOf(o.R, c);
        for (std::size_t k = 0; k < inR.size(); ++k)
          ASSERT_TRUE(!inR[k] || o.kept[k]) << where << ": inlier " << k << " of R removed";
      }
      for (std::size_t k = 0; k < inQ.size(); ++k) outliersRemoved[repeat] += (!inQ[k] && !o.kept[k]) ? 1 : 0;
    }
  }
  std::printf("%d problems: %lld inliers of Q, all kept; of %lld outliers %lld removed in one pass, "
              "%lld in repeated passes; the bound rose past Q's count %d times\n",
              trials, static_cast<long long>(inliers), static_cast<long long>(outliers),
              static_cast<long long>(outliersRemoved[0]), static_cast<long long>(outliersRemoved[1]), rose);
  EXPECT_GT(outliersRemoved[0], outliers * 9 / 10);
  EXPECT_GE(outliersRemoved[1], outliersRemoved[0]);
}

}  // namespace
