// The host-free driver: unit copies (_cull) and repeated passes (cullRep).
//
// The unit copies are internal; a recording ScratchAllocator keeps the bytes
// of every block at release, so the copies (compacted by the passes, with ids
// naming what each position holds) can be compared with the normalisation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/cull.h"
#include "engine/rotationCheck.h"
#include "gateway/driver.h"
#include "problems.h"

namespace {

using problems::Mat3;
using problems::Problem;
using problems::ScratchRecorder;
using problems::Vec3;

constexpr double kSentinel = 42.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Outcome {
  std::int32_t n = -1;
  std::int32_t lowerBoundOut = -777;
  std::vector<std::uint64_t> ids;
  Mat3 R;
  bool rUntouched() const {
    return std::all_of(R.begin(), R.end(), [](double e) { return e == kSentinel; });
  }
};

Outcome runDriver(std::vector<double> const& X, std::vector<double> const& Y, double eps,
                  std::int32_t lowerBound, bool repeat,
                  cull::ScratchAllocator const& scratch = cull::heapScratch()) {
  Outcome o;
  const auto count = static_cast<std::int32_t>(X.size() / 3);
  o.ids.resize(static_cast<std::size_t>(count));
  for (std::size_t k = 0; k < o.ids.size(); ++k) o.ids[k] = k;
  o.R.fill(kSentinel);
  o.n = cull::_cull(o.ids.data(), X.data(), Y.data(), count, eps, lowerBound, repeat, o.R.data(),
                    o.lowerBoundOut, scratch);
  o.ids.resize(static_cast<std::size_t>(std::max(o.n, 0)));
  return o;
}

// The normalisation as written: s = (x x + y y) + z z, three divisions by sqrt(s).
Vec3 unitCopy(double const* v) {
  const double norm = std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
  return {v[0] / norm, v[1] / norm, v[2] / norm};
}

std::vector<double> unitCopies(std::vector<double> const& a) {
  std::vector<double> out(a.size());
  for (std::size_t k = 0; k < a.size() / 3; ++k) {
    const Vec3 u = unitCopy(a.data() + 3 * k);
    std::copy(u.begin(), u.end(), out.begin() + static_cast<std::ptrdiff_t>(3 * k));
  }
  return out;
}

// The columns of a problem, each scaled by its own positive factor.
std::vector<double> scaled(std::vector<double> const& a, problems::Rng& rng) {
  std::vector<double> out(a);
  for (std::size_t k = 0; k < a.size() / 3; ++k) {
    const double f = std::ldexp(rng.uniform(0.5, 2.0), rng.below(40) - 20);
    for (std::size_t c = 0; c < 3; ++c) out[3 * k + c] *= f;
  }
  return out;
}

bool sameBitsAll(std::vector<double> const& a, std::vector<double> const& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool sameOutcome(Outcome const& a, Outcome const& b) {
  if (a.n != b.n || a.lowerBoundOut != b.lowerBoundOut || a.ids != b.ids) return false;
  for (std::size_t e = 0; e < 9; ++e)
    if (!problems::sameBits(a.R[e], b.R[e])) return false;
  return true;
}

// ------------------------------------------------------------ edge cases ---

TEST(Driver, CountZeroTakesTwoEmptyCopiesAndRunsOnePass) {
  for (const bool repeat : {false, true}) {
    SCOPED_TRACE(repeat ? "repeat" : "single pass");
    ScratchRecorder::reset();
    const Outcome o = runDriver({}, {}, 0.1, 5, repeat, ScratchRecorder::allocator());
    EXPECT_EQ(o.n, 0);
    EXPECT_EQ(o.lowerBoundOut, 5);
    EXPECT_TRUE(o.rUntouched());
    ScratchRecorder const& rec = ScratchRecorder::instance();
    ASSERT_EQ(rec.blocks.size(), 3u) << "two copies and one distance block";
    for (auto const& b : rec.blocks) EXPECT_EQ(b.bytes, 0u);
    EXPECT_EQ(rec.live(), 0u);
  }
}

// One column at a time, removed by the first decision (bound out of reach)
// so the pass moves nothing and the copies are released as they were made.
// A column whose squares overflow or underflow keeps its direction; one
// without a direction (zero, NaN, infinite) becomes NaN in some component.
TEST(Driver, UnitCopiesDivideEachColumnByItsLength) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double r3 = 1.0 / std::sqrt(3.0), r2 = 1.0 / std::sqrt(2.0);
  struct Case {
    const char* name;
    Vec3 column, copy;
    double tol;  // 0: these exact values (NaN: any NaN)
  } const cases[] = {
      {"(3, 4, 0)", {3.0, 4.0, 0.0}, {0.6, 0.8, 0.0}, 0.0},
      {"(0, 0, -2): the antipode", {0.0, 0.0, -2.0}, {0.0, 0.0, -1.0}, 0.0},
      {"(1e200, 0, 0): the square overflows", {1e200, 0.0, 0.0}, {1.0, 0.0, 0.0}, 0.0},
      {"(1e-200, 0, 0): the square underflows", {1e-200, 0.0, 0.0}, {1.0, 0.0, 0.0}, 0.0},
      {"(-3e200, 4e200, 0)", {-3e200, 4e200, 0.0}, {-0.6, 0.8, 0.0}, 2e-16},
      {"1e154 each: the sum overflows, no square does", {1e154, 1e154, 1e154}, {r3, r3, r3}, 2e-16},
      {"1e-200 each", {1e-200, -1e-200, 1e-200}, {r3, -r3, r3}, 2e-16},
      {"(1e200, 1e-200, 0): the small part is lost", {1e200, 1e-200, 0.0}, {1.0, 0.0, 0.0}, 0.0},
      {"subnormal", {0.0, -tiny, tiny}, {0.0, -r2, r2}, 0.0},
      {"1.5e-154: the square is normal, copied as it stands", {0.0, 1.5e-154, 0.0}, {0.0, 1.0, 0.0}, 2e-16},
      {"zero column: 0 / 0", {0.0, 0.0, 0.0}, {kNaN, kNaN, kNaN}, 0.0},
      {"a NaN component", {kNaN, 0.0, 1.0}, {kNaN, kNaN, kNaN}, 0.0},
      {"an infinite component", {-kInf, 1e200, 2.0}, {kNaN, 0.0, 0.0}, 0.0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> X(c.column.begin(), c.column.end());
    const std::vector<double> Y{0.0, 0.0, 2.0};
    ScratchRecorder::reset();
    const Outcome o = runDriver(X, Y, 0.1, std::numeric_limits<std::int32_t>::max(), false,
                                ScratchRecorder::allocator());
    EXPECT_EQ(o.n, 0);
    ScratchRecorder const& rec = ScratchRecorder::instance();
    ASSERT_EQ(rec.blocks.size(), 3u);
    EXPECT_EQ(rec.blocks[0].bytes, 24u);
    EXPECT_EQ(rec.blocks[1].bytes, 24u);
    const std::vector<double> copyX = rec.finalDoubles(0), copyY = rec.finalDoubles(1);
    for (std::size_t e = 0; e < 3; ++e) {
      if (std::isnan(c.copy[e])) {
        EXPECT_TRUE(std::isnan(copyX[e])) << "component " << e << " = " << copyX[e];
      } else if (c.tol == 0.0) {
        EXPECT_EQ(copyX[e], c.copy[e]) << "component " << e;
      } else {
        EXPECT_NEAR(copyX[e], c.copy[e], c.tol) << "component " << e;
      }
    }
    EXPECT_EQ(copyY, (std::vector<double>{0.0, 0.0, 1.0}));
    EXPECT_EQ(rec.live(), 0u);
  }
}

// Many columns of all lengths: after the passes, copy position k holds the
// normalised input column ids[k], three divisions by the norm (not a
// multiplication by its reciprocal, which rounds differently).
TEST(Driver, CopiesAreTheWrittenNormalisationOfTheNamedColumns) {
  problems::Rng rng(91);
  int reciprocalWouldDiffer = 0;
  for (int trial = 0; trial < 10; ++trial) {
    const Problem p = problems::makeProblem(problems::randomRecipe(rng, 20, 120), 300 + static_cast<std::uint64_t>(trial));
    const std::vector<double> X = scaled(p.X, rng), Y = scaled(p.Y, rng);
    for (const bool repeat : {false, true}) {
      ScratchRecorder::reset();
      const Outcome o = runDriver(X, Y, p.recipe.eps, 0, repeat, ScratchRecorder::allocator());
      ScratchRecorder const& rec = ScratchRecorder::instance();
      ASSERT_GE(rec.blocks.size(), 3u);
      const std::vector<double> copyX = rec.finalDoubles(0), copyY = rec.finalDoubles(1);
      for (std::int32_t k = 0; k < o.n; ++k) {
        const std::size_t id = o.ids[static_cast<std::size_t>(k)];
        const Vec3 ux = unitCopy(X.data() + 3 * id), uy = unitCopy(Y.data() + 3 * id);
        for (std::size_t e = 0; e < 3; ++e) {
          ASSERT_TRUE(problems::sameBits(copyX[3 * static_cast<std::size_t>(k) + e], ux[e]))
              << p.describe() << ", position " << k << ", column " << id;
          ASSERT_TRUE(problems::sameBits(copyY[3 * static_cast<std::size_t>(k) + e], uy[e]))
              << p.describe() << ", position " << k << ", column " << id;
          const double* v = X.data() + 3 * id;
          const double norm = std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
          reciprocalWouldDiffer += (v[e] * (1.0 / norm) != ux[e]) ? 1 : 0;
        }
      }
    }
  }
  EXPECT_GT(reciprocalWouldDiffer, 0) << "the sample cannot tell division from reciprocal";
}

// Scaling a column by a power of two scales its norm exactly, so the unit
// copies and every result are unchanged, bit for bit.
TEST(Driver, PowerOfTwoScalingOfColumnsChangesNothing) {
  problems::Rng rng(17);
  for (int trial = 0; trial < 8; ++trial) {
    const Problem p = problems::makeProblem(problems::randomRecipe(rng, 10, 150), 700 + static_cast<std::uint64_t>(trial));
    std::vector<double> X = p.X, Y = p.Y;
    for (std::size_t k = 0; k < X.size() / 3; ++k) {
      const int ex = rng.below(200) - 100, ey = rng.below(200) - 100;
      for (std::size_t c = 0; c < 3; ++c) {
        X[3 * k + c] = std::ldexp(X[3 * k + c], ex);
        Y[3 * k + c] = std::ldexp(Y[3 * k + c], ey);
      }
    }
    for (const bool repeat : {false, true}) {
      const Outcome unitIn = runDriver(unitCopies(p.X), unitCopies(p.Y), p.recipe.eps, 0, repeat);
      const Outcome scaledIn = runDriver(X, Y, p.recipe.eps, 0, repeat);
      ASSERT_TRUE(sameOutcome(unitIn, scaledIn)) << p.describe() << (repeat ? ", repeat" : "");
    }
  }
}

TEST(Driver, HostArraysAreNeverWritten) {
  problems::Rng rng(23);
  for (int trial = 0; trial < 6; ++trial) {
    const Problem p = problems::makeProblem(problems::randomRecipe(rng, 10, 150), 800 + static_cast<std::uint64_t>(trial));
    std::vector<double> X = scaled(p.X, rng), Y = scaled(p.Y, rng);
    // A zero column and an overflowing one travel as NaN and zero copies.
    X[0] = X[1] = X[2] = 0.0;
    if (X.size() >= 6) Y[3] = 1e200;
    const std::vector<double> X0 = X, Y0 = Y;
    for (const bool repeat : {false, true}) {
      runDriver(X, Y, p.recipe.eps, 1, repeat);
      ASSERT_TRUE(sameBitsAll(X, X0)) << p.describe();
      ASSERT_TRUE(sameBitsAll(Y, Y0)) << p.describe();
    }
  }
}

// ------------------------------------------------------------- repetition ---

TEST(DriverRepeat, AFirstPassThatRemovesNothingIsTheWholeResult) {
  problems::Recipe recipe;
  recipe.count = 40;
  recipe.inlierFraction = 1.0;
  recipe.maxNoise = 0.0;
  const Problem p = problems::makeProblem(recipe, 5);
  const Outcome single = runDriver(p.X, p.Y, p.recipe.eps, 0, false);
  ASSERT_EQ(single.n, p.count()) << "fixture: the first pass must keep everything";
  ScratchRecorder::reset();
  const Outcome repeated = runDriver(p.X, p.Y, p.recipe.eps, 0, true, ScratchRecorder::allocator());
  EXPECT_TRUE(sameOutcome(single, repeated));
  EXPECT_EQ(ScratchRecorder::instance().blocks.size(), 3u) << "a second pass ran";
}

// n < count after the first pass, even by one, starts another pass.
TEST(DriverRepeat, AFirstPassThatRemovesOneRunsAnother) {
  problems::Recipe recipe;
  recipe.count = 30;
  recipe.inlierFraction = 1.0;
  recipe.maxNoise = 0.0;
  Problem p = problems::makeProblem(recipe, 6);
  // One correspondence far from every rotation that fits the rest, last, so
  // that it is tried once the bound has risen.
  const std::int32_t last = p.count() - 1;
  problems::put(p.Y, last, problems::neg(problems::times(p.Q, problems::at(p.X, last))));
  const Outcome single = runDriver(p.X, p.Y, p.recipe.eps, 0, false);
  ASSERT_EQ(single.n, p.count() - 1) << "fixture: the first pass must remove exactly one";
  ScratchRecorder::reset();
  const Outcome repeated = runDriver(p.X, p.Y, p.recipe.eps, 0, true, ScratchRecorder::allocator());
  EXPECT_EQ(ScratchRecorder::instance().blocks.size(), 4u) << "expected exactly a second pass";
  EXPECT_EQ(repeated.n, single.n);
  EXPECT_EQ(repeated.lowerBoundOut, single.lowerBoundOut);
}

// Passes one after another on the same unit copies, each with the best bound
// so far; R is replaced only by a pass that raises the bound.
Outcome passesByHand(Problem const& p, std::vector<double> const& X, std::vector<double> const& Y,
                     std::int32_t lowerBound, std::vector<std::int32_t>& passCounts,
                     std::vector<std::int32_t>& passBounds) {
  std::vector<double> ux = unitCopies(X), uy = unitCopies(Y);
  Outcome o;
  o.ids = p.ids();
  o.R.fill(kSentinel);
  std::int32_t out = 0;
  std::int32_t n = cull::cull(o.ids.data(), ux.data(), uy.data(), p.count(), p.recipe.eps,
                              lowerBound, o.R.data(), out);
  std::int32_t lb = out;
  passCounts = {n};
  passBounds = {lb};
  if (n < p.count()) {
    for (;;) {
      Mat3 passR;
      passR.fill(-1.0);
      const std::int32_t m =
          cull::cull(o.ids.data(), ux.data(), uy.data(), n, p.recipe.eps, lb, passR.data(), out);
      passCounts.push_back(m);
      passBounds.push_back(out);
      if (out > lb) {
        o.R = passR;
        lb = out;
      }
      if (m >= n) break;
      n = m;
    }
  }
  o.n = n;
  o.lowerBoundOut = lb;
  o.ids.resize(static_cast<std::size_t>(n));
  return o;
}

// Seeded random problems through the repeated passes: the same result as
// passes run by hand; one distance block per pass, each sized for the pass's
// live count; the final bound the highest of all passes; and the soundness
// of the result (inliers of the generating rotation survive while it
// reaches the bound, and R has exactly the bound as its inlier count).
TEST(DriverRepeatProperty, RepeatedPassesUntilOneRemovesNothing) {
  problems::Rng recipes(4242);
  int laterRemoved = 0, laterRaised = 0, laterKeptR = 0;
  const int trials = 80;
  for (int trial = 0; trial < trials; ++trial) {
    const std::uint64_t seed = 2000 + static_cast<std::uint64_t>(trial);
    const Problem p = problems::makeProblem(problems::randomRecipe(recipes, 1, 250), seed);
    problems::Rng rng(seed);
    const std::vector<double> X = scaled(p.X, rng), Y = scaled(p.Y, rng);
    const std::int32_t lowerBound = rng.below(3);
    const std::string where = p.describe() + ", lowerBound " + std::to_string(lowerBound);

    ScratchRecorder::reset();
    const Outcome o = runDriver(X, Y, p.recipe.eps, lowerBound, true, ScratchRecorder::allocator());
    std::vector<std::int32_t> counts, bounds;
    const Outcome byHand = passesByHand(p, X, Y, lowerBound, counts, bounds);
    ASSERT_TRUE(sameOutcome(o, byHand)) << where;

    ScratchRecorder const& rec = ScratchRecorder::instance();
    ASSERT_EQ(rec.live(), 0u) << where;
    ASSERT_EQ(rec.blocks.size(), 2 + counts.size()) << where;
    std::int32_t live = p.count();
    for (std::size_t pass = 0; pass < counts.size(); ++pass) {
      ASSERT_EQ(rec.blocks[2 + pass].bytes, 8u * static_cast<std::size_t>(live)) << where << ", pass " << pass;
      live = counts[pass];
    }
    ASSERT_EQ(o.lowerBoundOut, *std::max_element(bounds.begin(), bounds.end())) << where;
    if (counts.size() > 2) ++laterRemoved;
    for (std::size_t pass = 1; pass < bounds.size(); ++pass) {
      if (bounds[pass] > bounds[pass - 1]) ++laterRaised;
      if (bounds[pass] == bounds[pass - 1] && counts[pass] < counts[pass - 1] && !o.rUntouched()) ++laterKeptR;
    }

    const double chordSq = cull::chordSquared(p.recipe.eps);
    const std::vector<double> ux = unitCopies(X), uy = unitCopies(Y);
    std::vector<bool> survives(static_cast<std::size_t>(p.count()));
    for (std::uint64_t id : o.ids) survives[id] = true;
    const std::vector<bool> inQ = problems::inlierMask(p.Q, ux.data(), uy.data(), p.count(), chordSq);
    if (std::count(inQ.begin(), inQ.end(), true) >= o.lowerBoundOut) {
      for (std::size_t k = 0; k < inQ.size(); ++k)
        ASSERT_TRUE(!inQ[k] || survives[k]) << where << ": inlier " << k << " of Q removed";
    }
    if (o.lowerBoundOut > lowerBound) {
      ASSERT_THAT(o.R, problems::IsRotation(1e-12)) << where;
      ASSERT_EQ(problems::countInliers(o.R, ux.data(), uy.data(), p.count(), chordSq), o.lowerBoundOut)
          << where;
    } else {
      ASSERT_TRUE(o.rUntouched()) << where;
    }
  }
  // Later passes must have removed, raised, and removed without raising.
  EXPECT_GT(laterRemoved, 0);
  EXPECT_GT(laterRaised, 0);
  EXPECT_GT(laterKeptR, 0);
}

// ----------------------------------------------------------------- memory ---

// A failure at any scratch request propagates as std::bad_alloc, with every
// block taken so far released.
TEST(DriverMemory, AllocationFailureAtAnyRequestReleasesEverything) {
  const Problem p = problems::makeProblem(problems::Recipe{}, 9);
  ScratchRecorder::reset();
  runDriver(p.X, p.Y, p.recipe.eps, 0, true, ScratchRecorder::allocator());
  const std::size_t requests = ScratchRecorder::instance().requests;
  ASSERT_GE(requests, 4u) << "fixture: expected at least two passes";
  for (std::size_t failAt = 1; failAt <= requests; ++failAt) {
    SCOPED_TRACE("request " + std::to_string(failAt) + " fails");
    ScratchRecorder::reset(failAt);
    EXPECT_THROW(runDriver(p.X, p.Y, p.recipe.eps, 0, true, ScratchRecorder::allocator()),
                 std::bad_alloc);
    EXPECT_EQ(ScratchRecorder::instance().live(), 0u);
    EXPECT_EQ(ScratchRecorder::instance().blocks.size(), failAt - 1);
  }
}

// ---------------------------------------------------------------- monitor ---

struct Polls {
  bool stop = false;
  std::vector<cull::Progress> seen;
  static bool poll(void* context, cull::Progress const& progress) {
    auto& polls = *static_cast<Polls*>(context);
    polls.seen.push_back(progress);
    return polls.stop;
  }
};

// A monitor that never asks to stop changes no bit and hears of the first
// pass before its first candidate; one that asks at once ends the call by
// Cancelled, with every block released and the outputs unwritten.
TEST(DriverMonitor, WatchesWithoutChangingAResultAndStopsWhenAsked) {
  const Problem p = problems::makeProblem(problems::Recipe{}, 9);
  const auto count = static_cast<std::int32_t>(p.X.size() / 3);
  const Outcome plain = runDriver(p.X, p.Y, p.recipe.eps, 0, true);
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stops" : "watches");
    Polls polls;
    polls.stop = stop;
    const cull::Monitor monitor{&Polls::poll, &polls};
    Outcome o;
    o.ids.resize(static_cast<std::size_t>(count));
    for (std::size_t k = 0; k < o.ids.size(); ++k) o.ids[k] = k;
    o.R.fill(kSentinel);
    ScratchRecorder::reset();
    const auto run = [&] {
      o.n = cull::_cull(o.ids.data(), p.X.data(), p.Y.data(), count, p.recipe.eps, 0, true,
                        o.R.data(), o.lowerBoundOut, ScratchRecorder::allocator(), 1, &monitor);
    };
    if (stop) {
      EXPECT_THROW(run(), cull::Cancelled);
      EXPECT_TRUE(o.rUntouched());
      EXPECT_EQ(o.lowerBoundOut, -777);
    } else {
      run();
      o.ids.resize(static_cast<std::size_t>(o.n));
      EXPECT_EQ(o.ids, plain.ids);
      EXPECT_EQ(o.lowerBoundOut, plain.lowerBoundOut);
      for (int e = 0; e < 9; ++e) EXPECT_TRUE(problems::sameBits(o.R[e], plain.R[e]));
    }
    EXPECT_EQ(ScratchRecorder::instance().live(), 0u);
    ASSERT_FALSE(polls.seen.empty());
    const cull::Progress& first = polls.seen.front();
    EXPECT_EQ(first.stage, cull::Progress::Stage::Pruning);
    EXPECT_EQ(first.pass, 1);
    EXPECT_EQ(first.done, 0);
    EXPECT_EQ(first.total, count);
    EXPECT_EQ(first.survivors, count);
  }
}

}  // namespace
