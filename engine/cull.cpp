#include "engine/cull.h"

#include "engine/inlierTest.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/classify.h"
#include "engine/count.h"
#include "engine/limitLabel.h"
#include "engine/monitor.h"
#include "engine/pass.h"
#include "engine/rotationCheck.h"
#include "engine/sortLabels.h"
#include "engine/sweepAhead.h"
#include "engine/workers.h"

namespace cull {

namespace {

// A position's count made ahead of its turn (engine/count.h), or kUnknown.
// The counts follow the moves of the pass with their correspondences.
constexpr std::int32_t kUnknown = -1;

// With threads, the blocks of interval ends of candidates swept side by
// side (engine/sweepAhead.h) take at most this many bytes in all.
constexpr std::size_t kAheadBytes = std::size_t{4} << 20;

// How many candidates are swept side by side at most: one a thread, each
// with 4 * slots interval ends, the first in the pass's own block.
std::int32_t mostAhead(Workers const* workers, std::size_t slots) {
  if (workers == nullptr || workers->size() <= 1 || slots == 0) return 1;
  const std::size_t blocks = kAheadBytes / (4 * slots * sizeof(LimitLabel));
  return static_cast<std::int32_t>(
      std::min<std::size_t>({blocks + 1, static_cast<std::size_t>(workers->size()),
                             static_cast<std::size_t>(kBatch)}));
}

// Moves the correspondence at `from` into `to`; `from` keeps its stale copy.
// X and Y are planes of the given stride.
void moveEntry(std::uint64_t* ids, double* X, double* Y, std::ptrdiff_t stride,
               std::vector<bool>& pending, std::int32_t* known, std::int32_t from,
               std::int32_t to) {
  for (std::ptrdiff_t c = 0; c < 3; ++c) {
    X[c * stride + to] = X[c * stride + from];
    Y[c * stride + to] = Y[c * stride + from];
  }
  ids[to] = ids[from];
  pending[static_cast<std::size_t>(to)] = pending[static_cast<std::size_t>(from)];
  known[to] = known[from];
}

// The pass reads the directions as planes, which its lanes load as they
// lie: V's count triples become three planes of stride count, and back, by
// way of `room` (24 bytes a position, the label block before and after its
// use, handled as bytes).
void toPlanes(double* V, std::int32_t count, unsigned char* room) {
  const std::size_t n = static_cast<std::size_t>(count);
  if (n == 0) return;
  std::memcpy(room, V, 3 * n * sizeof(double));
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t c = 0; c < 3; ++c)
      std::memcpy(&V[c * n + k], room + (3 * k + c) * sizeof(double), sizeof(double));
}

void toTriples(double* V, std::int32_t stride, std::int32_t count, unsigned char* room) {
  const std::size_t n = static_cast<std::size_t>(count);
  if (n == 0) return;
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t c = 0; c < 3; ++c)
      std::memcpy(room + (3 * k + c) * sizeof(double), &V[c * static_cast<std::size_t>(stride) + k],
                  sizeof(double));
  std::memcpy(V, room, 3 * n * sizeof(double));
}

// Lays the caller's triples out as planes for the pass, and its survivors
// back as triples once it ends or is cancelled.
class Planes {
 public:
  Planes(double* X, double* Y, std::int32_t count, unsigned char* room)
      : X_(X), Y_(Y), stride_(count), room_(room) {
    toPlanes(X_, count, room_);
    toPlanes(Y_, count, room_);
  }
  ~Planes() { restore(); }
  Planes(Planes const&) = delete;
  Planes& operator=(Planes const&) = delete;
  void follow(std::int32_t const* live) { live_ = live; }
  void restore() {
    if (room_ == nullptr) return;
    const std::int32_t n = live_ != nullptr ? *live_ : stride_;
    toTriples(X_, stride_, n, room_);
    toTriples(Y_, stride_, n, room_);
    room_ = nullptr;
  }

 private:
  double* X_;
  double* Y_;
  std::int32_t stride_;
  unsigned char* room_;
  std::int32_t const* live_ = nullptr;
};

// First pending position in [from, live), or live when there is none.
std::int32_t nextPending(std::vector<bool> const& pending, std::int32_t from, std::int32_t live) {
  std::int32_t i = from;
  while (i < live && !pending[static_cast<std::size_t>(i)]) ++i;
  return i;
}

