#include "gateway/refine.h"

#include <Eigen/Dense>

#include <algorithm>
#include <limits>

#include "gateway/driver.h"

namespace cull {

void cullRefine(double const* X, double const* Y, std::uint64_t const* columns, std::size_t n,
                double* R) {
  Eigen::Matrix3d B = Eigen::Matrix3d::Zero();
  for (std::size_t j = 0; j < n; ++j) {
    double x[3];
    double y[3];
    copyUnit(X + 3 * columns[j], x, 1);
    copyUnit(Y + 3 * columns[j], y, 1);
    B += Eigen::Map<const Eigen::Vector3d>(y) * Eigen::Map<const Eigen::Vector3d>(x).transpose();
  }
  // A column without a direction has a NaN unit copy, and the decomposition
  // of a matrix with NaN in it is no rotation at all.
  if (!B.allFinite()) {
    std::fill(R, R + 9, std::numeric_limits<double>::quiet_NaN());
    return;
  }
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(B, Eigen::ComputeFullU | Eigen::ComputeFullV);
  // A reflection would fit better still when det(U V^T) = -1; the best
  // rotation flips the axis of the smallest singular value instead.
  const double det = (svd.matrixU() * svd.matrixV().transpose()).determinant();
  const Eigen::Vector3d flip(1.0, 1.0, det < 0.0 ? -1.0 : 1.0);
  const Eigen::Matrix3d rotation = svd.matrixU() * flip.asDiagonal() * svd.matrixV().transpose();
  Eigen::Map<Eigen::Matrix3d> out(R);  // Eigen is column-major too
  out = rotation;
}

}  // namespace cull
