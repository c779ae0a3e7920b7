// The exact rotation search through its header: the angle-axis rotations,
// the cube bound's promise, the search's certificate, its limits, its
// degenerate inputs, the same bits on every number of threads, a memory
// budget that changes the order but not the answer, and a search stopped
// by its monitor or by a failed allocation that gives back every block.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/monitor.h"
#include "engine/rotationCheck.h"
#include "engine/workers.h"
#include "planted.h"
#include "problems.h"
#include "solver/rotationSearch.h"

// The heap, counted while armed: every block taken then and not yet given
// back, and a request that can be made to fail. Each block carries a tag in
// front of it that says whether it was counted.
namespace heap {
std::atomic<bool> armed{false};
std::atomic<long> live{0};
std::atomic<long> requests{0};
long failAt = 0;
constexpr std::size_t kTag = 16;

void* take(std::size_t bytes) {
  const bool counted = armed.load();
  if (counted && ++requests == failAt) throw std::bad_alloc();
  auto* block = static_cast<unsigned char*>(std::malloc(bytes + kTag));
  if (block == nullptr) throw std::bad_alloc();
  block[0] = counted ? 1 : 0;
  if (counted) ++live;
  return block + kTag;
}

void give(void* p) noexcept {
  if (p == nullptr) return;
  unsigned char* block = static_cast<unsigned char*>(p) - kTag;
  if (block[0] != 0) --live;
  std::free(block);
}
}  // namespace heap

