// Threads (engine/workers.h) and the engine on them: every result must be
// the one-thread result bit for bit, for any number of threads and any
// share size. Small shares make small problems split into many shares, with
// the candidate and the ends of the pass at their edges.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/classify.h"
#include "engine/cull.h"
#include "engine/rotationCheck.h"
#include "engine/sortLabels.h"
#include "engine/count.h"
#include "engine/sweepAhead.h"
#if defined(__linux__)
#include <sched.h>
#endif

#include "engine/workers.h"
#include "gateway/driver.h"
#include "geometry/angles.h"
#include "problems.h"

namespace {

TEST(Workers, ThreadCounts) {
  EXPECT_EQ(cull::threadCount(1), 1);
  EXPECT_EQ(cull::threadCount(5), 5);
  EXPECT_EQ(cull::threadCount(-3), 1);
  EXPECT_GE(cull::threadCount(0), 1);
  EXPECT_EQ(cull::threadCount(100000), cull::kMaxThreads);
  EXPECT_EQ(cull::Workers(3).size(), 3);
  EXPECT_EQ(cull::Workers(1).size(), 1);
  EXPECT_EQ(cull::Workers(2, 0).share(), 1);
}

#if defined(__linux__)
// 0 means the CPUs this process may use, not the machine's: a process held
// to two CPUs (a container's quota, taskset) gets two threads.
TEST(Workers, ZeroThreadsMeansTheCpusThisProcessMayUse) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(cull::threadCount(0), std::min(CPU_COUNT(&all), static_cast<int>(cull::kMaxThreads)));
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  const std::int32_t held = cull::threadCount(0);
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(held, std::min(CPU_COUNT(&all), 2));
}
#endif

// Part 0 runs on the calling thread, every part at most once per call, and
// the work the parts take from a common pool is all done, once each, and
// visible when run returns; calls follow one another.
TEST(Workers, PartsShareTheWorkAndRunReturnsWhenItIsDone) {
  cull::Workers workers(4);
  struct Job {
    std::atomic<int> runs[4];
    std::atomic<int> next;
    int done[64];
    std::thread::id caller;
    std::atomic<bool> partZeroOnCaller{true};
  } job;
  job.caller = std::this_thread::get_id();
  for (int round = 0; round < 2000; ++round) {
    const std::int32_t parts = 1 + round % 4;
    for (auto& r : job.runs) r.store(0);
    job.next.store(0);
    std::fill(job.done, job.done + 64, 0);
    workers.run(
        [](void* context, std::int32_t part) {
          auto& j = *static_cast<Job*>(context);
          j.runs[part].fetch_add(1);
          if (part == 0 && std::this_thread::get_id() != j.caller) j.partZeroOnCaller = false;
          for (int item = j.next.fetch_add(1); item < 64; item = j.next.fetch_add(1))
            j.done[item] += 1;
        },
        &job, parts);
    ASSERT_EQ(job.runs[0].load(), 1) << "round " << round;
    for (std::int32_t part = 1; part < 4; ++part)
      ASSERT_LE(job.runs[part].load(), part < parts ? 1 : 0) << "round " << round;
    for (int item = 0; item < 64; ++item) ASSERT_EQ(job.done[item], 1) << "round " << round;
  }
  EXPECT_TRUE(job.partZeroOnCaller.load());
}

struct Split {
  std::int32_t threads;
  std::int32_t share;
};
const Split kSplits[] = {{2, 1}, {3, 5}, {4, 16}, {8, 3}, {8, 64}, {2, 256}};

