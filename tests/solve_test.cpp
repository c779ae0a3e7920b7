// The pipeline through its header: its three roads (the search alone, the
// pruning and the search on its survivors, and the one that chooses), the
// same bits on every number of threads, the limits and the status, a
// monitor that stops it, the inliers among all correspondences, and the
// self-check that no broken pruning gets a certificate.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/rotationCheck.h"
#include "gateway/driver.h"
#include "gateway/solve.h"
#include "planted.h"
#include "problems.h"
#include "solver/rotationSearch.h"

namespace {

using problems::kPi;
using problems::Mat3;
using problems::Problem;
using problems::Recipe;
using problems::ScratchRecorder;

constexpr double kDegree = kPi / 180.0;

struct Solved {
  cull::SolveResult result;
  std::vector<std::uint64_t> inliers;
  Mat3 R;
};

Solved solve(std::vector<double> const& X, std::vector<double> const& Y, double eps,
             cull::ScratchAllocator const& scratch = cull::heapScratch(),
             cull::Road road = cull::Road::Auto) {
  Solved s;
  const auto count = static_cast<std::int32_t>(X.size() / 3);
  s.inliers.assign(static_cast<std::size_t>(count), 0);
  cull::SolveOptions options;
  options.scratch = &scratch;
  options.road = road;
  const std::int32_t n =
      cull::cullSolve(s.inliers.data(), X.data(), Y.data(), count, eps, options, s.result);
  EXPECT_EQ(n, s.result.count);
  s.inliers.resize(static_cast<std::size_t>(std::max(n, 0)));
  std::copy(s.result.R, s.result.R + 9, s.R.begin());
  return s;
}

// The 0-based columns that R makes inliers, by the test's own count on the
// unit copies the driver makes.
std::vector<std::uint64_t> inliersOf(Mat3 const& R, std::vector<double> const& X,
                                     std::vector<double> const& Y, double eps) {
  const std::vector<double> ux = planted::unitCopies(X), uy = planted::unitCopies(Y);
  const std::vector<bool> mask = problems::inlierMask(
      R, ux.data(), uy.data(), static_cast<std::int32_t>(X.size() / 3), cull::chordSquared(eps));
  std::vector<std::uint64_t> columns;
  for (std::size_t k = 0; k < mask.size(); ++k)
    if (mask[k]) columns.push_back(k);
  return columns;
}

struct PlantedCase {
  std::int32_t count;
  double outliers;  // share of the independently drawn correspondences
  double epsDegrees;
  std::int32_t sharing;  // correspondences given two more y for their x
  std::uint64_t seed;
};

std::string describe(PlantedCase const& c) {
  return "N " + std::to_string(c.count) + ", outliers " + std::to_string(c.outliers) + ", eps " +
         std::to_string(c.epsDegrees) + " degrees, one-to-many " + std::to_string(c.sharing) +
         ", seed " + std::to_string(c.seed);
}

// Planted problems over the ranges users meet: the pipeline returns a
// certified optimum, at least as good as the planted rotation, with its exact
// inlier set; the search on all correspondences finds the same count.
TEST(CullSolve, PlantedProblemsGetCertifiedOptimaThatTheSearchAloneConfirms) {
  const PlantedCase cases[] = {
      {2000, 0.99, 1.0, 0, 1},  {2000, 0.5, 10.0, 0, 2},  {1000, 0.95, 0.1, 0, 3},
      {1000, 0.9, 5.0, 0, 4},   {500, 0.99, 2.0, 0, 5},   {800, 0.8, 1.0, 100, 6},
      {600, 0.95, 3.0, 60, 7},  {300, 0.5, 0.5, 40, 8},   {1500, 0.98, 0.2, 0, 9},
  };
  for (PlantedCase const& c : cases) {
    const std::string what = describe(c);
    Recipe recipe;
    recipe.count = c.count;
    recipe.inlierFraction = 1.0 - c.outliers;
    recipe.eps = c.epsDegrees * kDegree;
    recipe.maxNoise = 0.9 * recipe.eps;
    const Problem p = planted::withOneToMany(problems::makeProblem(recipe, c.seed), c.sharing, 2,
                                             c.seed + 100);
    const double eps = recipe.eps;

    const Solved s = solve(p.X, p.Y, eps);
    ASSERT_EQ(s.inliers, inliersOf(s.R, p.X, p.Y, eps)) << what;
    EXPECT_THAT(s.R, problems::IsRotation(1e-13)) << what;
    EXPECT_GE(s.result.count, static_cast<std::int32_t>(inliersOf(p.Q, p.X, p.Y, eps).size())) << what;
    EXPECT_GE(s.result.count, s.result.pruningBound) << what;
    EXPECT_EQ(s.result.end, cull::SearchEnd::Certified) << what;
    EXPECT_EQ(s.result.upperBound, s.result.count) << what;
    EXPECT_LE(s.result.survivors, p.count()) << what;

    const std::vector<double> ux = planted::unitCopies(p.X), uy = planted::unitCopies(p.Y);
    const cull::SearchResult alone =
        cull::searchRotation(ux.data(), uy.data(), p.count(), eps, nullptr);
    EXPECT_EQ(alone.end, cull::SearchEnd::Certified) << what;
    EXPECT_EQ(alone.count, s.result.count) << what;
  }
}

// Degenerate inputs run through every stage and come back certified.
TEST(CullSolve, DegenerateInputsGiveCertifiedResults) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> same, sameY, zeros(3 * 50, 0.0), nans(3 * 50, nan);
  for (int k = 0; k < 50; ++k) {
    same.insert(same.end(), {0.1, 0.2, -3.0});  // not unit length
    sameY.insert(sameY.end(), {1.0, 1.0, 1.0});
  }
  struct Case {
    const char* name;
    std::vector<double> X, Y;
    std::int32_t count;
  } const cases[] = {
      {"no correspondence", {}, {}, 0},
      {"one", {0, 0, 1}, {2, 0, 0}, 1},
      {"two that one rotation aligns", {1, 0, 0, 0, 1, 0}, {0, 1, 0, -1, 0, 0}, 2},
      {"one pair fifty times", same, sameY, 50},
      {"zero columns (NaN at unit length)", zeros, sameY, 0},
      {"NaN columns", same, nans, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    const Solved s = solve(c.X, c.Y, kDegree);
    EXPECT_EQ(s.result.count, c.count);
    EXPECT_EQ(s.result.upperBound, c.count);
    EXPECT_EQ(s.result.end, cull::SearchEnd::Certified);
    EXPECT_EQ(s.inliers, inliersOf(s.R, c.X, c.Y, kDegree));
    EXPECT_THAT(s.R, problems::IsRotation(1e-14));
  }
}

// On every road, the caller's arrays are only read, every scratch block is
// released, and a failed allocation anywhere leaves nothing taken.
TEST(CullSolve, ReadsTheInputOnlyAndReleasesItsScratchOnEveryPath) {
  Recipe recipe;
  recipe.count = 200;
  recipe.inlierFraction = 0.2;
  recipe.eps = kDegree;
  recipe.maxNoise = 0.9 * kDegree;
  Problem p = problems::makeProblem(recipe, 12);
  for (double& v : p.X) v *= 3.0;  // not unit length
  const std::vector<double> X = p.X, Y = p.Y;

  for (cull::Road road : {cull::Road::Auto, cull::Road::Search, cull::Road::Prune}) {
    SCOPED_TRACE(std::string("road ") + cull::roadName(road));
    ScratchRecorder::reset();
    const Solved reference = solve(p.X, p.Y, recipe.eps, ScratchRecorder::allocator(), road);
    const std::size_t requests = ScratchRecorder::instance().requests;
    EXPECT_EQ(ScratchRecorder::instance().live(), 0u);
    EXPECT_EQ(0, std::memcmp(X.data(), p.X.data(), X.size() * sizeof(double)));
    EXPECT_EQ(0, std::memcmp(Y.data(), p.Y.data(), Y.size() * sizeof(double)));
    // Two unit copies, and the pruning's distances for every pass.
    ASSERT_GE(requests, road == cull::Road::Prune ? 3u : 2u);

    for (std::size_t k = 1; k <= requests; ++k) {
      ScratchRecorder::reset(k);
      std::vector<std::uint64_t> ids(static_cast<std::size_t>(p.count()));
      cull::SolveResult result;
      cull::SolveOptions options;
      options.scratch = &ScratchRecorder::allocator();
      options.road = road;
      EXPECT_THROW(cull::cullSolve(ids.data(), p.X.data(), p.Y.data(), p.count(), recipe.eps,
                                   options, result),
                   std::bad_alloc)
          << "request " << k;
      EXPECT_EQ(ScratchRecorder::instance().live(), 0u) << "request " << k;
    }

    const Solved again = solve(p.X, p.Y, recipe.eps, cull::heapScratch(), road);
    EXPECT_EQ(again.inliers, reference.inliers);
    for (std::size_t e = 0; e < 9; ++e) EXPECT_TRUE(problems::sameBits(again.R[e], reference.R[e]));
  }
}

// ------------------------------------------------------------ tiny eps ---

// Pruning and whole answer at one eps: the pruning from 0 keeps every
// inlier of Q (Q reaches any bound its own rotation check can raise, since
// it has the most inliers here), and a certified answer has at least Q's
// count.
void expectSoundAtEps(std::vector<double> const& X, std::vector<double> const& Y,
                      Mat3 const& Q, double eps, std::string const& what) {
  const std::vector<std::uint64_t> ofQ = inliersOf(Q, X, Y, eps);
  const auto count = static_cast<std::int32_t>(X.size() / 3);
  std::vector<std::uint64_t> ids(static_cast<std::size_t>(count));
  for (std::size_t k = 0; k < ids.size(); ++k) ids[k] = k;
  double R[9];
  std::int32_t bound = 0;
  const std::int32_t n = cull::_cull(ids.data(), X.data(), Y.data(), count, eps, 0, true, R, bound);
  std::vector<std::uint64_t> kept(ids.begin(), ids.begin() + n);
  std::sort(kept.begin(), kept.end());
  ASSERT_TRUE(std::includes(kept.begin(), kept.end(), ofQ.begin(), ofQ.end()))
      << what << ": the pruning removed an inlier of Q (" << ofQ.size() << " inliers, " << n
      << " kept, bound " << bound << ")";

  Solved s;
  s.inliers.assign(static_cast<std::size_t>(count), 0);
  cull::SolveOptions options;
  options.limits.maxNodes = 20000;  // at eps this small the optimum is rarely settled
  cull::cullSolve(s.inliers.data(), X.data(), Y.data(), count, eps, options, s.result);
  ASSERT_GE(s.result.upperBound, static_cast<std::int32_t>(ofQ.size())) << what;
  if (s.result.end == cull::SearchEnd::Certified) {
    ASSERT_EQ(s.result.count, s.result.upperBound) << what;
  }
}

// Four integer rows turned by the exact quarter turn about z: every one is an
// inlier of it at eps = 0, since the unit copies of x and Q x are exact
// images of each other.
TEST(CullSolveTinyEps, AQuarterTurnOfIntegerRowsKeepsEveryInlierAtEpsZero) {
  const Mat3 quarter{0, 1, 0, -1, 0, 0, 0, 0, 1};  // column-major: x -> (-x_y, x_x, x_z)
  const std::vector<double> X = {1, 2, 3, 4, -1, 2, -2, 3, 1, 0, 1, -5};
  std::vector<double> Y;
  for (std::size_t k = 0; k < X.size(); k += 3) Y.insert(Y.end(), {-X[k + 1], X[k], X[k + 2]});
  ASSERT_EQ(inliersOf(quarter, X, Y, 0.0).size(), 4u);
  expectSoundAtEps(X, Y, quarter, 0.0, "quarter turn");
}

// A cluster of x a few microradians wide, y = Q x for 25 of 40; the
// frame's rounding there is larger than these eps.
TEST(CullSolveTinyEps, AClusterOfExactInliersSurvivesAtEveryTinyEps) {
  problems::Rng rng(74);
  for (int trial = 0; trial < 12; ++trial) {
    const Mat3 Q = trial % 3 == 0 ? Mat3{0, 1, 0, -1, 0, 0, 0, 0, 1} : problems::randomRotation(rng);
    const problems::Vec3 centre = problems::randomUnit(rng);
    std::vector<double> X, Y;
    for (int k = 0; k < 40; ++k) {
      const problems::Vec3 x = problems::tilt(centre, problems::randomPerpendicular(centre, rng),
                                              rng.uniform(0.0, 5e-6));
      const problems::Vec3 y = k < 25 ? problems::times(Q, x) : problems::randomUnit(rng);
      X.insert(X.end(), x.begin(), x.end());
      Y.insert(Y.end(), y.begin(), y.end());
    }
    for (double eps : {0.0, 1e-12, 1e-9, 1e-8, 3e-8, 5e-8, 1e-7}) {
      expectSoundAtEps(X, Y, Q, eps, "trial " + std::to_string(trial) + ", eps " + std::to_string(eps));
    }
  }
}

// --------------------------------------------------------------- self-check ---

// What the broken pruning below leaves out: the first `dropped` survivors
// that are inliers of `Q`, and then it reports bound 0 or the bound it found.
struct BreakPromise {
  Mat3 Q{};
  double eps = 0.0;
  std::int32_t dropped = 0;
  bool reportZero = false;
};
BreakPromise gBreak;

std::int32_t brokenPruning(std::uint64_t* ids, double* X, double* Y, std::int32_t count, double eps,
                           std::int32_t lowerBound, double* R, std::int32_t& lowerBoundOut,
                           cull::ScratchAllocator const& scratch, cull::Workers* workers,
                           cull::Watch* watch) {
  std::int32_t n = cull::cullRep(ids, X, Y, count, eps, lowerBound, R, lowerBoundOut, scratch,
                                 workers, watch);
  const double chordSq = cull::chordSquared(gBreak.eps);
  std::int32_t left = gBreak.dropped;
  for (std::int32_t k = 0; k < n && left > 0;) {
    if (cull::inlierResidual(gBreak.Q.data(), X + 3 * k, Y + 3 * k, chordSq) <= chordSq) {
      --n;
      --left;
      std::copy(X + 3 * n, X + 3 * n + 3, X + 3 * k);
      std::copy(Y + 3 * n, Y + 3 * n + 3, Y + 3 * k);
      ids[k] = ids[n];
    } else {
      ++k;
    }
  }
  if (gBreak.reportZero) lowerBoundOut = 0;
  return n;
}

// Two planted rotations, Q1 with 12 inliers and Q2 with 9, among 279
// outliers, at eps = 0.2 degrees, where the search alone needs more than
// its budget and the road Auto prunes too. A pruning that drops 7 inliers
// of Q1 leaves fewer of them than Q2 has; whether it owns up to its bound
// (then the search falls short of it) or not (then the recount of the
// search's rotation among all differs from its count), the answer is Q1's,
// certified, never Q2's.
TEST(CullSolveSelfCheck, APruningThatBreaksItsPromiseGetsNoCertificate) {
  problems::Rng rng(5150);
  const Mat3 Q1 = problems::randomRotation(rng);
  const Mat3 Q2 = problems::randomRotation(rng);
  const double eps = 0.2 * kDegree;
  std::vector<double> X, Y;
  for (int k = 0; k < 300; ++k) {
    const problems::Vec3 x = problems::randomUnit(rng);
    problems::Vec3 y = problems::randomUnit(rng);
    if (k < 21) {
      const problems::Vec3 image = problems::times(k < 12 ? Q1 : Q2, x);
      y = problems::tilt(image, problems::randomPerpendicular(image, rng), rng.uniform(0.0, 0.5 * eps));
    }
    X.insert(X.end(), x.begin(), x.end());
    Y.insert(Y.end(), y.begin(), y.end());
  }
  const std::vector<std::uint64_t> ofQ1 = inliersOf(Q1, X, Y, eps);
  ASSERT_GE(ofQ1.size(), 12u);
  ASSERT_LT(inliersOf(Q2, X, Y, eps).size(), ofQ1.size());
  const cull::SearchResult alone =
      cull::searchRotation(X.data(), Y.data(), static_cast<std::int32_t>(X.size() / 3), eps, nullptr);
  ASSERT_GT(alone.work, cull::searchBudget(static_cast<std::int32_t>(X.size() / 3), eps));
  for (auto [road, reportZero] : {std::pair{cull::Road::Prune, false}, std::pair{cull::Road::Prune, true},
                                  std::pair{cull::Road::Auto, false}, std::pair{cull::Road::Auto, true}}) {
    SCOPED_TRACE(std::string(cull::roadName(road)) + (reportZero ? ", reports bound 0" : ", reports its bound"));
    gBreak = BreakPromise{Q1, eps, 7, reportZero};
    Solved s;
    s.inliers.assign(X.size() / 3, 0);
    cull::SolveOptions options;
    options.road = road;
    const std::int32_t n = cull::cullSolveWith(brokenPruning, s.inliers.data(), X.data(), Y.data(),
                                               static_cast<std::int32_t>(X.size() / 3), eps, options,
                                               s.result);
    s.inliers.resize(static_cast<std::size_t>(n));
    std::copy(s.result.R, s.result.R + 9, s.R.begin());
    EXPECT_EQ(s.result.road, cull::Road::Prune);
    EXPECT_LE(s.result.survivors, static_cast<std::int32_t>(X.size() / 3) - 7);
    EXPECT_EQ(s.result.end, cull::SearchEnd::Certified);
    EXPECT_EQ(s.result.count, s.result.upperBound);
    EXPECT_GE(s.result.count, static_cast<std::int32_t>(ofQ1.size()));
    EXPECT_EQ(s.inliers, inliersOf(s.R, X, Y, eps));
  }
}

// ------------------------------------------------------------------ roads ---

Problem plantedOf(PlantedCase const& c) {
  Recipe recipe;
  recipe.count = c.count;
  recipe.inlierFraction = 1.0 - c.outliers;
  recipe.eps = c.epsDegrees * kDegree;
  recipe.maxNoise = 0.9 * recipe.eps;
  return planted::withOneToMany(problems::makeProblem(recipe, c.seed), c.sharing, 2, c.seed + 100);
}

Solved solveWith(Problem const& p, cull::SolveOptions const& options) {
  Solved s;
  s.inliers.assign(static_cast<std::size_t>(p.count()), 0);
  const std::int32_t n = cull::cullSolve(s.inliers.data(), p.X.data(), p.Y.data(), p.count(),
                                         p.recipe.eps, options, s.result);
  s.inliers.resize(static_cast<std::size_t>(std::max(n, 0)));
  std::copy(s.result.R, s.result.R + 9, s.R.begin());
  return s;
}

cull::SolveOptions onRoad(cull::Road road, std::int32_t threads = 1) {
  cull::SolveOptions options;
  options.road = road;
  options.threads = threads;
  return options;
}

// Each road certifies the same count with R's exact inliers. The road Auto
// is the search alone, bit for bit, when that fits the budget, and prunes
// when it does not; the table has problems of both kinds.
TEST(CullSolveRoads, TheThreeRoadsAgreeOnCountAndCertificate) {
  const PlantedCase cases[] = {
      {1000, 0.99, 1.0, 0, 21}, {5000, 0.9, 1.0, 0, 22},  {1500, 0.95, 3.0, 60, 23},
      {2000, 0.5, 10.0, 0, 24}, {800, 0.98, 0.5, 40, 25}, {300, 0.96, 0.2, 0, 26},
      {500, 0.98, 0.1, 20, 27},
  };
  int searched = 0, pruned = 0;
  for (PlantedCase const& c : cases) {
    const std::string what = describe(c);
    const Problem p = plantedOf(c);
    const Solved alone = solveWith(p, onRoad(cull::Road::Search));
    const Solved pipeline = solveWith(p, onRoad(cull::Road::Prune));
    const Solved chosen = solveWith(p, onRoad(cull::Road::Auto));
    for (Solved const* s : {&alone, &pipeline, &chosen}) {
      EXPECT_EQ(s->result.end, cull::SearchEnd::Certified) << what;
      EXPECT_EQ(s->result.upperBound, s->result.count) << what;
      EXPECT_EQ(s->result.count, alone.result.count) << what;
      EXPECT_EQ(s->inliers, inliersOf(s->R, p.X, p.Y, p.recipe.eps)) << what;
    }
    EXPECT_EQ(alone.result.road, cull::Road::Search) << what;
    EXPECT_EQ(alone.result.survivors, p.count()) << what;
    EXPECT_EQ(pipeline.result.road, cull::Road::Prune) << what;
    if (alone.result.work <= cull::searchBudget(p.count(), p.recipe.eps)) {
      ++searched;
      EXPECT_EQ(chosen.result.road, cull::Road::Search) << what;
      EXPECT_EQ(chosen.result.nodes, alone.result.nodes) << what;
      EXPECT_EQ(chosen.result.work, alone.result.work) << what;
      for (std::size_t e = 0; e < 9; ++e) EXPECT_TRUE(problems::sameBits(chosen.R[e], alone.R[e])) << what;
    } else {
      ++pruned;
      EXPECT_EQ(chosen.result.road, cull::Road::Prune) << what;
      EXPECT_GE(chosen.result.pruningBound, 1) << what;
    }
  }
  EXPECT_GT(searched, 0) << "no problem fitted the budget";
  EXPECT_GT(pruned, 0) << "no problem went past the budget";
}

// Every road, every thread count: the same rotation, inliers, bounds,
// nodes, work, status, road and survivors.
TEST(CullSolveRoads, SameBitsForEveryThreadCount) {
  const PlantedCase cases[] = {{3000, 0.95, 1.0, 0, 31}, {1000, 0.99, 1.0, 0, 21}, {2000, 0.9, 5.0, 80, 32}};
  for (PlantedCase const& c : cases) {
    const Problem p = plantedOf(c);
    for (cull::Road road : {cull::Road::Auto, cull::Road::Search, cull::Road::Prune}) {
      SCOPED_TRACE(describe(c) + ", road " + cull::roadName(road));
      const Solved one = solveWith(p, onRoad(road));
      for (std::int32_t threads : {2, 4, 8, 0}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const Solved s = solveWith(p, onRoad(road, threads));
        for (std::size_t e = 0; e < 9; ++e) ASSERT_TRUE(problems::sameBits(s.R[e], one.R[e])) << "R element " << e;
        ASSERT_EQ(s.inliers, one.inliers);
        ASSERT_EQ(s.result.upperBound, one.result.upperBound);
        ASSERT_EQ(s.result.nodes, one.result.nodes);
        ASSERT_EQ(s.result.work, one.result.work);
        ASSERT_EQ(s.result.end, one.result.end);
        ASSERT_EQ(s.result.road, one.result.road);
        ASSERT_EQ(s.result.survivors, one.result.survivors);
        ASSERT_EQ(s.result.pruningBound, one.result.pruningBound);
      }
    }
  }
}

// ----------------------------------------------------------------- limits ---

// Each limit, on the road where it bites, ends the call with its status
// and an upper bound that still holds; a caller's own work limit on the
// road Auto is the caller's, not the budget, and prunes nothing; a time
// limit stops the pruning too, and the answer is then the identity's count
// against the trivial bound.
TEST(CullSolveLimits, EachLimitEndsTheCallWithABoundThatStillHolds) {
  const Problem p = plantedOf({1500, 0.99, 2.0, 0, 41});
  const Solved full = solveWith(p, onRoad(cull::Road::Search));
  ASSERT_EQ(full.result.end, cull::SearchEnd::Certified);
  ASSERT_GT(full.result.nodes, 3000);
  struct Case {
    const char* name;
    cull::Road road;
    cull::SearchLimits limits;
    cull::SearchEnd end;
  };
  cull::SearchLimits nodes, work, time;
  nodes.maxNodes = 300;
  work.maxWork = 100000;
  time.timeLimit = 1e-9;
  const Case cases[] = {
      {"node limit", cull::Road::Search, nodes, cull::SearchEnd::NodeLimit},
      {"work limit", cull::Road::Search, work, cull::SearchEnd::WorkLimit},
      {"work limit", cull::Road::Auto, work, cull::SearchEnd::WorkLimit},
      {"time limit", cull::Road::Search, time, cull::SearchEnd::TimeLimit},
      {"time limit", cull::Road::Prune, time, cull::SearchEnd::TimeLimit},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " on the road " + cull::roadName(c.road));
    cull::SolveOptions options = onRoad(c.road);
    options.limits = c.limits;
    const Solved s = solveWith(p, options);
    EXPECT_EQ(s.result.end, c.end);
    EXPECT_STREQ(cull::searchEndName(s.result.end), c.name);
    EXPECT_EQ(s.inliers, inliersOf(s.R, p.X, p.Y, p.recipe.eps));
    EXPECT_LE(s.result.count, full.result.count);
    EXPECT_GE(s.result.upperBound, full.result.count);
    EXPECT_GT(s.result.upperBound, s.result.count);
    EXPECT_LE(s.result.nodes, std::max<std::int64_t>(c.limits.maxNodes, 1));
    if (c.road == cull::Road::Prune) {
      EXPECT_TRUE(std::equal(s.R.begin(), s.R.end(), Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}.begin()));
      EXPECT_EQ(s.result.upperBound, p.count());
      EXPECT_EQ(s.result.survivors, p.count());
    } else {
      EXPECT_EQ(s.result.road, cull::Road::Search);
    }
  }
}

