// Degenerate data through the plug-in file, called by the stand-in host:
// each fixture states what the algorithm must do with it, and the call must
// do exactly that and leave nothing behind, in one pass and in repeated
// passes alike (none of these fixtures lets a second pass remove more).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "standin.h"

namespace {

constexpr double kPi = 3.141592653589793;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<double, 9>;  // column-major, as the plug-in returns R

const standin::Plugin& plugin() {
  static const standin::Plugin loaded = standin::loadPlugin(CULL_PLUGIN_PATH);
  return loaded;
}

Vec3 unit(Vec3 v) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / n, v[1] / n, v[2] / n};
}
Vec3 neg(Vec3 v) { return {-v[0], -v[1], -v[2]}; }
Vec3 times(Mat3 const& R, Vec3 const& v) {
  return {R[0] * v[0] + R[3] * v[1] + R[6] * v[2], R[1] * v[0] + R[4] * v[1] + R[7] * v[2],
          R[2] * v[0] + R[5] * v[1] + R[8] * v[2]};
}
// Rotation by `angle` about the unit `axis` (Rodrigues).
Mat3 rotation(Vec3 axis, double angle) {
  const Vec3 a = unit(axis);
  const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
  return {t * a[0] * a[0] + c,        t * a[0] * a[1] + s * a[2], t * a[0] * a[2] - s * a[1],
          t * a[0] * a[1] - s * a[2], t * a[1] * a[1] + c,        t * a[1] * a[2] + s * a[0],
          t * a[0] * a[2] + s * a[1], t * a[1] * a[2] - s * a[0], t * a[2] * a[2] + c};
}
// The unit w turned by `angle` towards the direction at `azimuth` about it.
Vec3 tilt(Vec3 w, double angle, double azimuth) {
  const Vec3 helper = std::fabs(w[2]) < 0.9 ? Vec3{0.0, 0.0, 1.0} : Vec3{1.0, 0.0, 0.0};
  const Vec3 p = unit({w[1] * helper[2] - w[2] * helper[1], w[2] * helper[0] - w[0] * helper[2],
                       w[0] * helper[1] - w[1] * helper[0]});
  const Vec3 q{w[1] * p[2] - w[2] * p[1], w[2] * p[0] - w[0] * p[2], w[0] * p[1] - w[1] * p[0]};
  const double c = std::cos(angle), s = std::sin(angle);
  const double ca = std::cos(azimuth), sa = std::sin(azimuth);
  return unit({c * w[0] + s * (ca * p[0] + sa * q[0]), c * w[1] + s * (ca * p[1] + sa * q[1]),
               c * w[2] + s * (ca * p[2] + sa * q[2])});
}
double chordSq(double eps) {
  const double h = std::sin(eps * 0.5);
  return (4.0 * h) * h;
}
double distSq(Vec3 const& a, Vec3 const& b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return (dx * dx + dy * dy) + dz * dz;
}

// A fixed generic setting: a direction, a rotation, and its image.
const Vec3 kX = unit({0.3, -0.5, 0.81});
const Mat3 kQ = rotation({0.2, 0.9, -0.4}, 0.7);
const Vec3 kY = times(kQ, kX);

struct Problem {
  std::vector<Vec3> x, y;
  std::size_t size() const { return x.size(); }
};

Problem copies(std::size_t n, Vec3 x, Vec3 y) { return {std::vector<Vec3>(n, x), std::vector<Vec3>(n, y)}; }

std::vector<double> flat(std::vector<Vec3> const& v) {
  std::vector<double> a;
  for (Vec3 const& c : v) a.insert(a.end(), c.begin(), c.end());
  return a;
}

struct Result {
  standin::CallReport report;
  std::vector<std::uint32_t> kept;
  Mat3 R{};
  double lowerBound = 0.0;
};

mxArray* doubles(std::size_t m, std::size_t n, std::vector<double> const& values) {
  mxArray* a = standinCreateArray(mxDOUBLE_CLASS, m, n, mxREAL);
  if (!values.empty()) std::memcpy(mxGetPr(a), values.data(), values.size() * sizeof(double));
  return a;
}