// One candidate on several threads: when its counts reach the bound they are
// the one thread's, with the same labels in the same order; when they do not,
// neither do the one thread's. Bounds around the candidate's own count make
// the threads give up at every point.
TEST(WorkersClassify, DecisionCountsAndLabelsAreTheOneThreads) {
  problems::Rng recipes(6006);
  int reached = 0, shortOf = 0;
  for (int trial = 0; trial < 24; ++trial) {
    const std::uint64_t seed = 13000 + static_cast<std::uint64_t>(trial);
    const problems::Problem p = problems::makeProblem(problems::randomRecipe(recipes, 2, 400), seed);
    const std::vector<double> PX = problems::planes(p.X), PY = problems::planes(p.Y);
    const auto slots = 4 * static_cast<std::size_t>(p.count());
    std::vector<cull::LimitLabel> one(slots), many(slots);
    std::vector<cull::ShareCounts> shares(static_cast<std::size_t>(p.count()) + 1);
    problems::Rng rng(seed);
    for (Split const& split : kSplits) {
      cull::Workers workers(split.threads, split.share);
      for (int q = 0; q < 4; ++q) {
        const std::int32_t i = rng.below(p.count());
        cull::Pass alone = cull::makePass(PX.data(), PY.data(), p.count(), p.recipe.eps,
                                          std::numeric_limits<std::int32_t>::min(), one.data(),
                                          nullptr);
        cull::Candidate full;
        full.i = i;
        cull::classifyPairs(alone, full);
        const std::int32_t total = full.certain + full.intervals;
        for (std::int32_t lowerBound : {total - 5, total, total + 1, total + 3, p.count() + 2}) {
          alone.lowerBound = lowerBound;
          cull::Pass shared = alone;
          shared.labels = many.data();
          shared.workers = &workers;
          shared.shareCounts = shares.data();
          cull::Candidate a, b;
          a.i = b.i = i;
          cull::classifyPairs(alone, a);
          cull::classifyPairs(shared, b);
          const std::string where = p.describe() + ", candidate " + std::to_string(i) +
                                    ", lowerBound " + std::to_string(lowerBound) + ", threads " +
                                    std::to_string(split.threads) + ", share " +
                                    std::to_string(split.share);
          const bool aReaches = a.certain + a.intervals >= lowerBound;
          ASSERT_EQ(b.certain + b.intervals >= lowerBound, aReaches) << where;
          ASSERT_EQ(aReaches, total >= lowerBound) << where;
          if (!aReaches) {
            ++shortOf;
            continue;
          }
          ++reached;
          ASSERT_EQ(b.certain, a.certain) << where;
          ASSERT_EQ(b.intervals, a.intervals) << where;
          ASSERT_EQ(b.labelCount, a.labelCount) << where;
          for (std::int32_t l = 0; l < a.labelCount; ++l) {
            const auto at = static_cast<std::size_t>(l);
            ASSERT_TRUE(problems::sameBits(many[at].limit, one[at].limit)) << where << ", " << l;
            ASSERT_EQ(many[at].label, one[at].label) << where << ", " << l;
          }
        }
      }
    }
  }
  EXPECT_GT(reached, 200);
  EXPECT_GT(shortOf, 200);
}

