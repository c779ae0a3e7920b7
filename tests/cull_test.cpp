// One pass of the pruning loop (cull::cull): edge cases, removal order,
// working memory and properties on seeded random problems.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "engine/cull.h"
#include "engine/limitLabel.h"
#include "engine/rotationCheck.h"
#include "problems.h"

// ------------------------------------------------------ heap accounting ---
//
// The label buffer and pending come from the ordinary heap. While armed, the
// global operator new records each block (and can fail the n-th request), so
// a test can show that every block taken by the pass was given back.
namespace heap {

// One release seen while armed: a heap block ('h') or a scratch block ('s'),
// with the value of the watched lower bound at that moment.
struct Release {
  char kind;
  std::size_t bytes;
  std::int32_t bound;
};

struct Tracker {
  bool armed = false;
  std::int32_t const* watched = nullptr;
  static constexpr int kEvents = 16;
  Release releases[kEvents] = {};
  int releaseCount = 0;
  int requests = 0;
  int failAt = 0;  // 0: never
  static constexpr int kSlots = 64;
  void* live[kSlots] = {};
  std::size_t sizes[kSlots] = {};
  int liveCount = 0;
  std::size_t requested[kSlots] = {};
  int requestedCount = 0;
  bool overflow = false;
};

Tracker& tracker() {
  static Tracker t;
  return t;
}

void arm(int failAt = 0) {
  Tracker& t = tracker();
  t = Tracker{};
  t.failAt = failAt;
  t.armed = true;
}
void disarm() { tracker().armed = false; }

void logRelease(char kind, std::size_t bytes) {
  Tracker& t = tracker();
  if (t.releaseCount < Tracker::kEvents)
    t.releases[t.releaseCount++] = {kind, bytes, t.watched != nullptr ? *t.watched : 0};
}

// Scratch from malloc that logs each release among the heap's.
std::size_t scratchBytes[16];
void* scratchLogged[16];
int scratchCount = 0;
void* loggingAllocate(std::size_t bytes) {
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) throw std::bad_alloc();
  if (scratchCount < 16) {
    scratchLogged[scratchCount] = p;
    scratchBytes[scratchCount++] = bytes;
  }
  return p;
}
void loggingRelease(void* p) {
  for (int k = 0; k < scratchCount; ++k)
    if (scratchLogged[k] == p) logRelease('s', scratchBytes[k]);
  std::free(p);
}

}  // namespace heap

void* operator new(std::size_t bytes) {
  heap::Tracker& t = heap::tracker();
  if (t.armed) {
    ++t.requests;
    if (t.requests == t.failAt) throw std::bad_alloc();
  }
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) throw std::bad_alloc();
  if (t.armed) {
    if (t.liveCount < heap::Tracker::kSlots && t.requestedCount < heap::Tracker::kSlots) {
      t.live[t.liveCount] = p;
      t.sizes[t.liveCount++] = bytes;
      t.requested[t.requestedCount++] = bytes;
    } else {
      t.overflow = true;
    }
  }
  return p;
}
void* operator new[](std::size_t bytes) { return ::operator new(bytes); }
void operator delete(void* p) noexcept {
  heap::Tracker& t = heap::tracker();
  for (int k = 0; k < t.liveCount; ++k) {
    if (t.live[k] == p) {
      if (t.armed) heap::logRelease('h', t.sizes[k]);
      t.live[k] = t.live[--t.liveCount];
      t.sizes[k] = t.sizes[t.liveCount];
      break;
    }
  }
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }

