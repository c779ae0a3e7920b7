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
  static_assert(kMost <= INT16_MAX, "a bucket's index fits two bytes");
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
  std::int32_t size[Buckets::kMost];
  std::int32_t opens[Buckets::kMost];
  std::fill(size, size + total, 0);
  std::fill(opens, opens + total, 0);
  // Each record's bucket is kept, two bytes a record, in the last eighth of
  // scratch, for the gathering below wherever what it gathers leaves that
  // eighth alone; elsewhere it is found again.
  unsigned char* const bucketIndex = reinterpret_cast<unsigned char*>(scratch + count) - 2 * std::size_t(count);
  for (std::int32_t l = 0; l < count; ++l) {
    const std::int16_t b = static_cast<std::int16_t>(buckets.bucketOf(labels[l].limit));
    std::memcpy(bucketIndex + 2 * std::size_t(l), &b, sizeof b);
    ++size[b];
    opens[b] += labels[l].label > 0 ? 1 : 0;
  }

  // The run at each bucket's start is its count of openings less closings
  // before it, whatever order the records take, and so is the run at each
  // bucket's end, since equal limits share a bucket. The largest of these
  // and the run after the ends set aside at 0, `least`, is reached, so the
  // maximum is at least `least`. Within bucket b every run, in any order of
  // its records, is at most start[b] + opens[b]; where that is below
  // `least` the bucket holds no run at the maximum, and so neither the peak
  // (the first record at the maximum) nor the maximum depends on its order:
  // it is neither sorted nor even gathered.
  std::int32_t start[Buckets::kMost];
  std::int32_t least = certain + opening;
  for (std::int32_t b = 0, run = certain + opening; b < total; ++b) {
    start[b] = run;
    run += 2 * opens[b] - size[b];
    least = std::max(least, run);
  }
  // Gathered into scratch: the buckets that can hold the maximum, and the
  // first bucket with records after each of them and after the ends set
  // aside at 0, whose smallest limit is the next one where the peak ends
  // its bucket. slot[b]: where the next record of bucket b goes, then where
  // it ends; -1 where b is not gathered.
  std::int32_t slot[Buckets::kMost];
  bool wantNext = opening > 0;
  std::int64_t gathered = 0;
  for (std::int32_t b = 0; b < total; ++b) {
    slot[b] = -1;
    if (size[b] == 0) continue;
    const bool canHold = start[b] + opens[b] >= least;
    if (canHold || wantNext) {
      slot[b] = static_cast<std::int32_t>(gathered);
      gathered += size[b];
    }
    wantNext = canHold;
  }
  const bool kept = 8 * gathered <= 7 * std::int64_t{count};
  for (std::int32_t l = 0; l < count; ++l) {
    std::int16_t b;
    if (kept) {
      std::memcpy(&b, bucketIndex + 2 * std::size_t(l), sizeof b);
    } else {
      b = static_cast<std::int16_t>(buckets.bucketOf(labels[l].limit));
    }
    std::int32_t& s = slot[b];
    if (s >= 0) scratch[s++] = labels[l];
  }
  auto beginOf = [&](std::int32_t b) { return scratch + slot[b] - size[b]; };

  // The sweep: the ends set aside at 0 each raise the count; a bucket is
  // swept record by record, from its exact start, only where it can hold
  // the maximum and raise the count above the best before it. A bucket whose
  // runs are all at most that best holds no first record at a new maximum,
  // whatever its order.
  std::int32_t best = certain;
  std::int32_t peakBucket = -2;  // -2: no rise; -1: at the last end set aside at 0
  std::int32_t peak = 0;         // its position in its bucket
  if (opening > 0) {
    best = certain + opening;
    peakBucket = -1;
  }
  for (std::int32_t b = 0; b < total; ++b) {
    const std::int32_t most = start[b] + opens[b];
    if (size[b] == 0 || most < least || most <= best) continue;
    LimitLabel* first = beginOf(b);
    if (!sortBucket(first, first + size[b])) return false;
    std::int32_t run = start[b];
    for (std::int32_t j = 0; j < size[b]; ++j) {
      run += first[j].label;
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
  // is sorted, or the smallest of the next bucket that holds any, which is
  // gathered, or 2pi.
  double atPeak = 0.0;
  std::int32_t after = 0;  // the first bucket that may hold the next limit
  if (peakBucket >= 0) {
    LimitLabel const* first = beginOf(peakBucket);
    atPeak = first[peak].limit;
    if (peak + 1 < size[peakBucket]) {
      theta = (atPeak + first[peak + 1].limit) * 0.5;
      ub = best;
      return true;
    }
    after = peakBucket + 1;
  }
  std::int32_t b = after;
  while (b < total && size[b] == 0) ++b;
  if (b == total && closing == 0) return false;  // nothing after the peak: not a candidate's ends
  const double next = b < total ? smallestLimit(beginOf(b), beginOf(b) + size[b]) : kTwoPi;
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
  candidate.countBound = 0;
  classifyPairs(pass, candidate);
  return sweepLabels(pass.labels, candidate.labelCount, candidate.certain, theta);
}

}  // namespace cull
