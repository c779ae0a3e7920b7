#include <algorithm>

#include "engine/limitLabel.h"

namespace cull {

std::int32_t sweepLabels(LimitLabel* labels, std::int32_t labelCount, std::int32_t certain,
                         double& theta) {
  if (labelCount > 0) std::sort(labels, labels + labelCount, limitLabelComparator());
  return sweepSorted(labels, labelCount, certain, theta);
}

std::int32_t sweepSorted(LimitLabel const* labels, std::int32_t labelCount, std::int32_t certain,
                         double& theta) {
  if (labelCount <= 0) {
    theta = 0.0;
    return certain;
  }
  std::int32_t run = certain;
  std::int32_t best = certain;
  std::int32_t peak = 0;
  for (std::int32_t l = 0; l < labelCount; ++l) {
    run += labels[l].label;
    if (run > best) {  // strictly: the first stretch at the maximum wins
      best = run;
      peak = l;
    }
  }
  // The labels sum to zero, so the peak is never the last record.
  theta = (labels[peak].limit + labels[peak + 1].limit) * 0.5;
  return best;
}

}  // namespace cull
