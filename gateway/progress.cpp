/*
 * Builds the report text from a Progress value alone, with its stage deciding which fields appear.
 */
#include "gateway/progress.h"

namespace cull {

std::string progressLine(Progress const& progress) {
  if (progress.stage == Progress::Stage::Search) {
    return "cull: search, " + std::to_string(progress.done) +
           (progress.done == 1 ? " cube, best " : " cubes, best ") +
           std::to_string(progress.best) + ", bound " + std::to_string(progress.bound);
  }
  // Any stage other than Search ends here, and "bound" now shows progress.best, not progress.bound
  // as in the search line.
  return "cull: pass " + std::to_string(progress.pass) + ", candidate " +
         std::to_string(progress.done) + " of " + std::to_string(progress.total) + ", " +
         std::to_string(progress.survivors) + " left, bound " + std::to_string(progress.best);
}

}  // namespace cull
