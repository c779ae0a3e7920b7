// Interval sweep (sweepLabels) and the order of interval ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/limitLabel.h"
#include "engine/sortLabels.h"
#include "geometry/angles.h"
#include "problems.h"

namespace {

using cull::LimitLabel;

struct Interval {
  double lower, upper;  // upper < lower: the wrapped arcs [0, upper] and [lower, 2 pi]
};

// The records a pair writes for the interval, as the classification does.
void append(std::vector<LimitLabel>& out, Interval const& iv) {
  if (iv.upper < iv.lower) {
    out.push_back({0.0, 1});
    out.push_back({iv.upper, -1});
    out.push_back({iv.lower, 1});
    out.push_back({cull::kTwoPi, -1});
  } else {
    out.push_back({iv.lower, 1});
    out.push_back({iv.upper, -1});
  }
}

struct Swept {
  std::int32_t ub;
  double theta;
};

Swept sweep(std::vector<LimitLabel> labels, std::int32_t certain) {
  double theta = -1.0;
  const std::int32_t ub =
      cull::sweepLabels(labels.data(), static_cast<std::int32_t>(labels.size()), certain, theta);
  return {ub, theta};
}

TEST(LimitLabelComparator, OrdersByLimitAloneIgnoringTheLabel) {
  const cull::limitLabelComparator less;
  EXPECT_TRUE(less({1.0, -1}, {2.0, 1}));
  EXPECT_FALSE(less({2.0, 1}, {1.0, -1}));
  // Equal limits are equivalent whatever the labels.
  EXPECT_FALSE(less({1.0, 1}, {1.0, -1}));
  EXPECT_FALSE(less({1.0, -1}, {1.0, 1}));
}

// Decision: with no labels every angle counts `certain`, and theta is 0.0,
// whatever the buffer held before.
TEST(Sweep, NoLabelsGivesTheCertainCountAndThetaZero) {
  std::vector<LimitLabel> stale{{1.0, 1}, {3.0, -1}};
  for (const std::int32_t certain : {1, 7}) {
    double theta = 99.0;
    EXPECT_EQ(cull::sweepLabels(stale.data(), 0, certain, theta), certain);
    EXPECT_EQ(theta, 0.0);
    EXPECT_FALSE(std::signbit(theta));
    // The buffer beyond the label count is not touched.
    EXPECT_EQ(stale[0].limit, 1.0);
    EXPECT_EQ(stale[1].limit, 3.0);
  }
}

// Cases with one answer; each runs from several input orders, since the
// sort must bring any order to the same sweep.
TEST(Sweep, UpperBoundAndMidpointOfTheFirstBestStretch) {
  struct Case {
    const char* name;
    std::vector<Interval> intervals;
    std::int32_t certain;
    std::int32_t ub;
    double theta;
  } const cases[] = {
      {"one plain interval", {{0.5, 1.5}}, 1, 2, (0.5 + 1.5) * 0.5},
      {"one plain interval on top of five certain", {{2.25, 4.0}}, 5, 6, (2.25 + 4.0) * 0.5},
      {"one wrapped interval: the arc at 0 is first", {{5.0, 0.4}}, 1, 2, (0.0 + 0.4) * 0.5},
      {"two disjoint: the smaller start", {{3.0, 4.0}, {1.0, 2.0}}, 1, 2, (1.0 + 2.0) * 0.5},
      {"nested", {{1.0, 4.0}, {2.0, 3.0}}, 1, 3, 2.5},
      {"same maximum twice: the smaller angles",
       {{4.0, 5.0}, {4.2, 4.8}, {1.0, 2.0}, {1.5, 2.5}}, 2, 4, (1.5 + 2.0) * 0.5},
      {"wrapped overlapping a plain one beyond pi", {{5.5, 0.3}, {5.0, 6.0}}, 1, 3,
       (5.5 + 6.0) * 0.5},
      {"three-deep stack among others",
       {{0.1, 0.2}, {1.0, 3.0}, {1.2, 2.0}, {1.9, 2.8}, {2.9, 3.5}}, 1, 4, (1.9 + 2.0) * 0.5},
  };
  for (Case const& c : cases) {
    std::vector<LimitLabel> labels;
    for (Interval const& iv : c.intervals) append(labels, iv);
    problems::Rng rng(31);
    for (int order = 0; order < 6; ++order) {
      SCOPED_TRACE(std::string(c.name) + ", input order " + std::to_string(order));
      const Swept got = sweep(labels, c.certain);
      EXPECT_EQ(got.ub, c.ub);
      EXPECT_EQ(got.theta, c.theta);
      // Next run: another order of the same records.
      for (std::size_t k = labels.size(); k > 1; --k)
        std::swap(labels[k - 1], labels[static_cast<std::size_t>(rng.below(static_cast<std::int32_t>(k)))]);
    }
  }
}

// Equal limits may sort either way: two answers are acceptable, each with
// its own theta.
TEST(Sweep, EqualLimitsMayCountAsOverlappingOrNot) {
  struct Case {
    const char* name;
    std::vector<Interval> intervals;
    Swept overlapping, apart;
  } const cases[] = {
      {"one closes where the other opens", {{1.0, 2.0}, {2.0, 3.0}}, {3, 2.0}, {2, 1.5}},
      {"zero-width interval", {{1.0, 1.0}}, {2, 1.0}, {1, 1.0}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LimitLabel> labels;
    for (Interval const& iv : c.intervals) append(labels, iv);
    for (int flip = 0; flip < 2; ++flip) {
      const Swept got = sweep(labels, 1);
      const bool asOverlapping = got.ub == c.overlapping.ub && got.theta == c.overlapping.theta;
      const bool asApart = got.ub == c.apart.ub && got.theta == c.apart.theta;
      EXPECT_TRUE(asOverlapping || asApart) << "ub " << got.ub << ", theta " << got.theta;
      std::reverse(labels.begin(), labels.end());
    }
  }
}

TEST(Sweep, SortsTheLabelsInPlaceAndLeavesTheRestAlone) {
  std::vector<LimitLabel> labels;
  append(labels, {3.0, 4.0});
  append(labels, {5.0, 0.5});
  append(labels, {1.0, 2.0});
  labels.push_back({-7.0, 9});  // beyond the label count
  double theta = 0;
  cull::sweepLabels(labels.data(), static_cast<std::int32_t>(labels.size() - 1), 1, theta);
  for (std::size_t k = 1; k + 1 < labels.size(); ++k)
    EXPECT_LE(labels[k - 1].limit, labels[k].limit) << "record " << k;
  EXPECT_EQ(labels.back().limit, -7.0);
  EXPECT_EQ(labels.back().label, 9);
}

// Against a count of the intervals that cover the middle of every stretch
// between consecutive ends: ub is the largest such count, and theta is the
// midpoint, formed as (l_g + l_(g+1)) * 0.5, of the first stretch that has it.
TEST(SweepProperty, MatchesCoverageCountedStretchByStretch) {
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    problems::Rng rng(seed);
    const std::int32_t n = 1 + rng.below(40);
    const std::int32_t certain = 1 + rng.below(5);
    std::vector<Interval> intervals;
    std::vector<LimitLabel> labels;
    for (std::int32_t k = 0; k < n; ++k) {
      Interval iv;
      if (rng.chance(0.2)) {  // wrapped: arcs [0, b] and [a, 2 pi]
        iv.upper = rng.uniform(0.01, 1.0);
        iv.lower = rng.uniform(5.0, 6.2);
      } else {
        iv.lower = rng.uniform(0.01, 6.0);
        iv.upper = iv.lower + rng.uniform(0.001, 0.25);
      }
      intervals.push_back(iv);
      append(labels, iv);
    }
    std::vector<double> ends;
    for (LimitLabel const& l : labels) ends.push_back(l.limit);
    std::sort(ends.begin(), ends.end());
    std::int32_t best = certain;
    double bestTheta = 0.0;
    for (std::size_t g = 0; g + 1 < ends.size(); ++g) {
      if (!(ends[g] < ends[g + 1])) continue;  // a zero-length stretch has no middle
      const double mid = (ends[g] + ends[g + 1]) * 0.5;
      std::int32_t covered = certain;
      for (Interval const& iv : intervals) {
        const bool in = iv.upper < iv.lower ? (mid <= iv.upper || mid >= iv.lower)
                                            : (mid >= iv.lower && mid <= iv.upper);
        covered += in ? 1 : 0;
      }
      if (covered > best) {
        best = covered;
        bestTheta = mid;
      }
    }
    const Swept got = sweep(labels, certain);
    ASSERT_EQ(got.ub, best) << "seed " << seed;
    ASSERT_TRUE(problems::sameBits(got.theta, bestTheta))
        << "seed " << seed << ": theta " << got.theta << ", expected " << bestTheta;
    ASSERT_GE(got.ub, certain) << "seed " << seed;
    ASSERT_LE(got.ub, certain + n) << "seed " << seed;
  }
}

}  // namespace