// One call of cull on the problem; checks that nothing is left behind.
Result call(Problem const& p, double eps, double lowerBound, double repeat) {
  const std::size_t arrays = standinLiveArrays();
  const std::size_t blocks = standinLiveBlocks();
  const std::size_t invalid = standinInvalidReleases();
  mxArray* in[5] = {doubles(3, p.size(), flat(p.x)), doubles(3, p.size(), flat(p.y)),
                    doubles(1, 1, {eps}), doubles(1, 1, {lowerBound}), doubles(1, 1, {repeat})};
  const mxArray* prhs[5] = {in[0], in[1], in[2], in[3], in[4]};
  mxArray* plhs[3] = {nullptr, nullptr, nullptr};
  Result r;
  r.report = standin::callPlugin(plugin(), 3, plhs, 5, prhs);
  if (r.report.status == standin::CallStatus::Returned) {
    EXPECT_EQ(mxGetClassID(plhs[0]), mxUINT32_CLASS);
    auto const* k = static_cast<std::uint32_t const*>(mxGetData(plhs[0]));
    if (mxGetM(plhs[0]) > 0) r.kept.assign(k, k + mxGetM(plhs[0]));
    std::memcpy(r.R.data(), mxGetPr(plhs[1]), sizeof r.R);
    r.lowerBound = *mxGetPr(plhs[2]);
  }
  for (mxArray* a : plhs) mxDestroyArray(a);
  for (mxArray* a : in) mxDestroyArray(a);
  EXPECT_EQ(r.report.leakedBlocks, 0u);
  EXPECT_EQ(r.report.leakedArrays, 0u);
  EXPECT_EQ(standinLiveArrays(), arrays);
  EXPECT_EQ(standinLiveBlocks(), blocks);
  EXPECT_EQ(standinInvalidReleases(), invalid);
  return r;
}

std::vector<std::uint32_t> all(std::size_t n) {
  std::vector<std::uint32_t> k(n);
  for (std::size_t j = 0; j < n; ++j) k[j] = static_cast<std::uint32_t>(j + 1);
  return k;
}

enum class RIs { Zeros, Rotation, NaN };

struct Case {
  const char* what;
  Problem problem;
  double eps;
  double lowerBound;
  // What the algorithm must do: survivors (in order, since nothing or
  // everything is removed), the final bound and what R is.
  std::vector<std::uint32_t> kept;
  double bound;
  RIs R;
};

// R is a rotation that makes exactly `bound` inliers of the problem.
void expectRotationWithBoundInliers(Mat3 const& R, Problem const& p, double eps, double bound) {
  double worst = 0.0;
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      double g = 0.0;
      for (int r = 0; r < 3; ++r) g += R[static_cast<std::size_t>(r + 3 * a)] * R[static_cast<std::size_t>(r + 3 * b)];
      worst = std::max(worst, std::fabs(g - (a == b ? 1.0 : 0.0)));
    }
  }
  const double det = R[0] * (R[4] * R[8] - R[7] * R[5]) - R[3] * (R[1] * R[8] - R[7] * R[2]) +
                     R[6] * (R[1] * R[5] - R[4] * R[2]);
  // Frames of these unit vectors: rounding only.
  EXPECT_LE(worst, 1e-13);
  EXPECT_NEAR(det, 1.0, 1e-13);
  const double c = chordSq(eps);
  double inliers = 0.0;
  for (std::size_t k = 0; k < p.size(); ++k) inliers += distSq(times(R, p.x[k]), p.y[k]) <= c ? 1.0 : 0.0;
  EXPECT_EQ(inliers, bound);
}

void run(Case const& c) {
  for (double repeat : {0.0, 1.0}) {
    SCOPED_TRACE(std::string(c.what) + (repeat != 0.0 ? ", repeated passes" : ", one pass"));
    const Result r = call(c.problem, c.eps, c.lowerBound, repeat);
    ASSERT_EQ(r.report.status, standin::CallStatus::Returned) << r.report.message;
    EXPECT_EQ(r.kept, c.kept);
    EXPECT_EQ(r.lowerBound, c.bound);
    switch (c.R) {
      case RIs::Zeros:
        for (double e : r.R) EXPECT_EQ(e, 0.0);
        break;
      case RIs::NaN:
        for (double e : r.R) EXPECT_TRUE(std::isnan(e)) << e;
        break;
      case RIs::Rotation:
        expectRotationWithBoundInliers(r.R, c.problem, c.eps, c.bound);
        break;
    }
  }
}

TEST(Degenerate, LoadsThePlugin) { ASSERT_EQ(plugin().status, standin::LoadStatus::Loaded) << plugin().error; }

// Every correspondence the same (x, Qx): in any candidate's frame every other
// pair sits on the pole on both sides, so it is certain, the bound of every
// candidate is N and nothing can be removed unless the bound given is above
// N. The candidate's rotation carries x onto Qx, so it makes N inliers.
TEST(Degenerate, AllCorrespondencesIdentical) {
  const std::size_t n = 12;
  const Problem p = copies(n, kX, kY);
  const Case cases[] = {
      {"bound 0: rises to N", p, 0.05, 0, all(n), 12, RIs::Rotation},
      {"bound N: nothing beats it, nothing removed", p, 0.05, 12, all(n), 12, RIs::Zeros},
      {"bound N + 1: every candidate's bound N is below it", p, 0.05, 13, {}, 13, RIs::Zeros},
  };
  for (Case const& c : cases) run(c);
}

