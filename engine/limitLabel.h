#pragma once

#include <cstdint>

namespace cull {

// One end of an interval of rotation angles about the pole.
struct LimitLabel {
  double limit;        // angle in radians, in [0, 2pi]
  std::int16_t label;  // +1 opens the interval, -1 closes it
};

// Orders interval ends by angle alone; ends at the same angle may come in
// either order.
struct limitLabelComparator {
  bool operator()(LimitLabel const& a, LimitLabel const& b) const { return a.limit < b.limit; }
};

// Sorts the first labelCount records and sweeps them from angle 0 upwards,
// starting at `certain`. Returns ub, the largest running count (certain when
// no interval end raises it), and sets theta to the midpoint of the first
// stretch where it is reached: (limit[g] + limit[g+1]) * 0.5 for the peak
// index g. With no labels every angle counts `certain` and theta is 0.
// The labels of one pair must sum to zero.
std::int32_t sweepLabels(LimitLabel* labels, std::int32_t labelCount, std::int32_t certain,
                         double& theta);

// The sweep of sweepLabels over records already sorted by limit.
std::int32_t sweepSorted(LimitLabel const* labels, std::int32_t labelCount, std::int32_t certain,
                         double& theta);

}  // namespace cull