// Every form the library may call, so that none reaches a runtime's own
// allocator (a sanitizer's, say) with a block of these or without a tag.
void* operator new(std::size_t bytes) { return heap::take(bytes); }
void* operator new[](std::size_t bytes) { return heap::take(bytes); }
void* operator new(std::size_t bytes, std::nothrow_t const&) noexcept {
  try {
    return heap::take(bytes);
  } catch (std::bad_alloc const&) {
    return nullptr;
  }
}
void* operator new[](std::size_t bytes, std::nothrow_t const& tag) noexcept {
  return operator new(bytes, tag);
}
void operator delete(void* p) noexcept { heap::give(p); }
void operator delete[](void* p) noexcept { heap::give(p); }
void operator delete(void* p, std::size_t) noexcept { heap::give(p); }
void operator delete[](void* p, std::size_t) noexcept { heap::give(p); }
void operator delete(void* p, std::nothrow_t const&) noexcept { heap::give(p); }
void operator delete[](void* p, std::nothrow_t const&) noexcept { heap::give(p); }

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
                             cull::SearchLimits const& limits = {},
                             cull::Workers* workers = nullptr, cull::Watch* watch = nullptr) {
  return cull::searchRotation(X.data(), Y.data(), static_cast<std::int32_t>(X.size() / 3), eps,
                              start, limits, workers, watch);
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
  cull::SearchLimits nodes, size, time, work;
  nodes.maxNodes = 200;
  size.minHalfSide = 0.2;
  time.timeLimit = 1e-9;  // passed by the first check, after the root cube
  work.maxWork = 20000;
  for (Case const& c : {Case{"node limit", nodes, cull::SearchEnd::NodeLimit},
                        Case{"size limit", size, cull::SearchEnd::SizeLimit},
                        Case{"time limit", time, cull::SearchEnd::TimeLimit},
                        Case{"work limit", work, cull::SearchEnd::WorkLimit}}) {
    SCOPED_TRACE(c.name);
    const cull::SearchResult s = searchAll(p.X, p.Y, recipe.eps, nullptr, c.limits);
    EXPECT_EQ(s.end, c.end);
    EXPECT_STREQ(cull::searchEndName(s.end), c.name);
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

// ---------------------------------------------------------------- threads ---

Problem plantedProblem(std::int32_t count, double outliers, double epsDegrees, std::uint64_t seed) {
  Recipe recipe;
  recipe.count = count;
  recipe.inlierFraction = 1.0 - outliers;
  recipe.eps = epsDegrees * kDegree;
  recipe.maxNoise = 0.9 * recipe.eps;
  return problems::makeProblem(recipe, seed);
}

void expectSameResult(cull::SearchResult const& a, cull::SearchResult const& b) {
  for (int e = 0; e < 9; ++e) ASSERT_TRUE(problems::sameBits(a.R[e], b.R[e])) << "R element " << e;
  ASSERT_EQ(a.count, b.count);
  ASSERT_EQ(a.upperBound, b.upperBound);
  ASSERT_EQ(a.nodes, b.nodes);
  ASSERT_EQ(a.work, b.work);
  ASSERT_EQ(a.end, b.end);
}

// Problems large enough that the threads share every round (a round of less
// than 2^14 residuals stays on the calling thread), on every road through
// the search: best first, lists forgotten and found again, depth first from
// the root, and each limit that depends on no clock.
TEST(SearchRotationThreads, SameBitsForEveryThreadCount) {
  cull::SearchLimits plain, forgets, depthFirst, nodes, work;
  forgets.maxMemory = 1 << 19;
  depthFirst.maxMemory = 1;
  depthFirst.maxNodes = 300000;
  nodes.maxNodes = 3000;
  work.maxWork = 400000;
  Problem oneToMany = planted::withOneToMany(plantedProblem(2000, 0.9, 3.0, 14), 100, 2, 15);
  for (int k = 0; k < 20; ++k) problems::put(oneToMany.X, 7 * k, {kNaN, 0.0, 1.0});
  struct Case {
    const char* name;
    Problem p;
    cull::SearchLimits limits;
  } const cases[] = {
      {"95 % outliers, 1 degree", plantedProblem(3000, 0.95, 1.0, 11), plain},
      {"99 % outliers, 5 degrees", plantedProblem(2500, 0.99, 5.0, 12), plain},
      {"one-to-many, NaN directions", oneToMany, plain},
      {"a budget that forgets lists", plantedProblem(3000, 0.95, 1.0, 11), forgets},
      {"depth first from the root", plantedProblem(1500, 0.97, 2.0, 13), depthFirst},
      {"node limit", plantedProblem(3000, 0.99, 2.0, 16), nodes},
      {"work limit", plantedProblem(3000, 0.99, 2.0, 16), work},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    const double eps = c.p.recipe.eps;
    const cull::SearchResult one = searchAll(c.p.X, c.p.Y, eps, nullptr, c.limits);
    ASSERT_EQ(recount(rotationOfResult(one), c.p.X, c.p.Y, eps), one.count);
    for (std::int32_t threads : {2, 4, 8, 0}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      cull::Workers workers(threads);
      expectSameResult(searchAll(c.p.X, c.p.Y, eps, nullptr, c.limits, &workers), one);
    }
  }
}

// ----------------------------------------------------------------- memory ---

// The queue's budget never ends a search: below what best first needs, the
// longest lists are forgotten and found again, and with no room at all the
// search goes depth first from the root; every budget certifies the same
// count.
TEST(SearchRotationMemory, ABudgetChangesTheOrderNotTheAnswer) {
  const Problem p = plantedProblem(400, 0.97, 1.0, 41);
  const Problem large = plantedProblem(4000, 0.95, 2.0, 42);
  for (Problem const* q : {&p, &large}) {
    const double eps = q->recipe.eps;
    const cull::SearchResult best = searchAll(q->X, q->Y, eps);
    ASSERT_EQ(best.end, cull::SearchEnd::Certified);
    for (std::int64_t budget : {std::int64_t{1} << 20, std::int64_t{20000}, std::int64_t{0}}) {
      SCOPED_TRACE(q->describe() + ", budget " + std::to_string(budget));
      cull::SearchLimits limits;
      limits.maxMemory = budget;
      const cull::SearchResult s = searchAll(q->X, q->Y, eps, nullptr, limits);
      EXPECT_EQ(s.end, cull::SearchEnd::Certified);
      EXPECT_EQ(s.count, best.count);
      EXPECT_EQ(s.upperBound, s.count);
      EXPECT_EQ(recount(rotationOfResult(s), q->X, q->Y, eps), s.count);
      // Lists found again, or cubes settled twice over: more work than
      // best first, never less.
      if (budget < (std::int64_t{1} << 20) || q == &large) {
        EXPECT_GT(s.work, best.work);
      }
    }
  }
}

// ----------------------------------------------------------------- release ---

struct StopAt {
  int polls = 0;
  int stopAt = 1;
  static bool poll(void* context, cull::Progress const& progress) {
    auto& s = *static_cast<StopAt*>(context);
    EXPECT_EQ(progress.stage, cull::Progress::Stage::Search);
    return ++s.polls >= s.stopAt;
  }
};

// A search stopped by its monitor, best first or depth first, or by a
// failed allocation anywhere, on one thread or three, throws and gives back
// every block it took.
TEST(SearchRotationRelease, AStoppedSearchGivesBackEveryBlock) {
  // A second or more of work: the second poll, 50 ms after the first,
  // comes deep into it.
  const Problem slow = plantedProblem(20000, 0.99, 10.0, 52);
  const Problem p = plantedProblem(3000, 0.99, 5.0, 51);
  const double eps = p.recipe.eps;
  cull::SearchLimits depthFirst;
  depthFirst.maxMemory = 0;
  for (std::int32_t threads : {1, 3}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    cull::Workers workers(threads);
    for (cull::SearchLimits const& limits : {cull::SearchLimits{}, depthFirst}) {
      for (int stopAt : {1, 2}) {
        StopAt stop;
        stop.stopAt = stopAt;
        const cull::Monitor monitor{&StopAt::poll, &stop};
        cull::Watch watch(&monitor);
        heap::armed = true;
        bool cancelled = false;
        try {
          searchAll(slow.X, slow.Y, slow.recipe.eps, nullptr, limits, &workers, &watch);
        } catch (cull::Cancelled const&) {
          cancelled = true;
        }
        heap::armed = false;
        EXPECT_TRUE(cancelled);
        EXPECT_EQ(stop.polls, stopAt);
        EXPECT_EQ(heap::live.load(), 0) << "stopped at poll " << stopAt;
      }
    }

    heap::requests = 0;
    heap::armed = true;
    const cull::SearchResult whole = searchAll(p.X, p.Y, eps, nullptr, {}, &workers);
    heap::armed = false;
    const long requests = heap::requests.load();
    ASSERT_EQ(heap::live.load(), 0);
    ASSERT_GT(requests, 100);
    for (long failAt : {1L, 2L, 3L, 10L, requests / 3, requests / 2, requests}) {
      heap::requests = 0;
      heap::failAt = failAt;
      heap::armed = true;
      bool failed = false;
      try {
        searchAll(p.X, p.Y, eps, nullptr, {}, &workers);
      } catch (std::bad_alloc const&) {
        failed = true;
      }
      heap::armed = false;
      EXPECT_TRUE(failed) << "request " << failAt;
      heap::failAt = 0;
      EXPECT_EQ(heap::live.load(), 0) << "request " << failAt << " of " << requests << " failed";
    }
    EXPECT_EQ(whole.end, cull::SearchEnd::Certified);
  }
}

}  // namespace