// Candidate i and the likely candidates after it whose counts are not known
// yet. After a candidate that stayed, the next ones likely stay too (a
// repeated pass that removes little): the pending positions after i, in
// order. Otherwise the next pending position, which follows i when i
// stays, and the ones that follow if each is removed in turn (the last live
// entry moves into the removed one's place and is tried next when it is
// pending; otherwise the scan goes on past that place), once the bound is
// high the usual course. The chain is followed for a few batches' worth of
// turns. Only which counts are made ahead depends on this, never a result.
void predictBatch(std::vector<bool> const& pending, std::int32_t const* known, std::int32_t i,
                  std::int32_t live, bool afterStay, CountBatch& batch) {
  auto unknown = [&](std::int32_t position) {
    if (known[position] != kUnknown) return false;
    for (std::int32_t c = 0; c < batch.size; ++c)
      if (batch.position[c] == position) return false;
    return true;
  };
  batch.size = 0;
  batch.position[batch.size++] = i;
  if (afterStay) {
    for (std::int32_t at = nextPending(pending, i + 1, live); at < live && batch.size < kBatch;
         at = nextPending(pending, at + 1, live))
      if (unknown(at)) batch.position[batch.size++] = at;
    return;
  }
  const std::int32_t stays = nextPending(pending, i + 1, live);
  if (stays < live && unknown(stays)) batch.position[batch.size++] = stays;
  std::int32_t at = i;
  for (std::int32_t turns = 0; turns < 4 * kBatch && batch.size < kBatch; ++turns) {
    --live;
    if (at >= live) return;
    std::int32_t next = live;  // moves into `at`
    if (!pending[static_cast<std::size_t>(next)]) {
      at = nextPending(pending, at + 1, live);
      if (at >= live) return;
      next = at;
    }
    if (unknown(next)) batch.position[batch.size++] = next;
  }
}

}  // namespace

Pass makePass(double const* X, double const* Y, std::int32_t count, double eps,
              std::int32_t lowerBound, LimitLabel* labels, double* dist) {
  Pass pass;
  pass.X = X;
  pass.Y = Y;
  pass.count = count > 0 ? count : 0;
  pass.stride = pass.count;
  pass.angles = passAngles(eps);
  pass.chordSq = chordSquared(eps);
  pass.lowerBound = lowerBound;
  pass.labels = labels;
  pass.dist = dist;
  pass.workers = nullptr;
  pass.shareCounts = nullptr;
  pass.batchCounts = nullptr;
  // Removals only move columns, so what holds for them at the start holds
  // through the pass.
  pass.unitColumns = unitColumns(X, Y, pass.count);
  return pass;
}

