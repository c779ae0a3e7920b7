#include "engine/rotationCheck.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstddef>
#include <limits>

#include "engine/lanes.h"
#include "engine/workers.h"

namespace cull {

namespace {

// Inliers of Rc among positions begin .. end-1, a tile at a time in the
// lanes, their distances into pass.dist or, where keep is false, nowhere.
// Stops before a tile once `before` more, everything counted here and every
// position from the tile on could not exceed the bound.
std::int32_t countCandidateInliers(Pass const& pass, double const* Rc, std::int32_t begin,
                                   std::int32_t end, std::int64_t before, bool keep = true) {
  std::int32_t m = 0;
  Tile tile;
  double dropped[kTile];
  for (std::int32_t block = begin; block < end; block += kTile) {
    if (!(before + m + (pass.count - block) > pass.lowerBound)) break;
    const std::int32_t size = end - block > kTile ? kTile : end - block;
    loadTile(pass.X, pass.Y, pass.stride, block, size, tile);
    m += checkTile(tile, Rc, pass.chordSq, keep ? pass.dist + block : dropped);
  }
  return m;
}

// A check is cheaper per position than a classification: a thread takes
// this many classification shares at a time.
constexpr std::int32_t kSharesPerCheck = 4;
// A stop test that never fires (it stops when before + m + rest does not
// exceed the bound).
constexpr std::int64_t kNoStop = std::numeric_limits<std::int32_t>::max() * std::int64_t{4};

struct CheckJob {
  Pass const* pass;
  double const* Rc;
  std::int32_t share;
  std::int32_t shares;
  std::atomic<std::int32_t> next{0};
  std::atomic<std::int64_t> outliers{0};
};

void checkShares(void* context, std::int32_t) {
  auto& job = *static_cast<CheckJob*>(context);
  Pass const& pass = *job.pass;
  for (;;) {
    const std::int32_t s = job.next.fetch_add(1, std::memory_order_relaxed);
    if (s >= job.shares) return;
    // Every position not known to be an outlier could still be an inlier.
    if (!(pass.count - job.outliers.load(std::memory_order_relaxed) > pass.lowerBound)) {
      pass.shareCounts[s].certain = 0;
      return;
    }
    const std::int32_t begin = s * job.share;
    const std::int32_t end = pass.count - begin > job.share ? begin + job.share : pass.count;
    const std::int32_t m = countCandidateInliers(pass, job.Rc, begin, end, kNoStop);
    pass.shareCounts[s].certain = m;
    job.outliers.fetch_add((end - begin) - m, std::memory_order_relaxed);
  }
}

}  // namespace

void candidateRotation(Candidate const& candidate, double theta, double* Rc) {
  const double cosTheta = std::cos(theta);
  const double sinTheta = std::sin(theta);
  double const* Rx = candidate.Rx;
  double const* Ry = candidate.Ry;
  for (int j = 0; j < 3; ++j) {
    const double m0 = cosTheta * Rx[j] - sinTheta * Rx[3 + j];
    const double m1 = sinTheta * Rx[j] + cosTheta * Rx[3 + j];
    const double m2 = Rx[6 + j];
    for (int r = 0; r < 3; ++r) Rc[r + 3 * j] = (Ry[r] * m0 + Ry[3 + r] * m1) + Ry[6 + r] * m2;
  }
}

std::int32_t countCandidateRotation(Pass const& pass, Candidate const& candidate, double theta) {
  double Rc[9];
  candidateRotation(candidate, theta, Rc);
  return countCandidateInliers(pass, Rc, 0, pass.count, 0, false);
}

std::int32_t checkCandidateRotation(Pass& pass, Candidate const& candidate, double theta,
                                    std::vector<bool>& pending, double* R) {
  // The rotation that R would receive, counted by the test a caller counts
  // with, so that a raised bound is exactly the count of the R returned.
  double Rc[9];
  candidateRotation(candidate, theta, Rc);
  const std::int32_t threads = pass.workers != nullptr ? pass.workers->size() : 1;
  const std::int32_t share =
      pass.workers != nullptr ? pass.workers->shareFor(pass.count) * kSharesPerCheck : pass.count;
  const std::int32_t shares = pass.count / share + (pass.count % share != 0 ? 1 : 0);
  std::int32_t m = 0;
  if (threads <= 1 || shares <= 1) {
    m = countCandidateInliers(pass, Rc, 0, pass.count, 0);
  } else {
    // Threads give up together, when even every position not known to be an
    // outlier could not lift the count above the bound; then the sum of the
    // shares done, at most the whole count, does not beat it either. A sum
    // that beats the bound is therefore the whole count, with every distance
    // fresh, as with one thread (which then never stopped either).
    CheckJob job;
    job.pass = &pass;
    job.Rc = Rc;
    job.share = share;
    job.shares = shares;
    pass.workers->run(checkShares, &job, std::min(threads, shares));
    const std::int32_t done = std::min(job.next.load(std::memory_order_relaxed), shares);
    for (std::int32_t s = 0; s < done; ++s) m += pass.shareCounts[s].certain;
  }

  if (m > pass.lowerBound) {
    for (std::int32_t k = candidate.i + 1; k < pass.count; ++k)
      pending[static_cast<std::size_t>(k)] = pass.dist[k] > pass.chordSq;
    std::copy(Rc, Rc + 9, R);
    pass.lowerBound = m;
  }
  return m;
}

}  // namespace cull