namespace {

struct Agreement {
  int swept = 0, refused = 0, setAside = 0;
};

// Runs bucketSweep on `labels` shuffled, given as they are and with the
// wrapped ends set aside, and asserts sweepLabels' ub and theta, bit for bit,
// on a copy; a refusal only where equal limits differ in label or a limit's
// sign bit is set (or `mustAnswer` is false), and the input never written.
void expectSweepLabels(std::vector<LimitLabel> const& labels, std::int32_t certain,
                       problems::Rng& rng, std::string const& where, Agreement& tally,
                       bool mustAnswer = false) {
  std::vector<LimitLabel> sorted = labels;
  double expectedTheta = 0.0;
  const std::int32_t expected =
      cull::sweepLabels(sorted.data(), static_cast<std::int32_t>(sorted.size()), certain, expectedTheta);
  bool differ = false;
  for (std::size_t l = 0; l < sorted.size(); ++l)
    differ |= std::signbit(sorted[l].limit) ||
              (l > 0 && sorted[l - 1].limit == sorted[l].limit && sorted[l - 1].label != sorted[l].label);
  std::vector<LimitLabel> shuffled = labels;
  for (std::size_t k = shuffled.size(); k > 1; --k)
    std::swap(shuffled[k - 1], shuffled[static_cast<std::size_t>(rng.below(static_cast<std::int32_t>(k)))]);
  for (bool aside : {false, true}) {
    std::vector<LimitLabel> rest;
    std::int32_t opening = 0, closing = 0;
    for (LimitLabel const& r : shuffled) {
      if (aside && r.limit == 0.0 && !std::signbit(r.limit) && r.label == 1) {
        ++opening;
      } else if (aside && r.limit == cull::kTwoPi && r.label == -1) {
        ++closing;
      } else {
        rest.push_back(r);
      }
    }
    const std::vector<LimitLabel> input = rest;
    std::vector<LimitLabel> scratch(rest.size() + 1);
    std::int32_t ub = -7;
    double theta = -7.0;
    const bool done = cull::bucketSweep(rest.data(), static_cast<std::int32_t>(rest.size()), opening,
                                        closing, certain, scratch.data(), ub, theta);
    const std::string at = where + (aside ? ", ends set aside" : "");
    for (std::size_t l = 0; l < rest.size(); ++l)
      ASSERT_TRUE(problems::sameBits(rest[l].limit, input[l].limit) && rest[l].label == input[l].label)
          << at << ": the input was written";
    if (!done) {
      ASSERT_TRUE(differ && !mustAnswer) << at << ": refused without a reason";
      ASSERT_EQ(ub, -7) << at;
      ++tally.refused;
      continue;
    }
    ASSERT_EQ(ub, expected) << at;
    ASSERT_TRUE(problems::sameBits(theta, expectedTheta)) << at << ": " << theta << " vs " << expectedTheta;
    ++tally.swept;
    tally.setAside += aside && opening + closing > 0;
  }
}

// bucketSweep gives sweepLabels' ub and theta, bit for bit, on the intervals
// of a candidate (plain and wrapped, their wrapped ends at 0 and 2pi given
// as such or set aside), in any order, and may refuse only where equal
// limits differ in label or a zero in sign. Few distinct limits make long
// runs of equal ones, crowded limits fill single buckets, spread ones reach
// every magnitude in [0, 2pi].
TEST(BucketSweep, IsSweepLabelsWhereverEqualLimitsAreEqualRecords) {
  problems::Rng rng(5150);
  Agreement tally;
  enum Kind { kFew, kSpread, kCrowded, kKinds };
  for (std::int32_t intervals : {0, 1, 2, 3, 17, 256, 2000, 20000}) {
    for (int kind = 0; kind < kKinds; ++kind) {
      for (int trial = 0; trial < 6; ++trial) {
        auto angle = [&]() {
          switch (kind) {
            case kFew: return cull::kTwoPi * rng.below(7) / 7.0;
            case kCrowded: return 2.0 + rng.uniform(0.0, 1e-9);
            default: return std::ldexp(rng.uniform(0.0, cull::kTwoPi), -rng.below(30));
          }
        };
        std::vector<LimitLabel> labels;
        for (std::int32_t k = 0; k < intervals; ++k) {
          double lower = angle(), upper = angle();
          if (rng.chance(0.7) && lower > upper) std::swap(lower, upper);  // else wrapped
          if (lower == upper) upper = std::nextafter(upper, 7.0);
          append(labels, {lower, upper});
        }
        if (trial == 5 && !labels.empty()) labels[0].limit = -0.0;  // a zero's sign
        const std::int32_t certain = rng.below(5);
        expectSweepLabels(labels, certain, rng,
                          "intervals " + std::to_string(intervals) + ", kind " + std::to_string(kind) +
                              ", trial " + std::to_string(trial),
                          tally);
      }
    }
  }
  EXPECT_GT(tally.swept, 150);
  EXPECT_GT(tally.refused, 20);
  EXPECT_GT(tally.setAside, 30);
}

// The shapes a candidate's ends take about the maximum: many intervals
// through one angle (an inlier), that angle in the first or the last bucket
// (wrapped intervals), equal maxima far apart (the first wins), copies of
// intervals at the peak (equal records), few intervals (each bucket one
// record, so the peak ends its bucket), and wrapped intervals alone (the
// maximum at the ends at 0). Beside them a few intervals elsewhere, some of
// which touch (equal limits that differ, where no maximum can be): those
// are answered all the same.
TEST(BucketSweep, IsSweepLabelsWhereTheMaximumStands) {
  problems::Rng rng(8128);
  Agreement tally;
  enum Shape { kOneAngle, kFirstBucket, kLastBucket, kEqualMaxima, kCopies, kAtZero, kShapes };
  for (int shape = 0; shape < kShapes; ++shape) {
    for (std::int32_t through : {1, 3, 40, 3000}) {
      for (int trial = 0; trial < 8; ++trial) {
        const double width = std::ldexp(1.0, -rng.below(12));
        std::vector<double> centres;
        switch (shape) {
          case kFirstBucket: centres.push_back(std::ldexp(1.0, -20 - rng.below(20))); break;
          case kLastBucket: centres.push_back(cull::kTwoPi - std::ldexp(1.0, -20 - rng.below(20))); break;
          case kAtZero: centres.push_back(0.0); break;
          case kEqualMaxima: centres.insert(centres.end(), {0.5, 2.5, 4.5}); break;
          default: centres.push_back(rng.uniform(0.0, cull::kTwoPi));
        }
        std::vector<LimitLabel> labels;
        for (double centre : centres) {
          for (std::int32_t k = 0; k < through; ++k) {
            // Through the centre, wrapped where it passes 0 or 2pi. At 0
            // every interval is wrapped, so the run peaks at the ends there.
            double lower = centre - rng.uniform(0.0, width) * (shape == kAtZero ? 1.0 : rng.uniform());
            double upper = centre + rng.uniform(0.0, width);
            if (shape == kAtZero && lower == 0.0) lower = -width;
            if (lower < 0.0) lower += cull::kTwoPi;
            if (upper > cull::kTwoPi) upper -= cull::kTwoPi;
            if (lower == upper) upper = std::nextafter(upper, 7.0);
            append(labels, {lower, upper});
            if (shape == kCopies && rng.chance(0.5)) append(labels, {lower, upper});
          }
        }
        // Elsewhere: a few lone intervals, and two that touch at one limit.
        const double away = centres.back() + 3.14;
        const double touch = std::clamp(away < cull::kTwoPi ? away : away - cull::kTwoPi, 0.5, 5.5);
        const bool touching = through >= 40 && shape != kEqualMaxima;
        if (touching) {
          append(labels, {touch - 0.01, touch});
          append(labels, {touch, touch + 0.01});
        }
        for (int k = 0; k < 3; ++k) {
          const double lower = rng.uniform(0.0, 6.0);
          append(labels, {lower, lower + rng.uniform(1e-6, 0.2)});
        }
        const std::int32_t certain = rng.below(3);
        expectSweepLabels(labels, certain, rng,
                          "shape " + std::to_string(shape) + ", through " + std::to_string(through) +
                              ", trial " + std::to_string(trial),
                          tally, touching);
      }
    }
  }
  EXPECT_GT(tally.swept, 300);
  EXPECT_GT(tally.setAside, 60);
}

}  // namespace