std::int32_t cull(std::uint64_t* ids, double* X, double* Y, std::int32_t count, double eps,
                  std::int32_t lowerBound, double* R, std::int32_t& lowerBoundOut,
                  ScratchAllocator const& scratch, Workers* workers, Watch* watch) {
  // Sized once for the worst case, in 64 bits: a pair writes at most four
  // interval ends and the live count only falls.
  const std::size_t slots = count > 0 ? static_cast<std::size_t>(count) : 0;
  std::unique_ptr<LimitLabel[]> labels(new LimitLabel[4 * slots]);
  std::vector<bool> pending(slots, true);
  std::unique_ptr<std::int32_t[]> known(new std::int32_t[slots]);
  std::fill(known.get(), known.get() + slots, kUnknown);
  ScratchArray<double> dist = takeScratch<double>(scratch, slots);
  // What each share of positions counted, when threads share the work.
  std::unique_ptr<ShareCounts[]> shareCounts;
  std::unique_ptr<RangeCounts[]> batchCounts;
  if (workers != nullptr && workers->size() > 1) {
    const auto shares = static_cast<std::size_t>(workers->mostShares(count > 0 ? count : 0));
    shareCounts.reset(new ShareCounts[shares]);
    batchCounts.reset(new RangeCounts[shares]);
  }

  // The pass outlives the planes, which read its live count as they lay the
  // survivors back, also when a cancellation unwinds the pass.
  Pass pass;
  Planes planes(X, Y, static_cast<std::int32_t>(slots), reinterpret_cast<unsigned char*>(labels.get()));
  pass = makePass(X, Y, count, eps, lowerBound, labels.get(), dist.get());
  planes.follow(&pass.count);
  pass.workers = workers;
  pass.shareCounts = shareCounts.get();
  pass.batchCounts = batchCounts.get();

  const bool watched = watch != nullptr && watch->active();
  if (watched) {
    watch->progress.stage = Progress::Stage::Pruning;
    watch->progress.done = 0;
    watch->progress.total = pass.count;
  }
  // The last batch's counts are exact while no removal has come since; any
  // other known count is an upper bound, decisive where it falls short.
  std::int64_t removals = 0;
  std::int64_t batchRemovals = -1;
  CountBatch batch;
  batch.size = 0;
  batch.cosineFirst = false;
  auto exact = [&](std::int32_t position) {
    if (removals != batchRemovals) return false;
    for (std::int32_t c = 0; c < batch.size; ++c)
      if (batch.position[c] == position) return true;
    return false;
  };
  // Candidates swept ahead, side by side, after a candidate that stayed: the
  // next ones whose exact counts reach the bound. Their results hold while
  // no removal has come since, so that the live set is theirs; a raised
  // bound changes none of them (a rotation count that stopped short of the
  // bound then stopped short of the higher one too).
  const std::int32_t aheadMost = mostAhead(workers, slots);
  std::vector<std::unique_ptr<LimitLabel[]>> aheadBlocks;
  std::vector<LimitLabel*> aheadLabels;
  SweptAhead ahead[kBatch];
  std::int32_t aheadSize = 0;
  std::int64_t aheadRemovals = -1;
  auto sweptAhead = [&](std::int32_t position) -> SweptAhead const* {
    if (removals != aheadRemovals) return nullptr;
    for (std::int32_t a = 0; a < aheadSize; ++a)
      if (ahead[a].candidate.i == position) return &ahead[a];
    return nullptr;
  };
  Candidate candidate;
  bool stayed = false;  // whether the last candidate decided stayed
  for (candidate.i = nextPending(pending, 0, pass.count); candidate.i < pass.count;) {
    const std::int32_t i = candidate.i;
    if (watched) {
      watch->progress.survivors = pass.count;
      watch->progress.best = pass.lowerBound;
      watch->tick();
      ++watch->progress.done;
    }
    // The first decision, from a count made ahead (an upper bound, which
    // decides when it falls short) or made now with the next few candidates.
    if (known[i] == kUnknown || (known[i] >= pass.lowerBound && !exact(i))) {
      known[i] = kUnknown;
      predictBatch(pending, known.get(), i, pass.count, stayed, batch);
      countCandidates(pass, batch);
      for (std::int32_t c = 0; c < batch.size; ++c) known[batch.position[c]] = batch.count[c];
      batchRemovals = removals;
    }
    bool remove = known[i] < pass.lowerBound;
    if (!remove) {
      SweptAhead const* done = sweptAhead(i);
      if (done == nullptr && stayed && aheadMost > 1 && exact(i)) {
        std::int32_t positions[kBatch];
        std::int32_t size = 0;
        positions[size++] = i;
        for (std::int32_t j = nextPending(pending, i + 1, pass.count);
             j < pass.count && size < aheadMost && exact(j) && known[j] >= pass.lowerBound;
             j = nextPending(pending, j + 1, pass.count))
          positions[size++] = j;
        if (size > 1) {
          while (static_cast<std::int32_t>(aheadBlocks.size()) < aheadMost - 1) {
            aheadBlocks.emplace_back(new LimitLabel[4 * slots]);
            aheadLabels.push_back(aheadBlocks.back().get());
          }
          sweepAhead(pass, positions, size, aheadLabels.data(), ahead);
          aheadSize = size;
          aheadRemovals = removals;
          done = &ahead[0];
        }
      }
      double theta;
      std::int32_t ub;
      if (done != nullptr) {
        candidate = done->candidate;
        theta = done->theta;
        ub = done->ub;
        // Only a count that beats the bound has effects: made again, with
        // them.
        if (done->inliers > pass.lowerBound)
          checkCandidateRotation(pass, candidate, theta, pending, R);
      } else {
        // The count reaches the bound: the classification, with its
        // interval ends, counts the same. Where it shows the sweep short of
        // the bound, and the rotation check unable to raise it, it stops.
        candidate.countBound = known[i];
        classifyPairs(pass, candidate);
        if (candidate.fallsShort) {
          ub = pass.lowerBound - 1;  // below the bound, as shown
        } else {
          ub = sweepCandidate(pass, candidate, theta);
          checkCandidateRotation(pass, candidate, theta, pending, R);
        }
      }
      remove = ub < pass.lowerBound;
    }
    stayed = !remove;
    if (!remove) {
      candidate.i = nextPending(pending, i + 1, pass.count);
      continue;
    }
    // Remove i by moving the last live entry into its place; that entry is
    // considered next, at i.
    const std::int32_t last = pass.count - 1;
    pass.count = last;
    ++removals;
    if (i == last) break;
    moveEntry(ids, X, Y, pass.stride, pending, known.get(), last, i);
    candidate.i = nextPending(pending, i, pass.count);
  }

  // The working blocks go back as soon as the pass is over.
  planes.restore();
  aheadBlocks.clear();
  known.reset();
  labels.reset();
  shareCounts.reset();
  batchCounts.reset();
  dist.reset();
  lowerBoundOut = pass.lowerBound;
  return pass.count;
}

}  // namespace cull