// A candidate's sweep with threads: ub and theta are the one thread's. Where
// equal limits differ (planted here in place of the labels classifyPairs
// gathered), the labels, left in place, are swept by std::sort's order; with
// room for less than a copy of them they have been moved, and the candidate
// is classified again (SweepCandidate.WithLittleRoomSetsTheWrappedEndsAside
// has many of those).
TEST(WorkersSweep, SweepCandidateIsTheOneThreadsEvenWhereEndsAtOneAngleDiffer) {
  problems::Rng recipes(9119);
  int inPlace = 0;
  for (int trial = 0; trial < 16; ++trial) {
    const std::uint64_t seed = 19000 + static_cast<std::uint64_t>(trial);
    problems::Recipe recipe = problems::randomRecipe(recipes, 100, 1500);
    recipe.eps = recipe.eps < 0.09 ? recipe.eps + 0.08 : recipe.eps;  // many intervals
    const problems::Problem p = problems::makeProblem(recipe, seed);
    const std::vector<double> PX = problems::planes(p.X), PY = problems::planes(p.Y);
    const auto slots = 4 * static_cast<std::size_t>(p.count());
    std::vector<cull::LimitLabel> one(slots), many(slots);
    std::vector<cull::ShareCounts> shares(static_cast<std::size_t>(p.count()) + 1);
    cull::Pass alone = cull::makePass(PX.data(), PY.data(), p.count(), p.recipe.eps,
                                      std::numeric_limits<std::int32_t>::min(), one.data(), nullptr);
    cull::Workers workers(4, 1);
    cull::Pass shared = alone;
    shared.labels = many.data();
    shared.workers = &workers;
    shared.shareCounts = shares.data();
    problems::Rng rng(seed);
    for (int q = 0; q < 4; ++q) {
      cull::Candidate a, b;
      a.i = b.i = rng.below(p.count());
      cull::classifyPairs(alone, a);
      double thetaAlone;
      const std::int32_t ubAlone = cull::sweepLabels(one.data(), a.labelCount, a.certain, thetaAlone);
      for (const bool plant : {false, true}) {
        cull::classifyPairs(shared, b);
        ASSERT_EQ(b.labelCount, a.labelCount);
        const bool stays = 2 * b.labelCount <= 4 * p.count();
        std::int32_t expected = ubAlone;
        double expectedTheta = thetaAlone;
        if (plant) {
          for (std::int32_t l = 0; l < b.labelCount; ++l)
            many[static_cast<std::size_t>(l)] = {1.0, l % 2 == 0 ? std::int16_t{1} : std::int16_t{-1}};
          if (stays) {
            std::vector<cull::LimitLabel> planted(many.begin(), many.begin() + b.labelCount);
            expected = cull::sweepLabels(planted.data(), b.labelCount, b.certain, expectedTheta);
          }
        }
        double theta;
        const std::int32_t ub = cull::sweepCandidate(shared, b, theta);
        const std::string where = p.describe() + ", candidate " + std::to_string(b.i) +
                                  (plant ? ", planted ties" : "") + (stays ? "" : ", moved");
        ASSERT_EQ(ub, expected) << where;
        ASSERT_TRUE(problems::sameBits(theta, expectedTheta)) << where;
        if (plant && stays && b.labelCount >= 2) ++inPlace;
      }
    }
  }
  EXPECT_GT(inPlace, 10);
}

// The rotation check on several threads: a count that beats the bound is
// the one thread's, with the same distances, pending bits and R.
TEST(WorkersCheck, ACountThatBeatsTheBoundIsTheOneThreads) {
  problems::Rng recipes(7007);
  int beaten = 0, notBeaten = 0;
  for (int trial = 0; trial < 24; ++trial) {
    const std::uint64_t seed = 14000 + static_cast<std::uint64_t>(trial);
    const problems::Problem p = problems::makeProblem(problems::randomRecipe(recipes, 2, 400), seed);
    const std::vector<double> PX = problems::planes(p.X), PY = problems::planes(p.Y);
    const auto count = static_cast<std::size_t>(p.count());
    std::vector<cull::ShareCounts> shares(count + 1);
    problems::Rng rng(seed);
    for (Split const& split : kSplits) {
      cull::Workers workers(split.threads, split.share);
      for (int q = 0; q < 4; ++q) {
        cull::Candidate c;
        c.i = rng.below(p.count());
        cull::alignToPole(p.X.data() + 3 * c.i, c.Rx);
        cull::alignToPole(p.Y.data() + 3 * c.i, c.Ry);
        const double theta = rng.uniform(0.0, 2.0 * problems::kPi);
        std::vector<double> distAlone(count), distShared(count);
        cull::Pass probe = cull::makePass(PX.data(), PY.data(), p.count(), p.recipe.eps,
                                          std::numeric_limits<std::int32_t>::min(), nullptr,
                                          distAlone.data());
        std::vector<bool> scratchPending(count, true);
        double scratchR[9];
        const std::int32_t m = cull::checkCandidateRotation(probe, c, theta, scratchPending, scratchR);
        for (std::int32_t lowerBound : {m - 2, m - 1, m, m + 2}) {
          cull::Pass alone = probe;
          alone.lowerBound = lowerBound;
          cull::Pass shared = alone;
          shared.dist = distShared.data();
          shared.workers = &workers;
          shared.shareCounts = shares.data();
          std::vector<bool> pendingAlone(count, true), pendingShared(count, true);
          problems::Mat3 RAlone, RShared;
          RAlone.fill(-7.0);
          RShared.fill(-7.0);
          const std::int32_t ma = cull::checkCandidateRotation(alone, c, theta, pendingAlone, RAlone.data());
          const std::int32_t mb = cull::checkCandidateRotation(shared, c, theta, pendingShared, RShared.data());
          const std::string where = p.describe() + ", candidate " + std::to_string(c.i) +
                                    ", lowerBound " + std::to_string(lowerBound) + ", threads " +
                                    std::to_string(split.threads);
          ASSERT_EQ(mb > lowerBound, ma > lowerBound) << where;
          ASSERT_EQ(shared.lowerBound, alone.lowerBound) << where;
          ASSERT_EQ(pendingShared, pendingAlone) << where;
          for (int e = 0; e < 9; ++e) ASSERT_TRUE(problems::sameBits(RShared[e], RAlone[e])) << where;
          if (ma > lowerBound) {
            ++beaten;
            ASSERT_EQ(mb, ma) << where;
          } else {
            ++notBeaten;
          }
        }
      }
    }
  }
  EXPECT_GT(beaten, 100);
  EXPECT_GT(notBeaten, 100);
}

