#include "engine/count.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "engine/bits.h"
#include "engine/classify.h"
#include "engine/lanes.h"
#include "engine/workers.h"

namespace cull {

namespace {

struct CountJob {
  Pass const* pass;
  std::int32_t size;
  std::int32_t position[kBatch];
  double Rx[kBatch][9];
  double Ry[kBatch][9];
  LaneFrame frame[kBatch];
  std::int32_t share;   // positions per share
  std::int32_t shares;  // ceil(count / share)
  alignas(64) std::atomic<std::int32_t> next{0};
};

// Counts positions begin .. end-1, a tile at a time, for the batch, and
// writes to notCounted[c] how many of them are known not to count for
// candidate c (its own position left out). Stops counting a candidate once
// even every position not known to be skipped could not reach the bound:
// only a run over all positions knows that, so only the one thread stops.
void countRange(CountJob const& job, std::int32_t begin, std::int32_t end, bool mayStop,
                std::int32_t* notCounted) {
  Pass const& pass = *job.pass;
  for (std::int32_t c = 0; c < job.size; ++c) notCounted[c] = 0;
  Tile tile;
  LaneFrame frames[kBatch];
  LaneMarks marks[kBatch];
  std::int32_t which[kBatch];
  for (std::int32_t block = begin; block < end; block += kTile) {
    const std::int32_t size = end - block > kTile ? kTile : end - block;
    std::int32_t active = 0;
    for (std::int32_t c = 0; c < job.size; ++c) {
      if (mayStop && pass.count - notCounted[c] < pass.lowerBound) continue;
      frames[active] = job.frame[c];
      which[active++] = c;
    }
    if (active == 0) break;  // no candidate can reach the bound
    loadTile(pass.X, pass.Y, pass.stride, block, size, tile);
    markTile(tile, frames, marks, active);
    for (std::int32_t a = 0; a < active; ++a) {
      const std::int32_t c = which[a];
      const std::int32_t self = job.position[c] - block;
      std::int32_t counted = 0;
      for (std::int32_t w = 0; w < kTileWords; ++w) {
        std::uint64_t valid = tileWord(size, w);
        if (self >= 64 * w && self < 64 * w + 64) valid &= ~(std::uint64_t{1} << (self - 64 * w));
        counted += bitCount(marks[a].near[w] & valid);
        for (std::uint64_t open = valid & ~(marks[a].far[w] | marks[a].near[w]); open != 0;
             open &= open - 1) {
          double x[3], y[3];
          directionsAt(pass, block + 64 * w + trailingZeros(open), x, y);
          counted += countsPair(job.Rx[c], job.Ry[c], x, y, pass.angles) ? 1 : 0;
        }
      }
      const std::int32_t others = size - (self >= 0 && self < size ? 1 : 0);
      notCounted[c] += others - counted;
    }
  }
}

void countShares(void* context, std::int32_t) {
  auto& job = *static_cast<CountJob*>(context);
  Pass const& pass = *job.pass;
  for (;;) {
    const std::int32_t s = job.next.fetch_add(1, std::memory_order_relaxed);
    if (s >= job.shares) return;
    const std::int32_t begin = s * job.share;
    const std::int32_t end = pass.count - begin > job.share ? begin + job.share : pass.count;
    countRange(job, begin, end, false, pass.batchCounts + std::ptrdiff_t{kBatch} * s);
  }
}

}  // namespace

void countCandidates(Pass const& pass, CountBatch& batch) {
  CountJob job;
  job.pass = &pass;
  const std::int32_t size = std::min(batch.size, kBatch);
  job.size = size;
  for (std::int32_t c = 0; c < size; ++c) {
    job.position[c] = batch.position[c];
    double x[3], y[3];
    directionsAt(pass, batch.position[c], x, y);
    alignToPole(x, job.Rx[c]);
    alignToPole(y, job.Ry[c]);
    job.frame[c] = laneFrameOf(pass, job.Rx[c], job.Ry[c]);
  }
  const std::int32_t threads = pass.workers != nullptr ? pass.workers->size() : 1;
  // A thread loads each tile of its share once for the whole batch.
  job.share = threads > 1 ? pass.workers->shareFor(pass.count) : pass.count;
  job.shares = job.share > 0 ? pass.count / job.share + (pass.count % job.share != 0 ? 1 : 0) : 0;
  std::int64_t notCounted[kBatch] = {};
  if (threads <= 1 || job.shares <= 1) {
    std::int32_t alone[kBatch];
    countRange(job, 0, pass.count, true, alone);
    for (std::int32_t c = 0; c < size; ++c) notCounted[c] = alone[c];
  } else {
    // Each share writes its own slots: the threads share no counter.
    pass.workers->run(countShares, &job, std::min(threads, job.shares));
    for (std::int32_t s = 0; s < job.shares; ++s)
      for (std::int32_t c = 0; c < size; ++c)
        notCounted[c] += pass.batchCounts[std::ptrdiff_t{kBatch} * s + c];
  }
  // The count is at most pass.count - notCounted: the candidate's own 1 and
  // one for every other position not known not to count.
  for (std::int32_t c = 0; c < size; ++c)
    batch.count[c] = static_cast<std::int32_t>(pass.count - notCounted[c]);
}

}  // namespace cull
