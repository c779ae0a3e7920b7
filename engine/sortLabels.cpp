#include "engine/sortLabels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/classify.h"
#include "geometry/angles.h"
#include "engine/workers.h"

namespace cull {

namespace {

// A candidate's labels are sorted on threads from this many shares' worth
// (2^18 records with the usual share of 256): below that the bucket sort on
// one thread takes less than the merge sort on 8 (2.9 ms against 3.8 for
// 2^17 records, about equal at 5e5).
constexpr std::int64_t kThreadSortShares = 1024;

// The records are cut into `runs` runs of nearly equal length; each is
// sorted alone, then neighbours are merged, `width` runs into 2 * width,
// until one run is left.
struct SortJob {
  LimitLabel* from;
  LimitLabel* to;
  std::int64_t count;
  std::int32_t runs;
  std::int32_t width;
  std::int32_t tasks;
  std::atomic<std::int32_t> next{0};

  std::int64_t runStart(std::int64_t run) const {
    return run >= runs ? count : count * run / runs;
  }
};

void sortRuns(void* context, std::int32_t) {
  auto& job = *static_cast<SortJob*>(context);
  for (;;) {
    const std::int32_t r = job.next.fetch_add(1, std::memory_order_relaxed);
    if (r >= job.tasks) return;
    std::sort(job.from + job.runStart(r), job.from + job.runStart(r + 1), limitLabelComparator());
  }
}

void mergeRuns(void* context, std::int32_t) {
  auto& job = *static_cast<SortJob*>(context);
  for (;;) {
    const std::int32_t t = job.next.fetch_add(1, std::memory_order_relaxed);
    if (t >= job.tasks) return;
    const std::int64_t first = 2 * std::int64_t{t} * job.width;
    const std::int64_t lo = job.runStart(first);
    const std::int64_t mid = job.runStart(first + job.width);
    const std::int64_t hi = job.runStart(first + 2 * job.width);
    std::merge(job.from + lo, job.from + mid, job.from + mid, job.from + hi, job.to + lo,
               limitLabelComparator());
  }
}

void runTasks(Workers& workers, void (*task)(void*, std::int32_t), SortJob& job,
              std::int32_t tasks) {
  job.tasks = tasks;
  job.next.store(0, std::memory_order_relaxed);
  workers.run(task, &job, std::min(workers.size(), tasks));
}

}  // namespace

namespace {

inline std::uint64_t keyOf(LimitLabel const& r) {
  std::uint64_t key;
  std::memcpy(&key, &r.limit, sizeof key);
  return key;
}

// The sort of bucketSortLabels from `labels` into first.
//
// One pass of a counting sort puts the records into 4096 buckets of equal
// width in value over [0, 2pi], by floor(limit * scale), which rounding keeps
// monotone in the limit, so the buckets follow one another in order; then
// each bucket is sorted on its own by the whole key (the limit's bits, which
// order a non-negative double as its value does): by insertion where it holds
// a few records, by std::sort where more. Within a bucket equal keys are
// equal records wherever the result is returned, so the order among them
// does not show.
LimitLabel const* bucketSort(LimitLabel const* labels, std::int32_t count, LimitLabel* first) {
  for (std::int32_t l = 0; l < count; ++l)
    if (std::signbit(labels[l].limit)) return nullptr;  // a negative limit, or -0
  constexpr std::int32_t kBuckets = 4096;
  const double scale = kBuckets / kTwoPi;
  auto bucketOf = [&](double limit) {
    const double b = limit * scale;
    return b < kBuckets ? static_cast<std::int32_t>(b) : kBuckets;  // 2pi, or beyond
  };
  std::int32_t start[kBuckets + 2] = {};
  for (std::int32_t l = 0; l < count; ++l) ++start[bucketOf(labels[l].limit) + 1];
  for (std::int32_t b = 0; b <= kBuckets; ++b) start[b + 1] += start[b];
  std::int32_t next[kBuckets + 1];
  std::copy(start, start + kBuckets + 1, next);
  for (std::int32_t l = 0; l < count; ++l) first[next[bucketOf(labels[l].limit)]++] = labels[l];
  auto byKey = [](LimitLabel const& a, LimitLabel const& b) { return keyOf(a) < keyOf(b); };
  for (std::int32_t b = 0; b <= kBuckets; ++b) {
    LimitLabel* begin = first + start[b];
    LimitLabel* end = first + start[b + 1];
    if (end - begin > 16) {
      std::sort(begin, end, byKey);
      continue;
    }
    for (LimitLabel* r = begin + 1; r < end; ++r) {
      const LimitLabel record = *r;
      const std::uint64_t key = keyOf(record);
      LimitLabel* at = r;
      for (; at > begin && keyOf(at[-1]) > key; --at) *at = at[-1];
      *at = record;
    }
  }
  for (std::int32_t l = 1; l < count; ++l)
    if (first[l - 1].limit == first[l].limit && first[l - 1].label != first[l].label) return nullptr;
  return first;
}

// Sorts labels[0 .. count) in a block of `room` records, as bucketSortLabels
// would, where no two records at one limit differ: an interval's ends at 0
// opening and at 2pi closing are all the same record, which sorts before
// (after) every other, so they are counted and left out, the others (at
// most two per pair, which the block of four per pair holds twice) sorted
// into the records behind them, and moved back with the ends around them. Null where the order of std::sort cannot be given, or the
// others do not fit twice; the labels are then lost.
LimitLabel const* sortSettingEndsAside(LimitLabel* labels, std::int32_t count, std::int64_t room) {
  std::int32_t opening = 0;
  std::int32_t closing = 0;
  std::int32_t rest = 0;
  for (std::int32_t l = 0; l < count; ++l) {
    LimitLabel const r = labels[l];
    if (r.limit == 0.0 && !std::signbit(r.limit) && r.label == 1) {
      ++opening;
    } else if (r.limit == kTwoPi && r.label == -1) {
      ++closing;
    } else {
      labels[rest++] = r;
    }
  }
  if (2 * std::int64_t{rest} > room) return nullptr;
  LimitLabel const* sorted = bucketSort(labels, rest, labels + rest);
  if (sorted == nullptr) return nullptr;
  // What is left at 0 or 2pi closes (opens) there: equal limits that differ.
  if (rest > 0 && ((opening > 0 && sorted[0].limit == 0.0) ||
                   (closing > 0 && sorted[rest - 1].limit == kTwoPi)))
    return nullptr;
  std::memmove(labels + opening, sorted, sizeof(LimitLabel) * static_cast<std::size_t>(rest));
  std::fill(labels, labels + opening, LimitLabel{0.0, 1});
  std::fill(labels + opening + rest, labels + count, LimitLabel{kTwoPi, -1});
  return labels;
}

}  // namespace

LimitLabel const* bucketSortLabels(LimitLabel const* labels, std::int32_t count, LimitLabel* spare) {
  return bucketSort(labels, count, spare);
}

LimitLabel const* sortLabelsOnThreads(Workers& workers, LimitLabel* labels, LimitLabel* spare,
                                      std::int32_t count) {
  const std::int32_t runs = std::min(workers.size(), count / workers.share());
  if (runs < 2) {
    std::sort(labels, labels + (count > 0 ? count : 0), limitLabelComparator());
    return labels;
  }
  SortJob job;
  job.from = labels;
  job.to = spare;
  job.count = count;
  job.runs = runs;
  runTasks(workers, sortRuns, job, runs);
  for (job.width = 1; job.width < runs; job.width *= 2) {
    runTasks(workers, mergeRuns, job, (runs + 2 * job.width - 1) / (2 * job.width));
    std::swap(job.from, job.to);
  }

  LimitLabel const* sorted = job.from;
  for (std::int32_t l = 1; l < count; ++l) {
    LimitLabel const& a = sorted[l - 1];
    LimitLabel const& b = sorted[l];
    if (a.limit == b.limit && (a.label != b.label || std::signbit(a.limit) != std::signbit(b.limit)))
      return nullptr;
  }
  return sorted;
}

std::int32_t sweepCandidate(Pass const& pass, Candidate& candidate, double& theta) {
  // The labels take the front of a block of 4 * count records; the buffers
  // of the sorts are the rest, when it is large enough.
  const std::int64_t labelCount = candidate.labelCount;
  const std::int64_t room = 4 * std::int64_t{pass.count};
  if (pass.workers != nullptr && pass.workers->size() > 1 &&
      labelCount >= kThreadSortShares * pass.workers->share() && 2 * labelCount <= room) {
    LimitLabel const* sorted = sortLabelsOnThreads(*pass.workers, pass.labels,
                                                   pass.labels + labelCount, candidate.labelCount);
    if (sorted != nullptr)
      return sweepSorted(sorted, candidate.labelCount, candidate.certain, theta);
    // Ends at one angle that differ: their order is the one std::sort gives
    // them from the order of k, which the sort has lost; they are made again.
    classifyPairs(pass, candidate);
  } else if (2 * labelCount <= room) {
    LimitLabel const* sorted =
        bucketSortLabels(pass.labels, candidate.labelCount, pass.labels + labelCount);
    if (sorted != nullptr)
      return sweepSorted(sorted, candidate.labelCount, candidate.certain, theta);
  } else {
    // Room for less than one copy (most pairs have intervals, many of them
    // wrapped): the ends that every wrapped interval writes at 0 and 2pi are
    // set aside and the rest sorted behind them, and where that cannot give
    // std::sort's order the labels are made again.
    LimitLabel const* sorted = sortSettingEndsAside(pass.labels, candidate.labelCount, room);
    if (sorted != nullptr)
      return sweepSorted(sorted, candidate.labelCount, candidate.certain, theta);
    classifyPairs(pass, candidate);
  }
  return sweepLabels(pass.labels, candidate.labelCount, candidate.certain, theta);
}

}  // namespace cull
