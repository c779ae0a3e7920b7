#include "engine/cull.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "engine/classify.h"
#include "engine/limitLabel.h"
#include "engine/monitor.h"
#include "engine/pass.h"
#include "engine/rotationCheck.h"
#include "engine/sortLabels.h"
#include "engine/workers.h"

namespace cull {

namespace {

// Moves the correspondence at `from` into `to`; `from` keeps its stale copy.
void moveEntry(std::uint64_t* ids, double* X, double* Y, std::vector<bool>& pending,
               std::int32_t from, std::int32_t to) {
  const std::ptrdiff_t src = 3 * static_cast<std::ptrdiff_t>(from);
  const std::ptrdiff_t dst = 3 * static_cast<std::ptrdiff_t>(to);
  for (int c = 0; c < 3; ++c) {
    X[dst + c] = X[src + c];
    Y[dst + c] = Y[src + c];
  }
  ids[to] = ids[from];
  pending[static_cast<std::size_t>(to)] = pending[static_cast<std::size_t>(from)];
}

// First pending position in [from, live), or live when there is none.
std::int32_t nextPending(std::vector<bool> const& pending, std::int32_t from, std::int32_t live) {
  std::int32_t i = from;
  while (i < live && !pending[static_cast<std::size_t>(i)]) ++i;
  return i;
}

}  // namespace

std::int32_t cull(std::uint64_t* ids, double* X, double* Y, std::int32_t count, double eps,
                  std::int32_t lowerBound, double* R, std::int32_t& lowerBoundOut,
                  ScratchAllocator const& scratch, Workers* workers, Watch* watch) {
  // Sized once for the worst case, in 64 bits: a pair writes at most four
  // interval ends and the live count only falls.
  const std::size_t slots = count > 0 ? static_cast<std::size_t>(count) : 0;
  std::unique_ptr<LimitLabel[]> labels(new LimitLabel[4 * slots]);
  std::vector<bool> pending(slots, true);
  ScratchArray<double> dist = takeScratch<double>(scratch, slots);
  // What each share of positions counted, when threads share the work.
  std::unique_ptr<ShareCounts[]> shareCounts;
  if (workers != nullptr && workers->size() > 1) {
    shareCounts.reset(new ShareCounts[static_cast<std::size_t>(workers->mostShares(count > 0 ? count : 0))]);
  }

  Pass pass;
  pass.X = X;
  pass.Y = Y;
  pass.count = count > 0 ? count : 0;
  pass.angles = passAngles(eps);
  pass.chordSq = chordSquared(eps);
  pass.lowerBound = lowerBound;
  pass.labels = labels.get();
  pass.dist = dist.get();
  pass.workers = workers;
  pass.shareCounts = shareCounts.get();

  const bool watched = watch != nullptr && watch->active();
  if (watched) {
    watch->progress.stage = Progress::Stage::Pruning;
    watch->progress.done = 0;
    watch->progress.total = pass.count;
  }
  Candidate candidate;
  for (candidate.i = nextPending(pending, 0, pass.count); candidate.i < pass.count;) {
    const std::int32_t i = candidate.i;
    if (watched) {
      watch->progress.survivors = pass.count;
      watch->progress.best = pass.lowerBound;
      watch->tick();
      ++watch->progress.done;
    }
    classifyPairs(pass, candidate);
    bool remove = std::int64_t{candidate.certain} + candidate.intervals < pass.lowerBound;
    if (!remove) {
      double theta;
      const std::int32_t ub = sweepCandidate(pass, candidate, theta);
      checkCandidateRotation(pass, candidate, theta, pending, R);
      remove = ub < pass.lowerBound;
    }
    if (!remove) {
      candidate.i = nextPending(pending, i + 1, pass.count);
      continue;
    }
    // Remove i by moving the last live entry into its place; that entry is
    // considered next, at i.
    const std::int32_t last = pass.count - 1;
    pass.count = last;
    if (i == last) break;
    moveEntry(ids, X, Y, pending, last, i);
    candidate.i = nextPending(pending, i, pass.count);
  }

  // The working blocks go back as soon as the pass is over.
  labels.reset();
  shareCounts.reset();
  dist.reset();
  lowerBoundOut = pass.lowerBound;
  return pass.count;
}

}  // namespace cull
