#pragma once

#include <cstddef>
#include <cstdint>

namespace cull {

// The least-squares rotation of the correspondences at the given columns:
// the R that minimises the sum of |R x_k - y_k|^2 over their unit
// directions (Wahba's problem), from the singular value decomposition of
// the sum of y_k x_k^T with the determinant fixed to +1.
//
// X and Y are the host's 3 x count direction arrays (read only, not
// necessarily unit; a column is used as the driver's unit copy makes it);
// columns holds n 0-based columns below count, repeats allowed. R receives
// the rotation, column-major. When the columns do not fix a rotation (fewer
// than two independent directions, n = 0 among them: then the identity),
// R is the decomposition's choice among the optimal ones; a column without
// a direction makes R NaN.
void cullRefine(double const* X, double const* Y, std::uint64_t const* columns, std::size_t n,
                double* R);

}  // namespace cull