// Antipodal copies. Both sides negated, (-x, -Qx): in the frame of (x, Qx)
// the copy sits on the antipode on both sides, which is certain, and Q
// carries -x onto -Qx: it is the identical case again. Only x negated,
// (-x, Qx): x' on the antipode, y' on the pole, far from the antipode, so it
// is skipped; no rotation has both halves as inliers, each
// half's candidates count only their own half, N/2, and nothing falls below
// the bound N/2 that the first candidate reaches.
TEST(Degenerate, AllCorrespondencesAntipodal) {
  const std::size_t n = 10;
  Problem both, one;
  for (std::size_t k = 0; k < n; ++k) {
    both.x.push_back(k % 2 ? neg(kX) : kX);
    both.y.push_back(k % 2 ? neg(kY) : kY);
    one.x.push_back(k % 2 ? neg(kX) : kX);
    one.y.push_back(kY);
  }
  const Case cases[] = {
      {"both sides negated: rises to N", both, 0.05, 0, all(n), 10, RIs::Rotation},
      {"x negated: rises to N/2, nothing removed", one, 0.05, 0, all(n), 5, RIs::Rotation},
      {"x negated, bound N/2 + 1: every candidate removed", one, 0.05, 6, {}, 6, RIs::Zeros},
  };
  for (Case const& c : cases) run(c);
}

// One x for all and the y scattered within 0.45 eps of Qx, so that any two
// lie within eps of each other: in any candidate's frame every other x' is on
// the pole and its y' within eps of it, so every pair counts, no candidate
// may be removed, and each candidate's own rotation (carrying x onto its
// y_i) makes every one an inlier. With every other x and y negated the pairs
// sit on the antipode instead, and the same holds.
TEST(Degenerate, AllAtThePoleAfterTheFrame) {
  const double eps = 0.05;
  const double azimuths[] = {0.0, 0.7, 1.4, 2.1, 2.8, 3.5, 4.2, 4.9, 5.6};
  Problem p;
  for (double a : azimuths) {
    p.x.push_back(kX);
    p.y.push_back(tilt(kY, 0.45 * eps, a));
  }
  const std::size_t n = p.size();
  // Fixture: every pair of y within the inlier chord, none near it.
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      ASSERT_LT(distSq(p.y[i], p.y[j]), 0.95 * chordSq(eps)) << i << ", " << j;
    }
  }
  Problem mirrored = p;
  for (std::size_t k = 1; k < n; k += 2) {
    mirrored.x[k] = neg(mirrored.x[k]);
    mirrored.y[k] = neg(mirrored.y[k]);
  }
  const double everyOne = static_cast<double>(n);
  const Case cases[] = {
      {"x on the pole", p, eps, 0, all(n), everyOne, RIs::Rotation},
      {"x on the pole or the antipode", mirrored, eps, 0, all(n), everyOne, RIs::Rotation},
  };
  for (Case const& c : cases) run(c);
}

// Columns without a direction (zero, or with a NaN or infinite component)
// can be inliers of no rotation: they are dropped before the first pass, are
// never candidates and never raise the bound, whatever it is. Among others,
// they change nothing: the others' result is theirs alone.
TEST(Degenerate, ColumnsWithoutADirectionAreOutliers) {
  const std::size_t n = 6;
  const Problem zeros = copies(n, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0});
  Problem mixed = copies(n, kX, kX);
  mixed.x[1] = {kNaN, 0.0, 1.0};
  mixed.y[3] = {0.0, 0.0, 0.0};
  mixed.y[4] = {1.0, -std::numeric_limits<double>::infinity(), 0.0};
  const Case cases[] = {
      {"all zero, bound 0: nothing kept, nothing beats it", zeros, 0.05, 0, {}, 0, RIs::Zeros},
      {"all zero, bound -5: the bound stays", zeros, 0.05, -5, {}, -5, RIs::Zeros},
      {"all zero, no bound (NaN): the same", zeros, 0.05, kNaN, {}, -2147483648.0, RIs::Zeros},
      {"NaN, zero and infinite among copies of one pair: the others kept", mixed, 0.05, 0,
       {1, 3, 6}, 3, RIs::Rotation},
  };
  for (Case const& c : cases) run(c);
}

