// The first decision made for several candidates at once (engine/count.h):
// a count that reaches the bound is the written classification's, one that
// does not is an upper bound of it that falls short too, alone and on any
// number of threads; and the pass removes exactly the candidates that a
// count of the written classification at their turn removes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/classify.h"
#include "engine/count.h"
#include "engine/cull.h"
#include "engine/limitLabel.h"
#include "engine/rotationCheck.h"
#include "engine/workers.h"
#include "problems.h"

namespace {

// certain + intervals of the written classification of candidate i.
std::int32_t writtenCount(problems::Problem const& p, std::int32_t i) {
  // Rx and Ry depend on candidate i alone, so they are built once and serve every k.
  double Rx[9], Ry[9];
  cull::alignToPole(p.X.data() + 3 * i, Rx);
  cull::alignToPole(p.Y.data() + 3 * i, Ry);
  const cull::PassAngles a = cull::passAngles(p.recipe.eps);
  // Starts at 1 because the candidate counts itself and the loop skips k == i. The result
  // therefore lies between 1 and p.count(), which the choice of bounds in the first test relies
  // on.
  std::int32_t count = 1;
  for (std::int32_t k = 0; k < p.count(); ++k)
    if (k != i && cull::countsPair(Rx, Ry, p.X.data() + 3 * k, p.Y.data() + 3 * k, a)) ++count;
  return count;
}

// One way to divide the counting, passed to cull::Workers. The expected counts do not depend on
// it, so every split is checked against the same truth.
struct Split {
  std::int32_t threads;
  std::int32_t share;
};
const Split kSplits[] = {{1, 256}, {2, 1}, {3, 5}, {4, 16}, {8, 3}, {8, 64}};

TEST(CountCandidates, ReachTheBoundExactlyWhereTheWrittenCountDoes) {
  problems::Rng recipes(8118);
  int reached = 0, shortOf = 0;
  for (int trial = 0; trial < 30; ++trial) {
    const std::uint64_t seed = 21000 + static_cast<std::uint64_t>(trial);
    problems::Recipe recipe = problems::randomRecipe(recipes, 1, 500);
    // The recipe is drawn before eps is overridden, so the override does not disturb the sequence
    // of later recipes. Trials 0 and 6 get 1e-7, trials 3 and 9 get 0.45.
    if (trial % 3 == 0) recipe.eps = trial % 2 == 0 ? 1e-7 : 0.45;  // the floor; no band test
    const problems::Problem p = problems::makeProblem(recipe, seed);
    const std::vector<double> PX = problems::planes(p.X), PY = problems::planes(p.Y);
    problems::Rng rng(seed);
    cull::CountBatch batch;
    batch.size = std::min(cull::kBatch, 1 + rng.below(cull::kBatch));
    std::vector<std::int32_t> truth;
    // Positions are drawn independently, so a batch can hold the same candidate twice and in any
    // order. The written count needs neither bound nor split, so it is computed once here and
    // reused below.
    for (std::int32_t c = 0; c < batch.size; ++c) {
      batch.position[c] = rng.below(p.count());
      truth.push_back(writtenCount(p, batch.position[c]));
    }
    const std::int32_t some = truth[static_cast<std::size_t>(rng.below(batch.size))];
    // Since a count lies in 1..p.count(), -5 is reached by every candidate and p.count() + 2 by
    // none. The three middle values put the bound one below, exactly at and one above the count of
    // a candidate in the batch, where an off-by-one would show.
    for (std::int32_t lowerBound : {-5, some - 1, some, some + 1, p.count() + 2}) {
      for (Split const& split : kSplits) {
        for (bool cosineFirst : {false, true}) {
          cull::Workers workers(split.threads, split.share);
          cull::Pass pass = cull::makePass(PX.data(), PY.data(), p.count(), recipe.eps, lowerBound,
                                           nullptr, nullptr);
          // One slot for each share the workers may make of p.count() points. The pass holds only
          // a raw pointer to them, so slots and workers must outlive the countCandidates call.
          std::vector<cull::RangeCounts> slots(
              static_cast<std::size_t>(workers.mostShares(p.count())));
          pass.workers = &workers;
          pass.batchCounts = slots.data();
          batch.cosineFirst = cosineFirst;
          cull::countCandidates(pass, batch);
          for (std::int32_t c = 0; c < batch.size; ++c) {
            const std::int32_t want = truth[static_cast<std::size_t>(c)];
            const std::string where = p.describe() + ", candidate " +
                                      std::to_string(batch.position[c]) + ", lowerBound " +
                                      std::to_string(lowerBound) + ", threads " +
                                      std::to_string(split.threads) + ", share " +
                                      std::to_string(split.share) +
                                      (cosineFirst ? ", cosine first" : "");
            // Both counts must fall on the same side of the bound. With the check below, a written
            // count of 40 under a bound of 50 allows 40 to 49: 39 would not be an upper bound, and
            // 50 would wrongly reach.
            ASSERT_EQ(batch.count[c] >= lowerBound, want >= lowerBound) << where;
            if (want >= lowerBound) {
              ASSERT_EQ(batch.count[c], want) << where;
              ++reached;
            } else {
              ASSERT_GE(batch.count[c], want) << where;
              ++shortOf;
            }
          }
        }
      }
    }
  }
  // Guards against a vacuous run: both the exact branch and the upper bound branch must have been
  // taken often.
  EXPECT_GT(reached, 500);
  EXPECT_GT(shortOf, 500);
}

// A candidate whose count reaches the bound is classified, and the
// classification counts the same.
TEST(CountCandidates, AgreeWithTheClassification) {
  problems::Rng recipes(9229);
  int compared = 0;
  for (int trial = 0; trial < 30; ++trial) {
    const problems::Problem p = problems::makeProblem(problems::randomRecipe(recipes, 1, 400),
                                                      22000 + static_cast<std::uint64_t>(trial));
    std::vector<cull::LimitLabel> labels(4 * static_cast<std::size_t>(p.count()));
    const std::vector<double> PX = problems::planes(p.X), PY = problems::planes(p.Y);
    // With the smallest possible bound every count reaches it, so countCandidates has to return
    // exact values that can be compared with the classification.
    const cull::Pass pass = cull::makePass(PX.data(), PY.data(), p.count(), p.recipe.eps,
                                           std::numeric_limits<std::int32_t>::min(), labels.data(),
                                           nullptr);
    cull::CountBatch batch;
    batch.size = 0;
    // Spreads at most eight candidates over the problem: 400 points give a step of 51 and
    // positions 0, 51, ..., 357, while fewer than 8 points give a step of 1 and take each one.
    for (std::int32_t i = 0; i < p.count() && batch.size < cull::kBatch; i += 1 + p.count() / 8)
      batch.position[batch.size++] = i;
    batch.cosineFirst = trial % 2 == 0;
    cull::countCandidates(pass, batch);
    for (std::int32_t c = 0; c < batch.size; ++c) {
      cull::Candidate candidate;
      candidate.i = batch.position[c];
      cull::classifyPairs(pass, candidate);
      ASSERT_EQ(candidate.certain + candidate.intervals, batch.count[c])
          << p.describe() << ", candidate " << candidate.i;
      ++compared;
    }
  }
  EXPECT_GT(compared, 150);
}

// A pass made with counts ahead of their turn (batched, predicted and kept
// while positions move) removes what the written first decision at each
// candidate's turn removes: the pass replayed one candidate at a time from
// the written count gives the same survivors, bound and rotation.
TEST(CountCandidates, APassRemovesWhatTheWrittenCountRemoves) {
  problems::Rng recipes(1331);
  for (int trial = 0; trial < 25; ++trial) {
    const std::uint64_t seed = 23000 + static_cast<std::uint64_t>(trial);
    problems::Recipe recipe = problems::randomRecipe(recipes, 50, 700);
    recipe.inlierFraction = recipe.inlierFraction / 4;  // many removals, long chains
    const problems::Problem p = problems::makeProblem(recipe, seed);
    const std::int32_t start = trial % 2 == 0 ? 0 : p.count() / 20;

    // cull gets writable arrays and leaves the survivors' ids at the front, so it works on copies
    // and p stays intact for the replay.
    std::vector<double> X = p.X, Y = p.Y;
    std::vector<std::uint64_t> ids = p.ids();
    problems::Mat3 R{};
    std::int32_t bound = 0;
    const std::int32_t n =
        cull::cull(ids.data(), X.data(), Y.data(), p.count(), recipe.eps, start, R.data(), bound);

    // The replay: the written count decides first, then the stages.
    std::vector<double> rx = problems::planes(p.X), ry = problems::planes(p.Y);
    // The planes stay p.count() apart while pass.count shrinks. With a stride of 100, coordinate 2
    // of point 7 is at 207 even after removals.
    const auto stride = static_cast<std::size_t>(p.count());
    std::vector<std::uint64_t> rids = p.ids();
    std::vector<cull::LimitLabel> labels(4 * static_cast<std::size_t>(p.count()));
    std::vector<double> dist(static_cast<std::size_t>(p.count()));
    std::vector<bool> pending(static_cast<std::size_t>(p.count()), true);
    problems::Mat3 rR{};
    cull::Pass pass = cull::makePass(rx.data(), ry.data(), p.count(), recipe.eps, start,
                                     labels.data(), dist.data());
    // First position at or after from that is still pending, or pass.count if there is none. It
    // reads pass.count by reference, so removed slots at the end are never visited.
    auto next = [&](std::int32_t from) {
      while (from < pass.count && !pending[static_cast<std::size_t>(from)]) ++from;
      return from;
    };
    cull::Candidate c;
    // There is no increment because each path through the body sets c.i itself: past a kept
    // candidate, or back to the same slot after a removal.
    for (c.i = next(0); c.i < pass.count;) {
      const std::int32_t i = c.i;
      // Gathers the points still in the pass from the planes into the x, y, z triples writtenCount
      // reads. The count is cut as well, so removed points no longer support candidate i.
      problems::Problem live = p;
      live.recipe.count = pass.count;
      live.X.resize(3 * static_cast<std::size_t>(pass.count));
      live.Y.resize(live.X.size());
      for (std::size_t k = 0; k < static_cast<std::size_t>(pass.count); ++k)
        for (std::size_t e = 0; e < 3; ++e) {
          live.X[3 * k + e] = rx[e * stride + k];
          live.Y[3 * k + e] = ry[e * stride + k];
        }
      bool remove = writtenCount(live, i) < pass.lowerBound;
      if (!remove) {
        // The order matters: classifyPairs fills the labels and the counts that sweepLabels reads,
        // and the sweep sets the theta that the rotation check takes. The bound is compared last,
        // so a change made to it by the check already applies to this candidate.
        cull::classifyPairs(pass, c);
        double theta = 0;
        const std::int32_t ub = cull::sweepLabels(labels.data(), c.labelCount, c.certain, theta);
        cull::checkCandidateRotation(pass, c, theta, pending, rR.data());
        remove = ub < pass.lowerBound;
      }
      if (!remove) {
        c.i = next(i + 1);
        continue;
      }
      // Removal moves the last point into the hole. With 10 points, removing 3 moves point 9 there
      // and leaves 9 points. If the removed point is itself the last, nothing has to move and no
      // candidate follows.
      const std::int32_t last = --pass.count;
      if (i == last) break;
      for (std::size_t e = 0; e < 3; ++e) {
        rx[e * stride + static_cast<std::size_t>(i)] = rx[e * stride + static_cast<std::size_t>(last)];
        ry[e * stride + static_cast<std::size_t>(i)] = ry[e * stride + static_cast<std::size_t>(last)];
      }
      rids[static_cast<std::size_t>(i)] = rids[static_cast<std::size_t>(last)];
      // The flag travels with its point; otherwise the moved point would take over the removed
      // one's state and could be skipped or tried twice.
      pending[static_cast<std::size_t>(i)] = pending[static_cast<std::size_t>(last)];
      // Resumes at i, not i + 1, because the slot now holds a different point that may still await
      // its turn.
      c.i = next(i);
    }
    const std::string where = p.describe() + ", lowerBound " + std::to_string(start);
    ASSERT_EQ(n, pass.count) << where;
    ASSERT_EQ(bound, pass.lowerBound) << where;
    // Compares order as well as membership, so cull must also fill its holes in the same sequence
    // as the replay.
    ASSERT_EQ(std::vector<std::uint64_t>(ids.begin(), ids.begin() + n),
              std::vector<std::uint64_t>(rids.begin(), rids.begin() + n))
        << where;
    for (int e = 0; e < 9; ++e) ASSERT_TRUE(problems::sameBits(R[e], rR[e])) << where;
  }
}

}  // namespace
