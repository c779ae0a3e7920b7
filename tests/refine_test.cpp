// The least-squares rotation of a set of inliers, through its header.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "gateway/refine.h"
#include "problems.h"

namespace {

using problems::Mat3;
using problems::Problem;
using problems::Recipe;

// The angle of the rotation A^T B, from |A - B| = 2 sqrt(2) sin(angle / 2),
// which keeps its precision at small angles (an arc cosine of the trace
// does not).
double angleBetween(Mat3 const& A, Mat3 const& B) {
  double squares = 0.0;
  for (int e = 0; e < 9; ++e) squares += (A[e] - B[e]) * (A[e] - B[e]);
  return 2.0 * std::asin(std::min(1.0, std::sqrt(squares / 8.0)));
}

std::vector<std::uint64_t> plantedColumns(Problem const& p) {
  std::vector<std::uint64_t> columns;
  for (std::size_t k = 0; k < p.planted.size(); ++k)
    if (p.planted[k]) columns.push_back(k);
  return columns;
}

Mat3 refine(Problem const& p, std::vector<std::uint64_t> const& columns) {
  Mat3 R;
  cull::cullRefine(p.X.data(), p.Y.data(), columns.data(), columns.size(), R.data());
  return R;
}

// Exact inliers give back the planted rotation; noisy ones a rotation much
// nearer to it than the noise, since the errors average out; the outliers
// are not read.
TEST(CullRefine, RecoversThePlantedRotationFromItsInliers) {
  for (double noise : {0.0, 0.02}) {
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
      Recipe recipe;
      recipe.count = 200;
      recipe.inlierFraction = 0.4;
      recipe.eps = 0.05;
      recipe.maxNoise = noise;
      const Problem p = problems::makeProblem(recipe, seed);
      const Mat3 R = refine(p, plantedColumns(p));
      EXPECT_THAT(R, problems::IsRotation(1e-13)) << "seed " << seed;
      EXPECT_LT(angleBetween(R, p.Q), noise == 0.0 ? 1e-12 : 0.25 * noise)
          << "seed " << seed << ", noise " << noise;
    }
  }
}

// Where the best orthogonal fit is a reflection (y the mirror image of x),
// the answer is still a rotation; with nothing to fit, the identity; one
// pair of directions, repeated or not, is carried exactly.
TEST(CullRefine, AlwaysGivesARotation) {
  const std::vector<double> X = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3};
  const std::vector<double> mirrored = {-1, 0, 0, 0, 1, 0, 0, 0, 1, -1, 2, 3};
  const std::vector<std::uint64_t> all = {0, 1, 2, 3};
  Mat3 R;
  cull::cullRefine(X.data(), mirrored.data(), all.data(), all.size(), R.data());
  EXPECT_THAT(R, problems::IsRotation(1e-14));

  cull::cullRefine(X.data(), mirrored.data(), all.data(), 0, R.data());
  EXPECT_THAT(R, ::testing::ElementsAre(1, 0, 0, 0, 1, 0, 0, 0, 1));

  const std::vector<double> x = {3, 0, 0}, y = {0, 0, 2};
  const std::vector<std::uint64_t> twice = {0, 0};
  cull::cullRefine(x.data(), y.data(), twice.data(), twice.size(), R.data());
  EXPECT_THAT(R, problems::IsRotation(1e-14));
  const problems::Vec3 turned = problems::times(R, problems::Vec3{1, 0, 0});
  EXPECT_NEAR(turned[2], 1.0, 1e-15);
}

// A zero column's unit copy is NaN, and so is a column with a NaN or an
// infinite component: any of them among the columns makes every element
// NaN, never a matrix that looks like an answer.
TEST(CullRefine, AColumnWithoutADirectionGivesNaN) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> Y = {1, 0, 0, 0, 1, 0};
  const std::vector<std::uint64_t> both = {0, 1};
  for (const std::vector<double>& X : {std::vector<double>{1, 0, 0, 0, 0, 0},
                                       std::vector<double>{1, 0, 0, nan, 1, 0},
                                       std::vector<double>{1, 0, 0, 0, inf, 0}}) {
    Mat3 R;
    cull::cullRefine(X.data(), Y.data(), both.data(), both.size(), R.data());
    EXPECT_THAT(R, ::testing::Each(::testing::IsNan())) << "second column " << X[3] << " "
                                                         << X[4] << " " << X[5];
  }
}

}  // namespace