struct StopAtOnce {
  int polls = 0;
  static bool poll(void* context, cull::Progress const&) {
    ++static_cast<StopAtOnce*>(context)->polls;
    return true;
  }
};

// A monitor that asks to stop ends the call on every road, on one thread
// or three, by Cancelled, with every scratch block given back; a time
// limit does not turn the caller's stop into an answer.
TEST(CullSolveLimits, AMonitorThatAsksToStopEndsTheCallAndGivesBackItsScratch) {
  const Problem p = plantedOf({1000, 0.99, 1.0, 0, 21});
  for (cull::Road road : {cull::Road::Auto, cull::Road::Search, cull::Road::Prune}) {
    for (std::int32_t threads : {1, 3}) {
      for (double timeLimit : {std::numeric_limits<double>::infinity(), 100.0}) {
        SCOPED_TRACE(std::string("road ") + cull::roadName(road) + ", threads " +
                     std::to_string(threads) + ", time limit " + std::to_string(timeLimit));
        StopAtOnce stop;
        const cull::Monitor monitor{&StopAtOnce::poll, &stop};
        cull::SolveOptions options = onRoad(road, threads);
        options.monitor = &monitor;
        options.limits.timeLimit = timeLimit;
        options.scratch = &ScratchRecorder::allocator();
        ScratchRecorder::reset();
        std::vector<std::uint64_t> ids(static_cast<std::size_t>(p.count()));
        cull::SolveResult result;
        EXPECT_THROW(cull::cullSolve(ids.data(), p.X.data(), p.Y.data(), p.count(), p.recipe.eps,
                                     options, result),
                     cull::Cancelled);
        EXPECT_EQ(stop.polls, 1);
        EXPECT_EQ(ScratchRecorder::instance().live(), 0u);
      }
    }
  }
}

}  // namespace
