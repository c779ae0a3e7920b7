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
  bool cosineFirst;  // every pair the cosine test leaves open counts
  std::int32_t position[kBatch];
  double Rx[kBatch][9];
  double Ry[kBatch][9];
  LaneFrame frame[kBatch];
  std::int32_t share;   // positions per share
  std::int32_t shares;  // ceil(count / share)
  alignas(64) std::atomic<std::int32_t> next{0};
};

// Counts positions begin .. end-1, a tile at a time, for the job's
// candidates, into out (each candidate's own position left out). Stops
// counting a candidate once even every position not known not to count
// could not reach the bound: only a run over all positions knows that, so
// only the one thread stops.
void countRange(CountJob const& job, std::int32_t begin, std::int32_t end, bool mayStop,
                RangeCounts& out) {
  Pass const& pass = *job.pass;
  for (std::int32_t c = 0; c < job.size; ++c) out.notCounted[c] = 0;
  out.seen = out.cosineSkips = 0;
  Tile tile;
  LaneFrame frames[kBatch];
  LaneMarks marks[kBatch];
  std::int32_t which[kBatch];
  for (std::int32_t block = begin; block < end; block += kTile) {
    const std::int32_t size = end - block > kTile ? kTile : end - block;
    std::int32_t active = 0;
    for (std::int32_t c = 0; c < job.size; ++c) {
      if (mayStop && pass.count - out.notCounted[c] < pass.lowerBound) continue;
      frames[active] = job.frame[c];
      if (job.cosineFirst) {
        frames[active].band = false;
        frames[active].nearWanted = false;
      }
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
        std::uint64_t open = valid & ~(marks[a].far[w] | marks[a].near[w]);
        if (job.cosineFirst) {
          counted += bitCount(open);
          continue;
        }
        for (; open != 0; open &= open - 1) {
          double x[3], y[3];
          directionsAt(pass, block + 64 * w + trailingZeros(open), x, y);
          counted += countsPair(job.Rx[c], job.Ry[c], x, y, pass.angles) ? 1 : 0;
        }
      }
      const std::int32_t others = size - (self >= 0 && self < size ? 1 : 0);
      out.notCounted[c] += others - counted;
      out.seen += others;
      // The candidate's own pair is never among them: both its cosines are
      // 1 within rounding, on the poles.
      out.cosineSkips += marks[a].cosineSkips;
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
    countRange(job, begin, end, false, pass.batchCounts[s]);
  }
}

// Sets up the job for the candidates at positions[0 .. size-1].
void prepareJob(Pass const& pass, std::int32_t const* positions, std::int32_t size,
                bool cosineFirst, CountJob& job) {
  job.pass = &pass;
  job.size = size;
  job.cosineFirst = cosineFirst;
  for (std::int32_t c = 0; c < size; ++c) {
    job.position[c] = positions[c];
    double x[3], y[3];
    directionsAt(pass, positions[c], x, y);
    alignToPole(x, job.Rx[c]);
    alignToPole(y, job.Ry[c]);
    job.frame[c] = laneFrameOf(pass, job.Rx[c], job.Ry[c]);
  }
}

// What a job counted over every live position: RangeCounts summed.
struct JobCounts {
  std::int64_t notCounted[kBatch] = {};
  std::int64_t seen = 0;
  std::int64_t cosineSkips = 0;
};

// Runs the job over every live position, on the threads when there are
// some.
JobCounts runJob(Pass const& pass, CountJob& job) {
  const std::int32_t threads = pass.workers != nullptr ? pass.workers->size() : 1;
  // A thread loads each tile of its share once for the whole batch.
  job.share = threads > 1 ? pass.workers->shareFor(pass.count) : pass.count;
  job.shares = job.share > 0 ? pass.count / job.share + (pass.count % job.share != 0 ? 1 : 0) : 0;
  JobCounts total;
  auto add = [&](RangeCounts const& range) {
    for (std::int32_t c = 0; c < job.size; ++c) total.notCounted[c] += range.notCounted[c];
    total.seen += range.seen;
    total.cosineSkips += range.cosineSkips;
  };
  if (threads <= 1 || job.shares <= 1) {
    RangeCounts alone;
    countRange(job, 0, pass.count, true, alone);
    add(alone);
  } else {
    // Each share writes its own counts: the threads share no counter.
    pass.workers->run(countShares, &job, std::min(threads, job.shares));
    for (std::int32_t s = 0; s < job.shares; ++s) add(pass.batchCounts[s]);
  }
  return total;
}

}  // namespace

void countCandidates(Pass const& pass, CountBatch& batch) {
  const std::int32_t size = std::min(batch.size, kBatch);
  CountJob job;
  prepareJob(pass, batch.position, size, batch.cosineFirst, job);
  const JobCounts counts = runJob(pass, job);
  // The count is at most pass.count - notCounted: the candidate's own 1 and
  // one for every other position not known not to count.
  for (std::int32_t c = 0; c < size; ++c)
    batch.count[c] = static_cast<std::int32_t>(pass.count - counts.notCounted[c]);
  if (batch.cosineFirst) {
    // Counted in full: those whose upper bound reaches the bound.
    std::int32_t again[kBatch], index[kBatch];
    std::int32_t n = 0;
    for (std::int32_t c = 0; c < size; ++c) {
      if (batch.count[c] < pass.lowerBound) continue;
      again[n] = batch.position[c];
      index[n++] = c;
    }
    if (n > 0) {
      CountJob full;
      prepareJob(pass, again, n, false, full);
      const JobCounts exact = runJob(pass, full);
      for (std::int32_t k = 0; k < n; ++k)
        batch.count[index[k]] = static_cast<std::int32_t>(pass.count - exact.notCounted[k]);
    }
  }
  // Cosine first pays where most candidates fall short by it, which the
  // share of pairs that the cosine test skipped foretells: where the upper
  // bound it gives the average candidate lies well below the bound (a
  // candidate counted again costs more than the band and written tests it
  // spares another).
  const double open = counts.seen > 0 ? 1.0 - static_cast<double>(counts.cosineSkips) /
                                                  static_cast<double>(counts.seen)
                                      : 1.0;
  batch.cosineFirst = open * pass.count < 0.9 * pass.lowerBound;
}

}  // namespace cull
