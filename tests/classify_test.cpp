// Candidate frame (alignToPole) and pair classification (classifyPairs).
//
// Most fixtures put the candidate at x_i = y_i = e_z: its frame is the
// identity up to signed zeros, so x'_k = x_k and y'_k = y_k exactly and each
// pair can be laid out directly by its polar angles and azimuths.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/classify.h"
#include "engine/limitLabel.h"
#include "engine/rotationCheck.h"
#include "engine/workers.h"
#include "geometry/angles.h"
#include "geometry/boundingInterval.h"
#include "geometry/feasibleRegrionAngles.h"
#include "problems.h"

namespace {

using problems::Mat3;
using problems::Vec3;
using problems::polar;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const Vec3 kPole{0.0, 0.0, 1.0};
const Vec3 kAntipode{0.0, 0.0, -1.0};

// Row-major frame as a column-major Mat3, for the IsRotation matcher.
Mat3 transposed(double const* R) {
  return {R[0], R[1], R[2], R[3], R[4], R[5], R[6], R[7], R[8]};
}

struct Counts {
  std::int32_t certain = -1;
  std::int32_t intervals = -1;
  std::int32_t labelCount = -1;
  std::vector<cull::LimitLabel> labels;
};

// Classifies candidate i of the given correspondences.
Counts classify(std::vector<Vec3> const& xs, std::vector<Vec3> const& ys, std::int32_t i,
                double eps, std::int32_t lowerBound) {
  const auto count = static_cast<std::int32_t>(xs.size());
  std::vector<double> X(3 * xs.size()), Y(3 * ys.size());
  for (std::int32_t k = 0; k < count; ++k) {
    problems::put(X, k, xs[static_cast<std::size_t>(k)]);
    problems::put(Y, k, ys[static_cast<std::size_t>(k)]);
  }
  // A sentinel fill shows which records were written.
  std::vector<cull::LimitLabel> buffer(4 * xs.size() + 4, cull::LimitLabel{-99.0, 7});
  const std::vector<double> PX = problems::planes(X), PY = problems::planes(Y);
  const cull::Pass pass =
      cull::makePass(PX.data(), PY.data(), count, eps, lowerBound, buffer.data(), nullptr);
  cull::Candidate candidate;
  candidate.i = i;
  cull::classifyPairs(pass, candidate);
  Counts c;
  c.certain = candidate.certain;
  c.intervals = candidate.intervals;
  c.labelCount = candidate.labelCount;
  if (c.labelCount >= 0)
    c.labels.assign(buffer.begin(), buffer.begin() + c.labelCount);
  else
    c.labels = buffer;
  return c;
}

// Candidate e_z -> e_z at position 0, the pair at position 1.
Counts classifyPair(Vec3 const& x, Vec3 const& y, double eps) {
  return classify({kPole, x}, {kPole, y}, 0, eps, 0);
}

// ------------------------------------------------------------ alignToPole ---

TEST(AlignToPole, CarriesRandomDirectionsOntoThePoleByARotation) {
  problems::Rng rng(20240611);
  for (int trial = 0; trial < 2000; ++trial) {
    const Vec3 v = problems::randomUnit(rng);
    double R[9];
    cull::alignToPole(v.data(), R);
    // The direct formula amplifies the rounding of |v| = 1 by 1 / (1 + v_z);
    // below -0.9999 the frame is made through the antipode instead.
    const double tol = v[2] < -0.9999 ? 1e-15 : 1e-15 * (1.0 + 1.0 / (1.0 + v[2]));
    EXPECT_THAT(transposed(R), problems::IsRotation(tol)) << "trial " << trial;
    const double rz = (R[6] * v[0] + R[7] * v[1]) + R[8] * v[2];
    const double rx = (R[0] * v[0] + R[1] * v[1]) + R[2] * v[2];
    const double ry = (R[3] * v[0] + R[4] * v[1]) + R[5] * v[2];
    ASSERT_NEAR(rz, 1.0, tol) << "trial " << trial;
    ASSERT_NEAR(rx, 0.0, tol) << "trial " << trial;
    ASSERT_NEAR(ry, 0.0, tol) << "trial " << trial;
  }
}

// Every entry is one rounded operation after another, in the written order;
// the reference below follows that order, so any reassociation shows.
TEST(AlignToPole, EvaluatesTheQuaternionFormulaInItsWrittenOrder) {
  problems::Rng rng(77);
  for (int trial = 0; trial < 2000; ++trial) {
    const Vec3 v = problems::randomUnit(rng);
    if (v[2] < -0.9999) continue;
    const double s = std::sqrt(2.0 * (1.0 + v[2]));
    const double r = 1.0 / s;
    const double qx = r * v[1], qy = -(r * v[0]), qw = s * 0.5;
    const double tx = 2.0 * qx, ty = 2.0 * qy;
    const double expected[9] = {1.0 - ty * qy, qx * ty,       qw * ty,
                                qx * ty,       1.0 - tx * qx, -(qw * tx),
                                -(qw * ty),    qw * tx,       1.0 - (ty * qy + tx * qx)};
    double R[9];
    cull::alignToPole(v.data(), R);
    for (int e = 0; e < 9; ++e)
      ASSERT_TRUE(problems::sameBits(R[e], expected[e])) << "trial " << trial << " entry " << e;
  }
}

TEST(AlignToPole, ThePoleItselfGetsTheIdentity) {
  double R[9];
  cull::alignToPole(kPole.data(), R);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(R[3 * r + c], r == c ? 1.0 : 0.0) << r << "," << c;
}

// Below z = -0.9999 the frame is made for -v and turned half about the x
// axis; every direction up to the antipode itself gets an accurate frame, and
// a NaN direction a NaN one.
TEST(AlignToPole, NearTheAntipodeTheFrameIsMadeThroughIt) {
  const double edge = -0.9999;
  const double zs[] = {std::nextafter(edge, 0.0), edge, std::nextafter(edge, -2.0),
                       -0.999999999999, std::nextafter(-0.999999999999, -2.0), -1.0};
  for (double z : zs) {
    // (1 - z)(1 + z) keeps v unit where 1 - z*z would lose the digits.
    const double side = std::sqrt((1.0 - z) * (1.0 + z));
    const Vec3 v{0.6 * side, -0.8 * side, z};
    double R[9];
    cull::alignToPole(v.data(), R);
    SCOPED_TRACE("z = " + std::to_string(z));
    // The direct formula loses digits as 1 / (1 + z); through the antipode
    // the frame is as accurate as at the pole.
    const double tol = z < edge ? 1e-15 : 1e-15 * (1.0 + 1.0 / (1.0 + z));
    EXPECT_THAT(transposed(R), problems::IsRotation(tol));
    EXPECT_NEAR((R[6] * v[0] + R[7] * v[1]) + R[8] * v[2], 1.0, tol);
    EXPECT_NEAR((R[0] * v[0] + R[1] * v[1]) + R[2] * v[2], 0.0, tol);
    EXPECT_NEAR((R[3] * v[0] + R[4] * v[1]) + R[5] * v[2], 0.0, tol);
    if (z < edge) {
      const Vec3 minusV{-v[0], -v[1], -v[2]};
      double A[9];
      cull::alignToPole(minusV.data(), A);
      for (int e = 0; e < 9; ++e)
        EXPECT_TRUE(problems::sameBits(R[e], e < 3 ? A[e] : -A[e])) << "entry " << e;
    }
  }
  const Vec3 nan{kNaN, kNaN, kNaN};
  double R[9];
  cull::alignToPole(nan.data(), R);
  for (double e : R) EXPECT_TRUE(std::isnan(e));
}

// ---------------------------------------------------------- pair outcomes ---

struct PairCase {
  const char* name;
  Vec3 x, y;
  double eps;
  std::int32_t certain, intervals, labelCount;
};

// One pair against the candidate e_z -> e_z. Expected outcomes follow the
// order of the pole, antipode, polar-angle and band tests.
TEST(ClassifyPair, OutcomesByTheOrderOfThePoleAndBandTests) {
  const double e = 0.05;
  const PairCase cases[] = {
      {"identical to the candidate: certain", kPole, kPole, e, 2, 0, 0},
      {"x at the pole, y within eps: certain", kPole, polar(0.5 * e, 1.0), e, 2, 0, 0},
      {"x at the pole, y farther than eps: skipped", kPole, polar(3 * e, 1.0), e, 1, 0, 0},
      {"x at the antipode, y at the antipode: certain", kAntipode, kAntipode, e, 2, 0, 0},
      {"x at the antipode, y within eps of it: certain", kAntipode,
       polar(problems::kPi - 0.5 * e, 2.0), e, 2, 0, 0},
      {"x at the antipode, y farther: skipped", kAntipode, polar(problems::kPi - 3 * e, 2.0), e,
       1, 0, 0},
      {"x at the antipode, y = y_i: skipped", kAntipode, kPole, e, 1, 0, 0},
      {"x away from the poles, y = y_i: certain without a test of betax", polar(1.0, 0.3), kPole,
       e, 2, 0, 0},
      {"x away from the poles, y at the antipode: certain", polar(2.0, 0.3), kAntipode, e, 2, 0,
       0},
      {"polar angles too far apart (betay > betax): skipped", polar(1.0, 0.3),
       polar(1.5, 0.3), 0.01, 1, 0, 0},
      {"polar angles too far apart (betax > betay): skipped", polar(1.5, 0.3),
       polar(1.0, 0.3), 0.01, 1, 0, 0},
      {"band reaches the pole: certain", polar(0.015, 0.3), polar(0.012, 0.8), 0.01, 2, 0, 0},
      {"band: (betax - (lo + eps)) - eps <= 0", polar(1.5 * e, 0.3), polar(1.5 * e, 0.3), e, 2, 0, 0},
      {"band: ((hi + eps) + betax) + eps >= pi", polar(problems::kPi - 1.5 * e, 0.3),
       polar(problems::kPi - 1.5 * e, 0.3), e, 2, 0, 0},
      {"band: betay - eps <= 0", polar(2.5 * e, 0.3), polar(0.9 * e, 0.3), e, 2, 0, 0},
      {"band: betay + eps >= pi", polar(problems::kPi - 2.5 * e, 0.3),
       polar(problems::kPi - 0.9 * e, 0.3), e, 2, 0, 0},
      {"y within 1e-12 of the pole, farther than eps: certain", polar(1.0, 0.3),
       polar(1e-6, 0.8), 1e-9, 2, 0, 0},
      {"y within 1e-12 of the antipode, farther than eps: certain", polar(1.0, 0.3),
       polar(problems::kPi - 1e-6, 0.8), 1e-9, 2, 0, 0},
      {"band reaches the antipode: certain", polar(problems::kPi - 0.015, 0.3),
       polar(problems::kPi - 0.012, 0.8), 0.01, 2, 0, 0},
      {"plain interval", polar(1.0, 0.3), polar(1.02, 1.3), e, 1, 1, 2},
      {"interval reaching below 0: wrapped", polar(1.0, 0.3), polar(1.02, 0.31), e, 1, 1, 4},
      {"interval reaching beyond 2 pi: wrapped", polar(1.0, 0.3), polar(1.02, 0.29), e, 1, 1, 4},
      {"NaN x: certain, no labels", {kNaN, kNaN, kNaN}, polar(1.0, 0.3), e, 2, 0, 0},
      {"NaN y: certain, no labels", polar(1.0, 0.3), {kNaN, kNaN, kNaN}, e, 2, 0, 0},
  };
  for (PairCase const& c : cases) {
    SCOPED_TRACE(c.name);
    const Counts got = classifyPair(c.x, c.y, c.eps);
    EXPECT_EQ(got.certain, c.certain);
    EXPECT_EQ(got.intervals, c.intervals);
    EXPECT_EQ(got.labelCount, c.labelCount);
    // The position of the pair relative to the candidate does not matter.
    const Counts swapped = classify({c.x, kPole}, {c.y, kPole}, 1, c.eps, 0);
    EXPECT_EQ(swapped.certain, c.certain);
    EXPECT_EQ(swapped.intervals, c.intervals);
    EXPECT_EQ(swapped.labelCount, c.labelCount);
  }
}

// The azimuth gap phi as the classification forms it from x' and y'.
double phiOf(Vec3 const& x, Vec3 const& y) {
  double c = (x[0] * y[0] + x[1] * y[1]) / std::sqrt((y[0] * y[0] + y[1] * y[1]) * (x[0] * x[0] + x[1] * x[1]));
  if (c > 1.0) c = 1.0;
  if (c < -1.0) c = -1.0;
  const double a = std::acos(c);
  return (x[0] * y[1] - x[1] * y[0] >= 0.0) ? a : cull::kTwoPi - a;
}

// The labels are the bounding interval of the pair, as given or split at 0.
TEST(ClassifyPair, LabelsAreTheBoundingIntervalPlainOrSplitAtZero) {
  const double eps = 0.05;
  struct Case {
    const char* name;
    double azimuthY;  // x at azimuth 0.3
  } const cases[] = {{"plain, phi = 1", 1.3}, {"below 0, phi = 0.01", 0.31},
                     {"beyond 2 pi, phi = 2 pi - 0.01", 0.29}, {"phi = pi", 0.3 + problems::kPi},
                     {"phi = 5", 0.3 + 5.0}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    const Vec3 x = polar(1.0, 0.3), y = polar(1.02, c.azimuthY);
    double lower = 0, upper = 0;
    ASSERT_TRUE(cull::angularBoundingInterval(phiOf(x, y), std::acos(x[2]), std::acos(y[2]), cull::epsSines(eps),
                                              lower, upper));
    const Counts got = classifyPair(x, y, eps);
    ASSERT_EQ(got.intervals, 1);
    if (lower < 0.0) {
      ASSERT_EQ(got.labelCount, 4);
      EXPECT_EQ(got.labels[0].limit, 0.0);
      EXPECT_EQ(got.labels[1].limit, upper);
      EXPECT_EQ(got.labels[2].limit, lower + cull::kTwoPi);
      EXPECT_EQ(got.labels[3].limit, cull::kTwoPi);
    } else if (upper > cull::kTwoPi) {
      ASSERT_EQ(got.labelCount, 4);
      EXPECT_EQ(got.labels[0].limit, 0.0);
      EXPECT_EQ(got.labels[1].limit, upper - cull::kTwoPi);
      EXPECT_EQ(got.labels[2].limit, lower);
      EXPECT_EQ(got.labels[3].limit, cull::kTwoPi);
    } else {
      ASSERT_EQ(got.labelCount, 2);
      EXPECT_EQ(got.labels[0].limit, lower);
      EXPECT_EQ(got.labels[1].limit, upper);
    }
    for (std::int32_t l = 0; l < got.labelCount; ++l)
      EXPECT_EQ(got.labels[static_cast<std::size_t>(l)].label, l % 2 == 0 ? 1 : -1) << "record " << l;
  }
  // The plain case against the rounded values of the worked example.
  const Counts plain = classifyPair(polar(1.0, 0.3), polar(1.02, 1.3), eps);
  ASSERT_EQ(plain.labelCount, 2);
  EXPECT_NEAR(plain.labels[0].limit, 0.82, 0.005);
  EXPECT_NEAR(plain.labels[1].limit, 1.20, 0.005);
}

// Parallel or opposite azimuths can round cos(phi) past +-1; held at +-1 the
// pair still gets its interval around phi = 0 or pi (unheld, acos would give
// NaN, and the pair would count as certain without labels).
TEST(ClassifyPair, AzimuthCosineRoundedPastOneIsHeld) {
  const double eps = 0.05;
  for (const double side : {1.0, -1.0}) {
    SCOPED_TRACE(side > 0 ? "parallel azimuths" : "opposite azimuths");
    problems::Rng rng(side > 0 ? 5 : 6);
    int found = 0;
    for (int trial = 0; trial < 20000 && found < 20; ++trial) {
      const double az = rng.uniform(0.0, 2.0 * problems::kPi);
      const double bx = rng.uniform(0.5, 2.5);
      const double by = bx + rng.uniform(-0.01, 0.01);
      const Vec3 x = polar(bx, az);
      const Vec3 y = polar(by, side > 0 ? az : az + problems::kPi);
      const double c = (x[0] * y[0] + x[1] * y[1]) /
                       std::sqrt((y[0] * y[0] + y[1] * y[1]) * (x[0] * x[0] + x[1] * x[1]));
      if (!(side > 0 ? c > 1.0 : c < -1.0)) continue;
      ++found;
      const Counts got = classifyPair(x, y, eps);
      ASSERT_EQ(got.intervals, 1) << "trial " << trial << ", cos phi - side = " << c - side;
      ASSERT_EQ(got.certain, 1) << "trial " << trial;
      for (cull::LimitLabel const& l : got.labels) ASSERT_TRUE(std::isfinite(l.limit));
    }
    ASSERT_GT(found, 0) << "no rounded-past case found; the fixture tests nothing";
  }
}

// With opposite azimuths lo and hi differ near a pole (each capped by its
// own side), so the pairing of step 9 shows: hi goes with betax > betay and
// lo with betax <= betay.
TEST(ClassifyPair, PolarRejectionPairsEachSlackWithItsSide) {
  const double eps = 0.05;
  struct Case {
    const char* name;
    double betax, betay;
  } const cases[] = {{"betax <= betay: lo = betax decides", 0.5 * eps, 3.5 * eps},
                     {"betax > betay: hi = pi - betax decides", problems::kPi - 0.5 * eps,
                      problems::kPi - 3.5 * eps}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    const Vec3 x = polar(c.betax, 0.3), y = polar(c.betay, 0.3 + problems::kPi);
    double lo = 0, hi = 0;
    cull::feasibleRegrionAngles(std::tan(eps), x[2], std::acos(x[2]), -1.0, eps, lo, hi);
    const double bx = std::acos(x[2]), by = std::acos(y[2]);
    const double own = bx > by ? hi : lo, other = bx > by ? lo : hi;
    // Fixture: the gap lies between the two slacks, so only the right one skips.
    ASSERT_GT(std::fabs(bx - by), (own + eps) + eps);
    ASSERT_LE(std::fabs(bx - by), (other + eps) + eps);
    const Counts got = classifyPair(x, y, eps);
    EXPECT_EQ(got.certain, 1);
    EXPECT_EQ(got.intervals, 0);
  }
}

// Where x' lies more than 4 eps + 1e-6 from both poles (eps <= 0.3), the
// classification does not form the slacks of a pair whose polar angles are
// within 2 eps: they must leave both written pole tests false, whatever the
// azimuth. Sampled at the two limits, at the tangency of each root (psi +- eps
// = pi/2, betax near pi/2 -+ 2 eps), at the azimuths the slacks treat apart
// (cos phi = +-1 and within 1e-12 of them) and across the rest.
TEST(ClassifyPair, SlacksInsideTheLimitsNeverReachAPole) {
  problems::Rng rng(41);
  const double cosines[] = {-1.0, -1.0 + 1e-13, -1.0 + 2e-12, -0.5, 0.0, 0.5, 1.0 - 2e-12, 1.0 - 1e-13, 1.0};
  for (double eps : {1e-6, 1e-4, 0.02, 0.3}) {
    SCOPED_TRACE(eps);
    const cull::PassAngles angles = cull::passAngles(eps);
    ASSERT_TRUE(angles.band);
    const double from = angles.insideFrom, to = angles.insideTo;
    const double at[] = {from, to, problems::kPi / 2 - 2 * eps, problems::kPi / 2, problems::kPi / 2 + 2 * eps};
    double least = 1.0;  // the smallest margin seen, on either side
    for (int trial = 0; trial < 200000; ++trial) {
      double betax = trial % 2 == 0 ? rng.uniform(from, to) : at[trial / 2 % 5] + rng.uniform(-1e-7, 1e-7);
      const double cx = std::cos(betax);
      betax = std::acos(cx);
      if (!(betax >= from && betax <= to)) continue;
      const double g = trial % 3 == 0 ? cosines[trial / 3 % 9] : rng.uniform(-1.0, 1.0);
      double lo = 0, hi = 0;
      cull::feasibleRegrionAngles(angles.tanEps, cx, betax, g, eps, lo, hi);
      const double loWide = lo + eps, hiWide = hi + eps;
      ASSERT_GT((betax - loWide) - eps, 0.0) << betax << " " << g;
      ASSERT_LT((hiWide + betax) + eps, problems::kPi) << betax << " " << g;
      least = std::min({least, (betax - loWide) - eps, problems::kPi - ((hiWide + betax) + eps)});
    }
    // The limits leave 7.9e-7 at least, and the samples come that close.
    EXPECT_GE(least, 7.9e-7);
    EXPECT_LT(least, 1.1e-6);
  }
}

// cy rounded just above 1 is held at 1, so beta_y = 0; at eps = pi that
// makes an antipodal x certain (beta_y >= pi - 2 eps), where acos(cy) would
// give NaN and skip it. Likewise for -y_i, whose cy is the same rounded just
// below -1 and held at -1: with x on the pole it is certain (beta_y = pi is
// within 2 eps).
TEST(ClassifyPair, PolarCosineRoundedPastOneIsHeld) {
  problems::Rng rng(12);
  int found = 0;
  for (int trial = 0; trial < 20000 && found < 10; ++trial) {
    const Vec3 xi = problems::randomUnit(rng), yi = problems::randomUnit(rng);
    double Ry[9];
    cull::alignToPole(yi.data(), Ry);
    if (!((Ry[6] * yi[0] + Ry[7] * yi[1]) + Ry[8] * yi[2] > 1.0)) continue;
    ++found;
    const Counts got = classify({xi, problems::neg(xi)}, {yi, yi}, 0, problems::kPi, 0);
    ASSERT_EQ(got.certain, 2) << "trial " << trial;
    const Counts below = classify({xi, xi}, {yi, problems::neg(yi)}, 0, problems::kPi, 0);
    ASSERT_EQ(below.certain, 2) << "trial " << trial << ", cy below -1";
  }
  ASSERT_GT(found, 0) << "no cy above 1 found; the fixture tests nothing";
}

// A candidate on the antipode, on either side, is classified like any other:
// a copy of it is certain, a pair sharing its x with y 3 eps away is skipped.
TEST(ClassifyPairs, ACandidateOnTheAntipodeIsClassified) {
  const double e = 0.05;
  const Vec3 offPole = polar(1.0, 0.3);
  struct Case {
    const char* name;
    Vec3 xi, yi, yFar;
  } const cases[] = {{"x_i at the antipode", kAntipode, offPole, polar(1.0 + 3 * e, 0.3)},
                     {"y_i at the antipode", offPole, kAntipode, polar(problems::kPi - 3 * e, 0.3)}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    const Counts got = classify({c.xi, c.xi, c.xi}, {c.yi, c.yi, c.yFar}, 0, e, 0);
    EXPECT_EQ(got.certain, 2);
    EXPECT_EQ(got.intervals, 0);
  }
}

TEST(ClassifyPairs, ASingleCorrespondenceCountsOnlyItself) {
  const Counts got = classify({polar(1.0, 0.3)}, {polar(2.0, 1.0)}, 0, 0.05, 0);
  EXPECT_EQ(got.certain, 1);
  EXPECT_EQ(got.intervals, 0);
  EXPECT_EQ(got.labelCount, 0);
}

// Stop test c + intervals + (count - k) < lowerBound before every position,
// the candidate's included. Candidate at 2; positions 0, 1 skipped, 3, 4 certain.
TEST(ClassifyPairs, StopTestEndsTheLoopOnceTheBoundIsOutOfReach) {
  const Vec3 far = polar(0.5, 1.0);
  const std::vector<Vec3> xs{kPole, kPole, kPole, kPole, kPole};
  const std::vector<Vec3> ys{far, far, kPole, kPole, kPole};
  struct Case {
    std::int32_t lowerBound;
    std::int32_t certain;
    const char* why;
  } const cases[] = {
      {-5, 3, "negative bound: full loop"},
      {3, 3, "reachable to the end: full loop"},
      {4, 1, "1 + 0 + (5 - 3) < 4: stops at k = 3"},
      {5, 1, "1 + 0 + (5 - 2) < 5: stops when k = i"},
      {6, 1, "stops at k = 1"},
      {7, 1, "1 + 0 + 5 < 7: visits nothing"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.why);
    const Counts got = classify(xs, ys, 2, 0.05, c.lowerBound);
    EXPECT_EQ(got.certain, c.certain);
    EXPECT_EQ(got.intervals, 0);
    if (c.certain < 3) {
      EXPECT_LT(got.certain + got.intervals, c.lowerBound);
    }
  }
}

// While k <= i the candidate counts both as certain and as unvisited, so the
// loop can run through at lowerBound = count + 1, and nothing is visited from
// count + 2 on.
TEST(ClassifyPairs, BoundAboveCountPlusOneVisitsNothing) {
  const std::vector<Vec3> xs{kPole, kPole, kPole};
  const std::vector<Vec3> ys{kPole, kPole, kPole};
  const Counts atCountPlusOne = classify(xs, ys, 2, 0.05, 4);
  EXPECT_EQ(atCountPlusOne.certain, 3);
  const Counts above = classify(xs, ys, 2, 0.05, 5);
  EXPECT_EQ(above.certain, 1);
  EXPECT_EQ(above.intervals, 0);
  EXPECT_EQ(above.labelCount, 0);
  const Counts farAbove = classify(xs, ys, 2, 0.05, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(farAbove.certain, 1);
  EXPECT_EQ(farAbove.labelCount, 0);
}

// -------------------------------------------------- properties, random data ---

// One pair at a time against a candidate: 2 labels (lower, +1), (upper, -1)
// with lower <= upper, or 4 labels (0, +1), (b, -1), (a, +1), (2 pi, -1) with
// b < a; every limit finite and in [0, 2 pi].
TEST(ClassifyProperty, EachPairWritesWellFormedLabels) {
  problems::Rng recipes(1001);
  for (int trial = 0; trial < 40; ++trial) {
    const std::uint64_t seed = 5000 + static_cast<std::uint64_t>(trial);
    const problems::Problem p = problems::makeProblem(problems::randomRecipe(recipes, 2, 60), seed);
    problems::Rng rng(seed);
    for (int q = 0; q < 60; ++q) {
      const std::int32_t i = rng.below(p.count()), k = rng.below(p.count());
      if (i == k) continue;
      const Counts got = classify({problems::at(p.X, i), problems::at(p.X, k)},
                                  {problems::at(p.Y, i), problems::at(p.Y, k)}, 0, p.recipe.eps, 0);
      const std::string where = p.describe() + ", pair " + std::to_string(i) + "/" + std::to_string(k);
      const bool certain = got.certain == 2 && got.intervals == 0 && got.labelCount == 0;
      const bool skipped = got.certain == 1 && got.intervals == 0 && got.labelCount == 0;
      const bool interval = got.certain == 1 && got.intervals == 1 &&
                            (got.labelCount == 2 || got.labelCount == 4);
      ASSERT_TRUE(certain || skipped || interval)
          << where << ": certain " << got.certain << ", intervals " << got.intervals
          << ", labels " << got.labelCount;
      for (cull::LimitLabel const& l : got.labels) {
        ASSERT_TRUE(l.limit >= 0.0 && l.limit <= cull::kTwoPi) << where << " limit " << l.limit;
      }
      if (got.labelCount == 2) {
        ASSERT_EQ(got.labels[0].label, 1) << where;
        ASSERT_EQ(got.labels[1].label, -1) << where;
        ASSERT_LE(got.labels[0].limit, got.labels[1].limit) << where;
      } else if (got.labelCount == 4) {
        const std::int16_t signs[4] = {1, -1, 1, -1};
        for (int l = 0; l < 4; ++l) ASSERT_EQ(got.labels[static_cast<std::size_t>(l)].label, signs[l]) << where;
        ASSERT_EQ(got.labels[0].limit, 0.0) << where;
        ASSERT_LT(got.labels[1].limit, got.labels[2].limit) << where;
        ASSERT_EQ(got.labels[3].limit, cull::kTwoPi) << where;
      }
    }
  }
}

// Row r of a row-major frame applied to v, products added left to right.
double rowDot(double const* R, int r, Vec3 const& v) {
  return (R[3 * r] * v[0] + R[3 * r + 1] * v[1]) + R[3 * r + 2] * v[2];
}

// In real frames, an interval pair's labels are the bounding interval of the
// values formed in the written order (x' = Rx x_k, cos phi, phi), bit for bit.
TEST(ClassifyProperty, IntervalLabelsFollowTheWrittenOrderInRealFrames) {
  problems::Rng recipes(3003);
  int compared = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const std::uint64_t seed = 7000 + static_cast<std::uint64_t>(trial);
    const problems::Problem p = problems::makeProblem(problems::randomRecipe(recipes, 2, 60), seed);
    problems::Rng rng(seed);
    for (int q = 0; q < 80; ++q) {
      const std::int32_t i = rng.below(p.count()), k = rng.below(p.count());
      if (i == k) continue;
      const Vec3 xi = problems::at(p.X, i), yi = problems::at(p.Y, i);
      const Vec3 xk = problems::at(p.X, k), yk = problems::at(p.Y, k);
      const Counts got = classify({xi, xk}, {yi, yk}, 0, p.recipe.eps, 0);
      if (got.intervals != 1) continue;
      double Rx[9], Ry[9];
      cull::alignToPole(xi.data(), Rx);
      cull::alignToPole(yi.data(), Ry);
      const Vec3 xp{rowDot(Rx, 0, xk), rowDot(Rx, 1, xk), rowDot(Rx, 2, xk)};
      const Vec3 yp{rowDot(Ry, 0, yk), rowDot(Ry, 1, yk), std::min(rowDot(Ry, 2, yk), 1.0)};
      double lower = 0, upper = 0;
      ASSERT_TRUE(cull::angularBoundingInterval(phiOf(xp, yp), std::acos(xp[2]), std::acos(yp[2]),
                                                cull::epsSines(p.recipe.eps), lower, upper));
      std::vector<cull::LimitLabel> expected;
      if (lower < 0.0) {
        expected = {{0.0, 1}, {upper, -1}, {lower + cull::kTwoPi, 1}, {cull::kTwoPi, -1}};
      } else if (upper > cull::kTwoPi) {
        expected = {{0.0, 1}, {upper - cull::kTwoPi, -1}, {lower, 1}, {cull::kTwoPi, -1}};
      } else {
        expected = {{lower, 1}, {upper, -1}};
      }
      const std::string where = p.describe() + ", pair " + std::to_string(i) + "/" + std::to_string(k);
      ASSERT_EQ(got.labels.size(), expected.size()) << where;
      for (std::size_t l = 0; l < expected.size(); ++l) {
        ASSERT_TRUE(problems::sameBits(got.labels[l].limit, expected[l].limit))
            << where << ", record " << l << ": " << got.labels[l].limit << " vs " << expected[l].limit;
        ASSERT_EQ(got.labels[l].label, expected[l].label) << where << ", record " << l;
      }
      ++compared;
    }
  }
  ASSERT_GT(compared, 100) << "too few interval pairs compared";
}

// The bound is sound: for a candidate that is an inlier of the generating
// rotation Q, the sweep of its labels reaches at least Q's inlier count, and
// the stop test at lowerBound = that count never ends the loop early.
TEST(ClassifyProperty, InlierCandidatesReachTheGeneratingRotationsCount) {
  problems::Rng recipes(2002);
  int checked = 0;
  for (int trial = 0; trial < 30; ++trial) {
    const std::uint64_t seed = 9000 + static_cast<std::uint64_t>(trial);
    const problems::Problem p = problems::makeProblem(problems::randomRecipe(recipes, 1, 200), seed);
    const double chordSq = (4.0 * std::sin(p.recipe.eps * 0.5)) * std::sin(p.recipe.eps * 0.5);
    const std::vector<bool> in =
        problems::inlierMask(p.Q, p.X.data(), p.Y.data(), p.count(), chordSq);
    const auto target = static_cast<std::int32_t>(std::count(in.begin(), in.end(), true));
    std::vector<cull::LimitLabel> labels(4 * static_cast<std::size_t>(p.count()));
    int tried = 0;
    const std::vector<double> PX = problems::planes(p.X), PY = problems::planes(p.Y);
    for (std::int32_t i = 0; i < p.count() && tried < 8; ++i) {
      if (!in[static_cast<std::size_t>(i)]) continue;
      const cull::Pass pass = cull::makePass(PX.data(), PY.data(), p.count(), p.recipe.eps,
                                             target, labels.data(), nullptr);
      cull::Candidate candidate;
      candidate.i = i;
      cull::classifyPairs(pass, candidate);
      const std::int32_t certain = candidate.certain, intervals = candidate.intervals;
      const std::int32_t labelCount = candidate.labelCount;
      ++tried;
      ++checked;
      const std::string where = p.describe() + ", candidate " + std::to_string(i) +
                                ", inliers of Q " + std::to_string(target);
      ASSERT_GE(certain + intervals, target) << where;
      ASSERT_LE(certain + intervals, p.count()) << where;
      double theta = 0;
      ASSERT_GE(cull::sweepLabels(labels.data(), labelCount, certain, theta), target) << where;
    }
  }
  ASSERT_GT(checked, 50) << "too few inlier candidates: the property was hardly exercised";
}

// A candidate whose classification stops where it shows the candidate short
// (a count bound given) has a sweep below the bound and no rotation, at the
// sweep's angle or any other, with more inliers than the bound; one that
// does not stop has the classification made without the count bound. On
// one thread and on several, whose leading shares show it.
TEST(ClassifyPairs, ACandidateShownShortFallsShortOfItsSweepAndOfEveryRotation) {
  int shownShort[2] = {0, 0}, classifiedInFull = 0;  // on one thread, on four
  cull::Workers workers(4, 16);
  for (int trial = 0; trial < 6; ++trial) {
    problems::Recipe recipe;
    recipe.count = 1500 + 500 * (trial % 3);
    recipe.inlierFraction = 0.05;
    recipe.eps = trial % 2 == 0 ? 0.02 : 0.05;
    recipe.maxNoise = 0.9 * recipe.eps;
    const problems::Problem p = problems::makeProblem(recipe, 41000 + static_cast<std::uint64_t>(trial));
    const std::vector<double> PX = problems::planes(p.X), PY = problems::planes(p.Y);
    std::vector<cull::LimitLabel> labels(4 * static_cast<std::size_t>(p.count()));
    std::vector<cull::LimitLabel> full(labels.size());
    for (std::int32_t i = 0; i < p.count(); i += 37) {
      cull::Pass pass = cull::makePass(PX.data(), PY.data(), p.count(), recipe.eps,
                                       std::numeric_limits<std::int32_t>::min(), full.data(), nullptr);
      cull::Candidate written;
      written.i = i;
      cull::classifyPairs(pass, written);
      std::vector<cull::LimitLabel> sorted(full.begin(), full.begin() + written.labelCount);
      double theta = 0;
      const std::int32_t ub = cull::sweepLabels(sorted.data(), written.labelCount, written.certain, theta);
      const std::int32_t count = written.certain + written.intervals;
      pass.labels = labels.data();
      std::vector<cull::ShareCounts> shares(static_cast<std::size_t>(workers.mostShares(p.count())));
      if (trial >= 3) {
        pass.workers = &workers;
        pass.shareCounts = shares.data();
      }
      // Bounds between the sweep and the count, where a sweep would remove
      // the candidate, and the count itself given exactly or loosely.
      for (const std::int32_t bound : {count - count / 10, (ub + count) / 2, ub + 2}) {
        for (const std::int32_t countBound : {count, count + 7}) {
          pass.lowerBound = bound;
          cull::Candidate c;
          c.i = i;
          c.countBound = countBound;
          cull::classifyPairs(pass, c);
          const std::string where = p.describe() + ", candidate " + std::to_string(i) +
                                    ", bound " + std::to_string(bound) +
                                    (trial >= 3 ? ", 4 threads" : "");
          if (c.fallsShort) {
            ++shownShort[trial >= 3 ? 1 : 0];
            ASSERT_LT(ub, bound) << where;
            for (int a = 0; a <= 64; ++a) {
              const double angle = a < 64 ? a * (cull::kTwoPi / 64) : theta;
              ASSERT_LE(cull::countCandidateRotation(pass, c, angle), bound) << where << ", angle " << angle;
            }
            continue;
          }
          ++classifiedInFull;
          ASSERT_EQ(c.certain, written.certain) << where;
          ASSERT_EQ(c.intervals, written.intervals) << where;
          ASSERT_EQ(c.labelCount, written.labelCount) << where;
          for (std::int32_t l = 0; l < c.labelCount; ++l) {
            ASSERT_TRUE(problems::sameBits(labels[l].limit, full[l].limit)) << where << ", record " << l;
            ASSERT_EQ(labels[l].label, full[l].label) << where << ", record " << l;
          }
        }
      }
    }
  }
  EXPECT_GT(shownShort[0], 100);
  EXPECT_GT(shownShort[1], 100);
  EXPECT_GT(classifiedInFull, 50);
}

}  // namespace
