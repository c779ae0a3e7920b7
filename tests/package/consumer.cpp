// Solves a small problem with a known answer through the installed headers:
// exits 0 only when the answer is certified and right.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "gateway/solve.h"

int main() {
  // 12 directions turned by a quarter turn about z, and 4 outliers.
  std::vector<double> X, Y;
  for (int k = 0; k < 16; ++k) {
    const double a = 0.7 * k, b = 0.3 + 0.2 * k;
    const double x[3] = {std::cos(a) * std::sin(b), std::sin(a) * std::sin(b), std::cos(b)};
    X.insert(X.end(), x, x + 3);
    if (k < 12) {
      Y.insert(Y.end(), {-x[1], x[0], x[2]});
    } else {
      Y.insert(Y.end(), {x[2], -x[0], x[1]});
    }
  }
  std::vector<std::uint64_t> inliers(16);
  cull::SolveResult result;
  const std::int32_t n = cull::cullSolve(inliers.data(), X.data(), Y.data(), 16, 0.01, {}, result);
  std::printf("%d inliers, upper bound %d, %s\n", n, result.upperBound, cull::searchEndName(result.end));
  return n == 12 && result.end == cull::SearchEnd::Certified ? 0 : 1;
}