struct Result {
  std::int32_t n = -1;
  std::int32_t lowerBoundOut = 0;
  std::vector<std::uint64_t> ids;
  problems::Mat3 R;
};

Result runDriver(problems::Problem const& p, double eps, std::int32_t lowerBound, bool repeat,
                 cull::Workers* workers) {
  Result r;
  r.ids = p.ids();
  r.R.fill(0.0);
  r.n = cull::_cullOn(workers, r.ids.data(), p.X.data(), p.Y.data(), p.count(), eps, lowerBound,
                      repeat, r.R.data(), r.lowerBoundOut);
  r.ids.resize(static_cast<std::size_t>(std::max(r.n, 0)));
  return r;
}

void expectSame(Result const& got, Result const& expected, std::string const& where) {
  ASSERT_EQ(got.n, expected.n) << where;
  ASSERT_EQ(got.lowerBoundOut, expected.lowerBoundOut) << where;
  ASSERT_EQ(got.ids, expected.ids) << where;
  for (int e = 0; e < 9; ++e) ASSERT_TRUE(problems::sameBits(got.R[e], expected.R[e])) << where << ", R[" << e << "]";
}

// Whole calls, one pass and repeated: the survivors in their order, the bound
// and R are the one thread's, for eps on both sides of the lanes' ranges (the
// band test to 0.3, far to 0.5) and bounds below, at and above what the
// problems hold.
TEST(WorkersCull, SameBitsForEveryThreadCountAndShare) {
  problems::Rng recipes(8008);
  const double epsChoices[] = {0.0, 1e-7, problems::kPi / 180.0, 0.1, 0.3, 0.5, 0.7, 2.0};
  for (int trial = 0; trial < 30; ++trial) {
    const std::uint64_t seed = 15000 + static_cast<std::uint64_t>(trial);
    problems::Recipe recipe = problems::randomRecipe(recipes, 0, 500);
    if (trial % 2 == 0) {
      recipe.eps = epsChoices[static_cast<std::size_t>(trial / 2) % 8];
      recipe.maxNoise = 0.9 * std::min(recipe.eps, 0.3);
    }
    const problems::Problem p = problems::makeProblem(recipe, seed);
    problems::Rng rng(seed);
    const std::int32_t lowerBound = rng.below(p.count() / 4 + 3) - 2;
    const bool repeat = trial % 3 != 0;
    const Result alone = runDriver(p, recipe.eps, lowerBound, repeat, nullptr);
    for (Split const& split : kSplits) {
      cull::Workers workers(split.threads, split.share);
      expectSame(runDriver(p, recipe.eps, lowerBound, repeat, &workers), alone,
                 p.describe() + ", lowerBound " + std::to_string(lowerBound) + ", threads " +
                     std::to_string(split.threads) + ", share " + std::to_string(split.share));
    }
  }
}

