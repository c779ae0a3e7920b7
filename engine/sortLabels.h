#pragma once

#include <cstdint>

#include "engine/limitLabel.h"
#include "engine/pass.h"

namespace cull {

// The sweep of sweepLabels without sorting every record: ub and theta for
// the sequence that sorting the records by limit gives, where the records
// are `opening` ends (0, +1), then labels[0 .. count) in any order, then
// `closing` ends (2pi, -1); labels is only read, scratch (room for count
// records, apart from labels) is written.
//
// The records are dealt into buckets by value, in one pass that also counts
// each bucket's opening and closing labels. The running count can rise above
// its highest value so far within a bucket only if that value is below the
// count before the bucket plus the bucket's openings; only such buckets are
// sorted (by the limits' bits, which order a non-negative double as its
// value does) and swept record by record, the others passed in one step.
// Where the records of one bucket are in order, so are all, since the
// buckets follow one another in value.
//
// Records with the same bits and label are the same record, and the order
// within a bucket that is not swept cannot change ub or theta; so where no
// two records at one limit differ in label within a swept bucket, ub and
// theta are those of sweepLabels on these records, whatever order std::sort
// gives records at equal limits. Where two such records meet, or a limit has
// its sign bit set (a -0, whose sign theta could show), returns false and
// writes neither.
bool bucketSweep(LimitLabel const* labels, std::int32_t count, std::int32_t opening,
                 std::int32_t closing, std::int32_t certain, LimitLabel* scratch,
                 std::int32_t& ub, double& theta);

// sweepLabels over the labels that classifyPairs gathered for a candidate
// whose counts reach the bound, with the same ub and theta, by bucketSweep.
// Where the label block has room behind the labels for a copy of them, they
// stay in place, and where bucketSweep cannot give sweepLabels' result they
// are swept by sweepLabels. Otherwise (most pairs have intervals, many of
// them wrapped) the ends that wrapped intervals write at 0 and 2pi are
// counted and set aside, the rest moved together, and where bucketSweep
// cannot give the result the candidate is classified again and swept by
// sweepLabels.
std::int32_t sweepCandidate(Pass const& pass, Candidate& candidate, double& theta);

}  // namespace cull
