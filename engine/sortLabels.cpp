#include "engine/sortLabels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/classify.h"
#include "geometry/angles.h"

namespace cull {

namespace {

inline std::uint64_t keyOf(LimitLabel const& r) {
  std::uint64_t key;
  std::memcpy(&key, &r.limit, sizeof key);
  return key;
}

// Buckets of value over [0, 2pi]: 64 equal parts, each cut into buckets of
// equal width, one for every 4096th of the records in it and one more, so
// that limits crowded about one angle (a candidate's inliers) spread over
// many buckets. Every step of bucketOf is a rounded operation that never
// decreases with the limit, so the buckets follow one another in value.
struct Buckets {
  static constexpr std::int32_t kParts = 64;
  static constexpr std::int32_t kBuckets = 4096;
  static constexpr std::int32_t kMost = kBuckets + kParts + 1;
  std::int32_t first[kParts + 2];  // the first bucket of each part
  double scale[kParts + 1];        // buckets per radian in each part

  static std::int32_t partOf(double limit) {
    const double p = limit * (kParts / kTwoPi);
    return p < kParts ? static_cast<std::int32_t>(p) : kParts;  // 2pi, or beyond
  }
  // Parts sized for `count` records with inPart[p] of them in part p.
  Buckets(std::int32_t const* inPart, std::int32_t count) {
    first[0] = 0;
    for (std::int32_t p = 0; p <= kParts; ++p) {
      const std::int32_t n = 1 + static_cast<std::int32_t>(std::int64_t{kBuckets} * inPart[p] / count);
      first[p + 1] = first[p] + n;
      scale[p] = n / (kTwoPi / kParts);
    }
  }
  std::int32_t total() const { return first[kParts + 1]; }
  std::int32_t bucketOf(double limit) const {
    const std::int32_t p = partOf(limit);
    const std::int32_t n = first[p + 1] - first[p];
    const double b = (limit - p * (kTwoPi / kParts)) * scale[p];
    return first[p] + (b < n - 1 ? (b > 0.0 ? static_cast<std::int32_t>(b) : 0) : n - 1);
  }
};

// Sorts a bucket by key: by rank when small, by std::sort otherwise.
// False where two records at one limit differ in label.
bool sortBucket(LimitLabel* begin, LimitLabel* end) {
  if (end - begin > 32) {
    std::sort(begin, end, [](LimitLabel const& a, LimitLabel const& b) { return keyOf(a) < keyOf(b); });
  } else {
    // Each record goes to its rank: the records before it with a key not
    // above its own and those after it with a smaller one. That is the
    // stable order, as insertion would give, without a branch per step.
    const std::int32_t n = static_cast<std::int32_t>(end - begin);
    std::uint64_t keys[32];
    LimitLabel held[32];
    for (std::int32_t i = 0; i < n; ++i) {
      keys[i] = keyOf(begin[i]);
      held[i] = begin[i];
    }
    for (std::int32_t i = 0; i < n; ++i) {
      std::int32_t rank = 0;
      for (std::int32_t j = 0; j < i; ++j) rank += keys[j] <= keys[i] ? 1 : 0;
      for (std::int32_t j = i + 1; j < n; ++j) rank += keys[j] < keys[i] ? 1 : 0;
      begin[rank] = held[i];
    }
  }
  for (LimitLabel const* r = begin + 1; r < end; ++r)
    if (r[-1].limit == r->limit && r[-1].label != r->label) return false;
  return true;
}

double smallestLimit(LimitLabel const* begin, LimitLabel const* end) {
  std::uint64_t least = keyOf(*begin);
  for (LimitLabel const* r = begin + 1; r < end; ++r) least = std::min(least, keyOf(*r));
  double limit;
  std::memcpy(&limit, &least, sizeof limit);
  return limit;
}

}  // namespace

bool bucketSweep(LimitLabel const* labels, std::int32_t count, std::int32_t opening,
                 std::int32_t closing, std::int32_t certain, LimitLabel* scratch,
                 std::int32_t& ub, double& theta) {
  if (count + opening + closing <= 0) {
    ub = certain;
    theta = 0.0;
    return true;
  }
  std::int32_t inPart[Buckets::kParts + 1] = {};
  for (std::int32_t l = 0; l < count; ++l) {
    LimitLabel const& r = labels[l];
    if (std::signbit(r.limit)) return false;  // a negative limit, or -0
    // At 0 or 2pi with the other label than the ends set aside there:
    // equal limits that differ.
    if ((opening > 0 && r.limit == 0.0 && r.label < 0) ||
        (closing > 0 && r.limit == kTwoPi && r.label > 0))
      return false;
    ++inPart[Buckets::partOf(r.limit)];
  }
  const Buckets buckets(inPart, count > 0 ? count : 1);
  const std::int32_t total = buckets.total();
  // end[b]: first the records in bucket b, then where the next one goes, and
  // after the deal where bucket b ends (bucket b begins at end[b - 1]).
  std::int32_t end[Buckets::kMost];
  std::int32_t opens[Buckets::kMost];
  std::fill(end, end + total, 0);
  std::fill(opens, opens + total, 0);
  for (std::int32_t l = 0; l < count; ++l) {
    const std::int32_t b = buckets.bucketOf(labels[l].limit);
    ++end[b];
    opens[b] += labels[l].label > 0 ? 1 : 0;
  }
  for (std::int32_t b = 0, at = 0; b < total; ++b) {
    const std::int32_t n = end[b];
    end[b] = at;
    at += n;
  }
  for (std::int32_t l = 0; l < count; ++l) scratch[end[buckets.bucketOf(labels[l].limit)]++] = labels[l];
  auto beginOf = [&](std::int32_t b) { return b > 0 ? end[b - 1] : 0; };

  // The sweep: the ends set aside at 0 each raise the count; a bucket is
  // swept record by record only where it can raise it above the best.
  std::int32_t run = certain;
  std::int32_t best = certain;
  std::int32_t peakBucket = -2;  // -2: no rise; -1: at the last end set aside at 0
  std::int32_t peak = 0;         // its position in its bucket
  if (opening > 0) {
    run += opening;
    best = run;
    peakBucket = -1;
  }
  for (std::int32_t b = 0; b < total; ++b) {
    const std::int32_t begin = beginOf(b);
    const std::int32_t size = end[b] - begin;
    if (size == 0) continue;
    if (run + opens[b] <= best) {
      run += 2 * opens[b] - size;
      continue;
    }
    if (!sortBucket(scratch + begin, scratch + end[b])) return false;
    for (std::int32_t j = 0; j < size; ++j) {
      run += scratch[begin + j].label;
      if (run > best) {  // strictly: the first stretch at the maximum wins
        best = run;
        peakBucket = b;
        peak = j;
      }
    }
  }
  // The ends set aside at 2pi never raise it. With no rise at all the first
  // limit is shared by a closing end (an interval opens at or before it):
  // equal limits that differ.
  if (peakBucket == -2) return false;

  // The peak's limit and the next one in order: in the peak's bucket, which
  // is sorted, or the smallest of the next bucket that holds any, or 2pi.
  double atPeak = 0.0;
  std::int32_t after = 0;  // the first bucket that may hold the next limit
  if (peakBucket >= 0) {
    const std::int32_t begin = beginOf(peakBucket);
    atPeak = scratch[begin + peak].limit;
    if (begin + peak + 1 < end[peakBucket]) {
      theta = (atPeak + scratch[begin + peak + 1].limit) * 0.5;
      ub = best;
      return true;
    }
    after = peakBucket + 1;
  }
  std::int32_t b = after;
  while (b < total && end[b] == beginOf(b)) ++b;
  if (b == total && closing == 0) return false;  // nothing after the peak: not a candidate's ends
  const double next = b < total ? smallestLimit(scratch + beginOf(b), scratch + end[b]) : kTwoPi;
  theta = (atPeak + next) * 0.5;
  ub = best;
  return true;
}

std::int32_t sweepCandidate(Pass const& pass, Candidate& candidate, double& theta) {
  // The labels take the front of a block of 4 * count records; the rest
  // holds a copy where it is large enough.
  const std::int32_t labelCount = candidate.labelCount;
  const std::int64_t room = 4 * std::int64_t{pass.count};
  std::int32_t ub;
  if (2 * std::int64_t{labelCount} <= room) {
    if (bucketSweep(pass.labels, labelCount, 0, 0, candidate.certain, pass.labels + labelCount, ub,
                    theta))
      return ub;
    return sweepLabels(pass.labels, labelCount, candidate.certain, theta);
  }
  // The ends at 0 opening and at 2pi closing that wrapped intervals write
  // are the same record each; the others, at most two per pair, fit twice.
  LimitLabel* labels = pass.labels;
  std::int32_t opening = 0;
  std::int32_t closing = 0;
  std::int32_t rest = 0;
  for (std::int32_t l = 0; l < labelCount; ++l) {
    LimitLabel const r = labels[l];
    if (r.limit == 0.0 && !std::signbit(r.limit) && r.label == 1) {
      ++opening;
    } else if (r.limit == kTwoPi && r.label == -1) {
      ++closing;
    } else {
      labels[rest++] = r;
    }
  }
  if (2 * std::int64_t{rest} <= room &&
      bucketSweep(labels, rest, opening, closing, candidate.certain, labels + rest, ub, theta))
    return ub;
  // The labels are lost: made again, and swept in full.
  classifyPairs(pass, candidate);
  return sweepLabels(pass.labels, candidate.labelCount, candidate.certain, theta);
}

}  // namespace cull