// Candidates swept side by side, one a thread, each in a block of its own:
// every one is what the calling thread alone makes of it, the candidates
// that fall short of the bound included, for any number of threads.
TEST(WorkersSweepAhead, EveryCandidateIsTheOneThreads) {
  problems::Rng recipes(9119);
  int reached = 0, shortOf = 0;
  for (int trial = 0; trial < 16; ++trial) {
    const std::uint64_t seed = 16000 + static_cast<std::uint64_t>(trial);
    problems::Recipe recipe = problems::randomRecipe(recipes, 2, 400);
    if (trial % 4 == 0) recipe.eps = recipe.eps + 0.2;  // many wrapped intervals
    const problems::Problem p = problems::makeProblem(recipe, seed);
    const std::vector<double> PX = problems::planes(p.X), PY = problems::planes(p.Y);
    const auto slots = 4 * static_cast<std::size_t>(p.count());
    problems::Rng rng(seed);
    std::vector<std::int32_t> positions;
    for (std::int32_t k = 0; k < cull::kBatch && k < p.count(); ++k) positions.push_back(rng.below(p.count()));
    const auto size = static_cast<std::int32_t>(positions.size());
    const std::int32_t bound = rng.below(p.count() + 1);
    std::vector<cull::LimitLabel> one(slots);
    std::vector<std::vector<cull::LimitLabel>> blocks(positions.size(), std::vector<cull::LimitLabel>(slots));
    std::vector<cull::LimitLabel*> extra;
    for (std::size_t m = 1; m < blocks.size(); ++m) extra.push_back(blocks[m].data());
    cull::Pass alone = cull::makePass(PX.data(), PY.data(), p.count(), p.recipe.eps, bound,
                                      one.data(), nullptr);
    for (std::int32_t threads : {1, 3, 8}) {
      cull::Workers workers(threads);
      cull::Pass shared = alone;
      shared.labels = blocks[0].data();
      shared.workers = &workers;
      std::vector<cull::SweptAhead> out(positions.size());
      cull::sweepAhead(shared, positions.data(), size, extra.data(), out.data());
      for (std::int32_t m = 0; m < size; ++m) {
        cull::Candidate c;
        c.i = positions[static_cast<std::size_t>(m)];
        cull::classifyPairs(alone, c);
        double theta = 0.0;
        const std::int32_t ub = cull::sweepCandidate(alone, c, theta);
        const std::int32_t inliers = cull::countCandidateRotation(alone, c, theta);
        cull::SweptAhead const& a = out[static_cast<std::size_t>(m)];
        const std::string where = p.describe() + ", threads " + std::to_string(threads) +
                                  ", candidate " + std::to_string(c.i);
        ASSERT_EQ(a.candidate.i, c.i) << where;
        ASSERT_EQ(a.candidate.certain, c.certain) << where;
        ASSERT_EQ(a.candidate.intervals, c.intervals) << where;
        for (int e = 0; e < 9; ++e) ASSERT_TRUE(problems::sameBits(a.candidate.Rx[e], c.Rx[e])) << where;
        if (c.certain + c.intervals < bound) {
          ++shortOf;
          continue;  // the labels, ub and theta of a candidate that falls short mean nothing
        }
        ++reached;
        ASSERT_EQ(a.ub, ub) << where;
        ASSERT_TRUE(problems::sameBits(a.theta, theta)) << where;
        ASSERT_EQ(a.inliers > bound, inliers > bound) << where;
        if (inliers > bound) {
          ASSERT_EQ(a.inliers, inliers) << where;
        }
      }
    }
  }
  EXPECT_GT(reached, 50);
  EXPECT_GT(shortOf, 20);
}