// eps = 0: an inlier needs |R x - y|^2 <= 0, an exact hit. With x = y = e_z
// every frame is the identity, R = I exactly and every distance is 0, so the
// bound rises to N; nothing can be removed since every pair is on the pole.
// eps = pi: the threshold is 4 sin^2(pi/2) = 4, so every pair that is not
// carried exactly onto its antipode is an inlier of every rotation, and
// every pair counts at every angle: nothing removed, the bound rises to N.
TEST(Degenerate, EpsZeroAndPi) {
  const std::size_t n = 8;
  const Problem poles = copies(n, {0.0, 0.0, 1.0}, {0.0, 0.0, 1.0});
  Problem scattered;
  for (std::size_t k = 0; k < n; ++k) {
    const double a = static_cast<double>(k);
    scattered.x.push_back(unit({std::cos(1.3 * a), std::sin(0.7 * a), 0.4 + 0.1 * a}));
    scattered.y.push_back(unit({std::sin(2.1 * a), 0.3 - 0.05 * a, std::cos(0.9 * a)}));
  }
  const Case cases[] = {
      {"eps 0, every pair (e_z, e_z): exact hits", poles, 0.0, 0, all(n), 8, RIs::Rotation},
      {"eps pi, scattered pairs: all inliers of any rotation", scattered, kPi, 0, all(n), 8, RIs::Rotation},
  };
  for (Case const& c : cases) run(c);
}

// One correspondence is its own only inlier: the bound is 1 and R carries x
// onto y; a given bound of 1 is not beaten, one of 2 removes it. At the
// antipode, in x or in y, the frame is made through it and the same holds.
TEST(Degenerate, OneCorrespondence) {
  const Problem p{{kX}, {kY}};
  const Problem xAntipode{{{0.0, 0.0, -1.0}}, {kY}};
  const Problem yAntipode{{kX}, {{0.0, 0.0, -1.0}}};
  const Case cases[] = {
      {"bound 0", p, 0.05, 0, {1}, 1, RIs::Rotation},
      {"bound 1", p, 0.05, 1, {1}, 1, RIs::Zeros},
      {"bound 2", p, 0.05, 2, {}, 2, RIs::Zeros},
      {"x at the antipode", xAntipode, 0.05, 0, {1}, 1, RIs::Rotation},
      {"y at the antipode", yAntipode, 0.05, 0, {1}, 1, RIs::Rotation},
      {"x at the antipode, bound 2", xAntipode, 0.05, 2, {}, 2, RIs::Zeros},
  };
  for (Case const& c : cases) run(c);
}

// Columns far from unit length, whose squares overflow, underflow or are
// subnormal, are used at their direction: the call answers as on the unit
// columns (R to 1e-13: it is built from copies that may differ in their
// last bits).
// Here eleven copies of (x, Qx) and one outlier: the outlier is removed
// at the bound 11 the first candidate reaches.
TEST(Degenerate, ExtremeLengthsActAsTheirDirections) {
  Problem unitColumns = copies(11, kX, kY);
  // 90 degrees from x in X, about 30 degrees from Qx in Y.
  const Vec3 w = unit({kX[1], -kX[0], 0.0});
  unitColumns.x.push_back(w);
  unitColumns.y.push_back(tilt(kY, 0.5, 1.0));
  const double scales[] = {1e200, 1e-200, 1e-310, 1e155, 4.9e-324 * 1e15};
  Problem scaled = unitColumns;
  for (std::size_t k = 0; k < scaled.size(); ++k) {
    const double sx = scales[k % 5], sy = scales[(k + 2) % 5];
    for (std::size_t e = 0; e < 3; ++e) {
      scaled.x[k][e] *= sx;
      scaled.y[k][e] *= sy;
    }
  }
  for (double repeat : {0.0, 1.0}) {
    SCOPED_TRACE(repeat != 0.0 ? "repeated passes" : "one pass");
    const Result u = call(unitColumns, 0.05, 0, repeat);
    const Result r = call(scaled, 0.05, 0, repeat);
    ASSERT_EQ(r.report.status, standin::CallStatus::Returned) << r.report.message;
    EXPECT_EQ(u.lowerBound, 11.0);
    EXPECT_EQ(u.kept.size(), 11u);
    EXPECT_EQ(r.kept, u.kept);
    EXPECT_EQ(r.lowerBound, u.lowerBound);
    for (std::size_t e = 0; e < 9; ++e) EXPECT_NEAR(r.R[e], u.R[e], 1e-13) << "R[" << e << "]";
    expectRotationWithBoundInliers(r.R, unitColumns, 0.05, 11.0);
  }
}

}  // namespace
