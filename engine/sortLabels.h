#pragma once

#include <cstdint>

#include "engine/limitLabel.h"
#include "engine/pass.h"

namespace cull {

// Sorts labels[0 .. count) by limit into spare (room for count records,
// apart from labels), and returns spare; labels is only read. The records
// are dealt into buckets of equal width in value, in one pass, and each
// bucket sorted on its own by the bits of the limits (a non-negative
// double's bits, read as an unsigned integer, order it as its value does).
// Records with the same bits and label are the same record, so as long as
// no two records at one limit differ in their label or in the sign of a
// zero, the result is the sequence std::sort gives. Where two such records
// meet, or a limit has its sign bit set, returns null.
LimitLabel const* bucketSortLabels(LimitLabel const* labels, std::int32_t count, LimitLabel* spare);

// Sorts labels[0 .. count) by limit on the threads of `workers`, with spare
// (room for count records, apart from them; neither null) as the second
// buffer of a merge sort, and returns the buffer that then holds them. The
// sorted records are those std::sort gives as long as no two records at the
// same limit differ, in their label or in the sign of a zero limit: a sorted
// order is then one sequence of values, whichever sort made it. Where two
// such records meet, returns null, and the records are in neither buffer in
// their first order any more. Fewer records than two shares' worth are
// sorted by std::sort alone, in labels.
LimitLabel const* sortLabelsOnThreads(Workers& workers, LimitLabel* labels, LimitLabel* spare,
                                      std::int32_t count);

// sweepLabels over the labels that classifyPairs gathered for a candidate
// whose counts reach the bound, with the same ub and theta. They are sorted
// by bucketSortLabels where the label block has room for another copy, and
// by std::sort where that cannot give std::sort's order; otherwise by the
// same sort with the ends that wrapped intervals write at 0 and 2pi set
// aside (then at most two records per pair are left, and the block has room
// for them twice), and where that cannot give std::sort's order, the
// candidate is classified again and its labels sorted by std::sort. With
// threads, 1024 shares' worth or more (and room for one more copy) are
// sorted by sortLabelsOnThreads, and where that cannot give std::sort's
// order, the candidate is classified again and its labels sorted by
// std::sort.
std::int32_t sweepCandidate(Pass const& pass, Candidate& candidate, double& theta);

}  // namespace cull