// The threads parameter of _cull, with its own pool and share, on a problem
// large enough to split: 1, 2 and 8 agree.
TEST(WorkersCull, DriverThreadsParameter) {
  problems::Recipe recipe;
  recipe.count = 2000;
  recipe.inlierFraction = 0.1;
  recipe.eps = problems::kPi / 180.0;
  recipe.maxNoise = 0.9 * recipe.eps;
  const problems::Problem p = problems::makeProblem(recipe, 424242);
  Result expected;
  for (std::int32_t threads : {1, 2, 8}) {
    Result r;
    r.ids = p.ids();
    r.R.fill(0.0);
    r.n = cull::_cull(r.ids.data(), p.X.data(), p.Y.data(), p.count(), recipe.eps, 0, true,
                      r.R.data(), r.lowerBoundOut, cull::heapScratch(), threads);
    r.ids.resize(static_cast<std::size_t>(r.n));
    if (threads == 1) {
      expected = r;
      ASSERT_GT(r.lowerBoundOut, 130);
      ASSERT_LT(r.n, 1000);
    } else {
      expectSame(r, expected, "threads " + std::to_string(threads));
    }
  }
}

}  // namespace

namespace {

// With room behind a candidate's labels for less than one copy (most of its
// pairs have intervals, many of them wrapped), the wrapped ends at 0 and
// 2pi are set aside and the rest moved together:
// ub and theta are std::sort's, and where equal limits differ (planted) the
// candidate is classified again.
TEST(SweepCandidate, WithLittleRoomSetsTheWrappedEndsAside) {
  int sorted = 0, planted = 0;
  for (int trial = 0; trial < 20; ++trial) {
    problems::Recipe recipe;
    recipe.count = 60 + 20 * (trial % 5);
    recipe.inlierFraction = 0.8 + 0.01 * trial;
    recipe.eps = 0.02 + 0.005 * trial;
    recipe.maxNoise = 0.5 * recipe.eps;
    const problems::Problem p = problems::makeProblem(recipe, 24000 + static_cast<std::uint64_t>(trial));
    const std::vector<double> PX = problems::planes(p.X), PY = problems::planes(p.Y);
    const auto slots = 4 * static_cast<std::size_t>(p.count());
    std::vector<cull::LimitLabel> labels(slots), one(slots);
    cull::Pass pass = cull::makePass(PX.data(), PY.data(), p.count(), recipe.eps,
                                     std::numeric_limits<std::int32_t>::min(), labels.data(), nullptr);
    cull::Pass alone = pass;
    alone.labels = one.data();
    for (std::int32_t i = 0; i < p.count(); ++i) {
      cull::Candidate a, b;
      a.i = b.i = i;
      cull::classifyPairs(alone, a);
      if (!(2 * a.labelCount > 4 * p.count())) continue;
      double thetaAlone;
      const std::int32_t ubAlone = cull::sweepLabels(one.data(), a.labelCount, a.certain, thetaAlone);
      for (const bool plant : {false, true}) {
        cull::classifyPairs(pass, b);
        if (plant) {
          for (std::int32_t l = 0; l < b.labelCount; ++l)
            labels[static_cast<std::size_t>(l)] = {1.0, l % 2 == 0 ? std::int16_t{1} : std::int16_t{-1}};
        }
        double theta;
        const std::int32_t ub = cull::sweepCandidate(pass, b, theta);
        const std::string where = p.describe() + ", candidate " + std::to_string(i) +
                                  (plant ? ", planted ties" : "");
        ASSERT_EQ(ub, ubAlone) << where;
        ASSERT_TRUE(problems::sameBits(theta, thetaAlone)) << where;
        ++(plant ? planted : sorted);
      }
    }
  }
  EXPECT_GE(sorted, 20);
  EXPECT_GE(planted, 20);
}

}  // namespace