namespace {

using problems::Mat3;
using problems::Problem;
using problems::ScratchRecorder;
using problems::Vec3;

constexpr double kSentinel = 42.0;
constexpr std::int32_t kUnwritten = -777;

struct Outcome {
  std::int32_t n = -1;
  std::int32_t lowerBoundOut = kUnwritten;
  std::vector<std::uint64_t> ids;
  std::vector<double> X, Y;
  Mat3 R;
  bool rUntouched() const {
    return std::all_of(R.begin(), R.end(), [](double e) { return e == kSentinel; });
  }
};

Outcome runPass(std::vector<double> X, std::vector<double> Y, double eps, std::int32_t lowerBound,
                cull::ScratchAllocator const& scratch = cull::heapScratch()) {
  Outcome o;
  const auto count = static_cast<std::int32_t>(X.size() / 3);
  o.ids.resize(static_cast<std::size_t>(count));
  for (std::size_t k = 0; k < o.ids.size(); ++k) o.ids[k] = k;
  o.R.fill(kSentinel);
  o.n = cull::cull(o.ids.data(), X.data(), Y.data(), count, eps, lowerBound, o.R.data(),
                   o.lowerBoundOut, scratch);
  o.X = std::move(X);
  o.Y = std::move(Y);
  return o;
}

std::vector<double> flat(std::vector<Vec3> const& v) {
  std::vector<double> out(3 * v.size());
  for (std::size_t k = 0; k < v.size(); ++k) problems::put(out, static_cast<std::int32_t>(k), v[k]);
  return out;
}

// Survivor order when the bound never rises and `removed` depends only on the
// correspondence: the last live entry moves into a removed candidate's place
// and is considered next.
std::vector<std::uint64_t> removalModel(std::vector<bool> const& removed) {
  std::vector<std::uint64_t> ids(removed.size());
  for (std::size_t k = 0; k < ids.size(); ++k) ids[k] = k;
  std::size_t live = ids.size(), i = 0;
  while (i < live) {
    if (!removed[ids[i]]) {
      ++i;
      continue;
    }
    const std::size_t last = --live;
    if (i == last) break;
    ids[i] = ids[last];
  }
  ids.resize(live);
  return ids;
}

// Survivors sit at the front, each a distinct input position whose data came
// along bit for bit.
::testing::AssertionResult survivorsAreInputPositions(Outcome const& o,
                                                      std::vector<double> const& X,
                                                      std::vector<double> const& Y) {
  const std::size_t count = X.size() / 3;
  if (o.n < 0 || static_cast<std::size_t>(o.n) > count)
    return ::testing::AssertionFailure() << "survivor count " << o.n << " of " << count;
  std::set<std::uint64_t> seen;
  for (std::int32_t k = 0; k < o.n; ++k) {
    const std::uint64_t id = o.ids[static_cast<std::size_t>(k)];
    if (id >= count) return ::testing::AssertionFailure() << "position " << k << " has id " << id;
    if (!seen.insert(id).second)
      return ::testing::AssertionFailure() << "id " << id << " survives twice";
    for (std::size_t c = 0; c < 3; ++c) {
      const std::size_t at = 3 * static_cast<std::size_t>(k) + c, from = 3 * id + c;
      if (!problems::sameBits(o.X[at], X[from]) || !problems::sameBits(o.Y[at], Y[from]))
        return ::testing::AssertionFailure() << "position " << k << " does not hold input " << id;
    }
  }
  return ::testing::AssertionSuccess();
}

// ------------------------------------------------------------ edge cases ---

TEST(CullEdge, SmallCounts) {
  const Vec3 x = problems::unit({0.2, -0.5, 0.7}), y = problems::unit({-0.6, 0.1, 0.3});
  struct Case {
    const char* name;
    std::int32_t count;
    std::int32_t lowerBound;
    std::int32_t n, lowerBoundOut;
    bool rWritten;
  } const cases[] = {
      {"count 0", 0, 3, 0, 3, false},
      {"count 0, negative bound", 0, -4, 0, -4, false},
      {"count 1, bound 0: the check counts the candidate", 1, 0, 1, 1, true},
      {"count 1, bound 1: nothing to beat", 1, 1, 1, 1, false},
      {"count 1, bound 2: removed by the first decision", 1, 2, 0, 2, false},
      {"count 1, largest bound", 1, std::numeric_limits<std::int32_t>::max(), 0,
       std::numeric_limits<std::int32_t>::max(), false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Vec3> xs(static_cast<std::size_t>(c.count), x), ys(static_cast<std::size_t>(c.count), y);
    const Outcome o = runPass(flat(xs), flat(ys), 0.1, c.lowerBound);
    EXPECT_EQ(o.n, c.n);
    EXPECT_EQ(o.lowerBoundOut, c.lowerBoundOut);
    EXPECT_EQ(!o.rUntouched(), c.rWritten);
    if (c.rWritten) {
      EXPECT_THAT(o.R, problems::IsRotation(1e-12));
      const Vec3 mapped = problems::times(o.R, x);
      for (std::size_t e = 0; e < 3; ++e) EXPECT_NEAR(mapped[e], y[e], 1e-14);
    }
  }
}

// A negative bound is beaten by the first candidate checked, even
// with a check count of 0 (a NaN candidate counts not even itself).
TEST(CullEdge, NegativeBoundIsRaisedByTheFirstCheck) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  {
    SCOPED_TRACE("NaN candidate: raised to 0");
    const Outcome o = runPass({nan, nan, nan}, {0.0, 0.0, 1.0}, 0.1, -1);
    EXPECT_EQ(o.n, 1);
    EXPECT_EQ(o.lowerBoundOut, 0);
    EXPECT_FALSE(o.rUntouched());
  }
  {
    SCOPED_TRACE("random data");
    const Problem p = problems::makeProblem(problems::Recipe{}, 12);
    const Outcome o = runPass(p.X, p.Y, p.recipe.eps, -5);
    EXPECT_GE(o.lowerBoundOut, 1);
    EXPECT_THAT(o.R, problems::IsRotation(1e-12));
  }
}

// With a bound above the count every candidate is removed, those with x or
// y at the antipode or next to it (on either side of where frames start to
// be made through the antipode) among them.
TEST(CullEdge, BoundAboveCountRemovesEveryCandidate) {
  auto onZ = [](double z) { return Vec3{std::sqrt((1.0 - z) * (1.0 + z)), 0.0, z}; };
  const double edge = -0.9999;
  const Vec3 plain = problems::unit({0.3, 0.4, 0.5});
  const std::vector<Vec3> xs{plain, onZ(-1.0), onZ(edge), plain, onZ(std::nextafter(edge, -2.0)),
                             plain, plain,     onZ(-0.999999999999), plain};
  const std::vector<Vec3> ys{plain,     plain, plain, onZ(std::nextafter(edge, 0.0)), plain,
                             onZ(edge), onZ(-1.0), plain, plain};
  const std::vector<double> X = flat(xs), Y = flat(ys);
  const auto count = static_cast<std::int32_t>(xs.size());
  for (const std::int32_t bound : {count + 1, count + 7, std::numeric_limits<std::int32_t>::max()}) {
    SCOPED_TRACE("lowerBound " + std::to_string(bound));
    const Outcome o = runPass(X, Y, 0.05, bound);
    EXPECT_EQ(o.n, 0);
    EXPECT_EQ(o.lowerBoundOut, bound);
    EXPECT_TRUE(o.rUntouched());
  }
}

// Three mutually consistent inliers (c) and two outliers (o) that agree with
// none of them. At lowerBound 3 each outlier reaches at most 2 and is
// removed, each inlier reaches 3 and stays, and no check beats 3, so the
// survivor order is fixed by the removals alone.
TEST(CullRemovalOrder, LastLiveEntryMovesIntoTheRemovedPlace) {
  problems::Rng rng(42);
  const Mat3 Q = problems::randomRotation(rng);
  const Vec3 p = problems::unit({0.2, 0.3, 0.9});
  const Vec3 w1 = problems::randomPerpendicular(p, rng), w2 = problems::randomPerpendicular(p, rng);
  const std::vector<Vec3> clusterX{p, problems::tilt(p, w1, 0.01), problems::tilt(p, w2, 0.012)};
  // 90 degrees from the cluster in x, about 17 and 29 degrees in y.
  const Vec3 qp = problems::times(Q, p);
  const std::vector<Vec3> outlierX{problems::tilt(p, w1, problems::kPi / 2),
                                   problems::tilt(p, w2, problems::kPi / 2)};
  const std::vector<Vec3> outlierY{problems::tilt(qp, problems::times(Q, w2), 0.3),
                                   problems::tilt(qp, problems::times(Q, w1), 0.5)};
  struct Case {
    const char* layout;
    std::vector<std::uint64_t> survivors;
    const char* why;
  } const cases[] = {
      {"cocco", {0, 3, 2}, "A..E: B out, E in and out, D in: A, D, C"},
      {"ccco", {0, 1, 2}, "removal at the last position ends the pass"},
      {"cccoo", {0, 1, 2}, "the moved outlier is removed at the last position"},
      {"occc", {3, 1, 2}, "the last moves to the front"},
      {"ooccc", {4, 3, 2}, "two removals from the front"},
      {"coocc", {0, 4, 3}, "each removal pulls the current last"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + ": " + c.why);
    std::vector<Vec3> xs, ys;
    std::vector<bool> removed;
    std::size_t nc = 0, no = 0;
    for (const char* r = c.layout; *r != '\0'; ++r) {
      if (*r == 'c') {
        xs.push_back(clusterX[nc]);
        ys.push_back(problems::times(Q, clusterX[nc++]));
      } else {
        xs.push_back(outlierX[no]);
        ys.push_back(outlierY[no++]);
      }
      removed.push_back(*r == 'o');
    }
    ASSERT_EQ(removalModel(removed), c.survivors);
    const std::vector<double> X = flat(xs), Y = flat(ys);
    const Outcome o = runPass(X, Y, 0.05, 3);
    ASSERT_EQ(o.n, static_cast<std::int32_t>(c.survivors.size()));
    EXPECT_EQ(std::vector<std::uint64_t>(o.ids.begin(), o.ids.begin() + o.n), c.survivors);
    EXPECT_TRUE(survivorsAreInputPositions(o, X, Y));
    EXPECT_EQ(o.lowerBoundOut, 3);
    EXPECT_TRUE(o.rUntouched());
  }
}

// --------------------------------------------------------- working memory ---

// Buffers for a direct call, made before any accounting starts.
struct PassInput {
  std::vector<std::uint64_t> ids;
  std::vector<double> X, Y;
  Mat3 R;
  std::int32_t lowerBoundOut = kUnwritten;
  explicit PassInput(Problem const& p) : ids(p.ids()), X(p.X), Y(p.Y) { R.fill(kSentinel); }
};

// Calls the pass, catching std::bad_alloc; true when it threw.
bool callCatching(PassInput& in, Problem const& p, cull::ScratchAllocator const& scratch) {
  try {
    cull::cull(in.ids.data(), in.X.data(), in.Y.data(), p.count(), p.recipe.eps, 0, in.R.data(),
               in.lowerBoundOut, scratch);
  } catch (std::bad_alloc const&) {
    return true;
  }
  return false;
}

TEST(CullMemory, TakesOneDistanceBlockOfCountDoublesAndReleasesIt) {
  const Problem p = problems::makeProblem(problems::Recipe{}, 3);
  PassInput in(p);
  ScratchRecorder::reset();
  ASSERT_FALSE(callCatching(in, p, ScratchRecorder::allocator()));
  ScratchRecorder const& rec = ScratchRecorder::instance();
  ASSERT_EQ(rec.blocks.size(), 1u);
  EXPECT_EQ(rec.blocks[0].bytes, 8u * static_cast<std::size_t>(p.count()));
  EXPECT_EQ(rec.live(), 0u);
  EXPECT_GE(in.lowerBoundOut, 1);
}

TEST(CullMemory, HeapBlocksIncludeFourIntervalEndsPerCorrespondenceAndAreReleased) {
  const Problem p = problems::makeProblem(problems::Recipe{}, 3);
  PassInput in(p);
  heap::arm();
  const bool threw = callCatching(in, p, cull::heapScratch());
  heap::disarm();
  ASSERT_FALSE(threw);
  heap::Tracker const& t = heap::tracker();
  ASSERT_FALSE(t.overflow);
  EXPECT_EQ(t.liveCount, 0) << "heap blocks of the pass not released";
  const std::size_t labelBytes = 4 * static_cast<std::size_t>(p.count()) * sizeof(cull::LimitLabel);
  EXPECT_NE(std::find(t.requested, t.requested + t.requestedCount, labelBytes),
            t.requested + t.requestedCount)
      << "no block of 4 * count interval ends";
}

// The pass releases the counts made ahead, the label buffer, then dist,
// then sets lowerBoundOut, then releases pending.
TEST(CullMemory, ReleasesInTheWrittenOrderAroundTheFinalBound) {
  const Problem p = problems::makeProblem(problems::Recipe{}, 3);
  PassInput in(p);
  heap::scratchCount = 0;
  const cull::ScratchAllocator logging{&heap::loggingAllocate, &heap::loggingRelease};
  heap::arm();
  heap::tracker().watched = &in.lowerBoundOut;
  const bool threw = callCatching(in, p, logging);
  heap::disarm();
  ASSERT_FALSE(threw);
  heap::Tracker const& t = heap::tracker();
  ASSERT_EQ(t.releaseCount, 4);
  const std::size_t labelBytes = 4 * static_cast<std::size_t>(p.count()) * sizeof(cull::LimitLabel);
  EXPECT_EQ(t.releases[0].kind, 'h');
  EXPECT_EQ(t.releases[0].bytes, 4 * static_cast<std::size_t>(p.count())) << "counts first";
  EXPECT_EQ(t.releases[1].kind, 'h');
  EXPECT_EQ(t.releases[1].bytes, labelBytes) << "label buffer second";
  EXPECT_EQ(t.releases[2].kind, 's') << "dist third";
  EXPECT_EQ(t.releases[3].kind, 'h') << "pending last";
  EXPECT_EQ(t.releases[1].bound, kUnwritten);
  EXPECT_EQ(t.releases[2].bound, kUnwritten) << "lowerBoundOut written before dist was released";
  EXPECT_EQ(t.releases[3].bound, in.lowerBoundOut) << "lowerBoundOut not yet written when pending went";
}

// Whichever allocation fails, std::bad_alloc leaves the pass with nothing
// held, lowerBoundOut unwritten and R untouched.
TEST(CullMemory, AllocationFailureReleasesEverythingAndWritesNothing) {
  const Problem p = problems::makeProblem(problems::Recipe{}, 4);
  {
    SCOPED_TRACE("distance scratch fails");
    PassInput in(p);
    ScratchRecorder::reset(1);
    heap::arm();
    const bool threw = callCatching(in, p, ScratchRecorder::allocator());
    heap::disarm();
    EXPECT_TRUE(threw);
    EXPECT_EQ(in.lowerBoundOut, kUnwritten);
    EXPECT_TRUE(std::all_of(in.R.begin(), in.R.end(), [](double e) { return e == kSentinel; }));
    EXPECT_EQ(heap::tracker().liveCount, 0) << "label buffer or pending leaked";
    EXPECT_EQ(ScratchRecorder::instance().live(), 0u);
  }
  int heapFailures = 0;
  for (int failAt = 1; failAt < 10; ++failAt) {
    SCOPED_TRACE("heap request " + std::to_string(failAt) + " fails");
    PassInput in(p);
    heap::arm(failAt);
    const bool threw = callCatching(in, p, cull::heapScratch());
    heap::disarm();
    EXPECT_EQ(heap::tracker().liveCount, 0);
    if (!threw) break;  // past the last heap request of the pass
    ++heapFailures;
    EXPECT_EQ(in.lowerBoundOut, kUnwritten);
    EXPECT_TRUE(std::all_of(in.R.begin(), in.R.end(), [](double e) { return e == kSentinel; }));
  }
  EXPECT_GE(heapFailures, 2) << "label buffer and pending should both come from the heap";
}

// ------------------------------------------------------------- properties ---

// Seeded random problems. For each: (a) every inlier of the generating
// rotation Q survives whenever Q's inlier count reaches the returned bound;
// (b) a raised bound comes with a rotation R whose inlier count is the bound
// (and whose inliers all survive), an unraised one leaves R alone; (c) the
// survivors are distinct input positions; (d) the same input gives the same output bit for bit.
TEST(CullProperty, SoundConsistentAndDeterministic) {
  problems::Rng recipes(777);
  int applicable = 0, raised = 0, removedSome = 0;
  const int trials = 150;
  for (int trial = 0; trial < trials; ++trial) {
    const std::uint64_t seed = 100 + static_cast<std::uint64_t>(trial);
    const Problem p = problems::makeProblem(problems::randomRecipe(recipes, 1, 300), seed);
    const double chordSq = cull::chordSquared(p.recipe.eps);
    const std::vector<bool> inQ =
        problems::inlierMask(p.Q, p.X.data(), p.Y.data(), p.count(), chordSq);
    const auto countQ = static_cast<std::int32_t>(std::count(inQ.begin(), inQ.end(), true));
    problems::Rng rng(seed);
    const std::int32_t choices[] = {0, countQ / 2, std::max(countQ - 1, 0), countQ, -3};
    const std::int32_t lowerBound = choices[rng.below(5)];
    const std::string where = p.describe() + ", lowerBound " + std::to_string(lowerBound) +
                              ", inliers of Q " + std::to_string(countQ);

    const Outcome o = runPass(p.X, p.Y, p.recipe.eps, lowerBound);
    ASSERT_TRUE(survivorsAreInputPositions(o, p.X, p.Y)) << where;  // (c)
    ASSERT_GE(o.lowerBoundOut, lowerBound) << where;
    std::vector<bool> survives(static_cast<std::size_t>(p.count()));
    for (std::int32_t k = 0; k < o.n; ++k) survives[o.ids[static_cast<std::size_t>(k)]] = true;
    removedSome += o.n < p.count() ? 1 : 0;

    if (countQ >= o.lowerBoundOut) {  // (a)
      ++applicable;
      for (std::size_t k = 0; k < inQ.size(); ++k)
        ASSERT_TRUE(!inQ[k] || survives[k]) << where << ": inlier " << k << " of Q removed";
    }
    if (o.lowerBoundOut > lowerBound) {  // (b)
      ++raised;
      ASSERT_THAT(o.R, problems::IsRotation(1e-12)) << where;
      const std::vector<bool> inR = problems::inlierMask(o.R, p.X.data(), p.Y.data(), p.count(), chordSq);
      ASSERT_EQ(std::count(inR.begin(), inR.end(), true), o.lowerBoundOut) << where;
      for (std::size_t k = 0; k < inR.size(); ++k)
        ASSERT_TRUE(!inR[k] || survives[k]) << where << ": inlier " << k << " of R removed";
    } else {
      ASSERT_TRUE(o.rUntouched()) << where;
    }

    const Outcome again = runPass(p.X, p.Y, p.recipe.eps, lowerBound);  // (d)
    ASSERT_EQ(again.n, o.n) << where;
    ASSERT_EQ(again.lowerBoundOut, o.lowerBoundOut) << where;
    ASSERT_EQ(again.ids, o.ids) << where;
    for (std::size_t e = 0; e < 9; ++e) ASSERT_TRUE(problems::sameBits(again.R[e], o.R[e])) << where;
    for (std::size_t e = 0; e < 3 * static_cast<std::size_t>(o.n); ++e) {
      ASSERT_TRUE(problems::sameBits(again.X[e], o.X[e])) << where;
      ASSERT_TRUE(problems::sameBits(again.Y[e], o.Y[e])) << where;
    }
  }
  // The properties must have had something to bite on.
  EXPECT_GT(applicable, trials / 2);
  EXPECT_GT(raised, trials / 3);
  EXPECT_GT(removedSome, trials / 3);
}

}  // namespace
