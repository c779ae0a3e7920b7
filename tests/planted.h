#pragma once

// Planted rotation-search problems for the exact search and the pipeline:
// the seeded problems of problems.h, optionally with one-to-many matches
// appended (several y for one x, as k-nearest-neighbour matching gives), and
// the unit copies the driver makes of any input.

#include <cmath>
#include <cstdint>
#include <vector>

#include "problems.h"

namespace planted {

using problems::Problem;
using problems::Vec3;

// The driver's unit copy: s = (x x + y y) + z z, three divisions by sqrt(s).
inline std::vector<double> unitCopies(std::vector<double> const& a) {
  std::vector<double> out(a.size());
  for (std::size_t j = 0; 3 * j < a.size(); ++j) {
    const double x = a[3 * j], y = a[3 * j + 1], z = a[3 * j + 2];
    const double norm = std::sqrt((x * x + y * y) + z * z);
    out[3 * j] = x / norm;
    out[3 * j + 1] = y / norm;
    out[3 * j + 2] = z / norm;
  }
  return out;
}

// `sharing` correspondences, drawn from p, each get `extra` more y for their
// x, appended at the end: within 0.95 eps of Q x (inliers of Q, more than eps
// apart from one another as often as not) for a planted one, random for the
// others.
inline Problem withOneToMany(Problem p, std::int32_t sharing, std::int32_t extra,
                             std::uint64_t seed) {
  problems::Rng rng(seed);
  const std::int32_t n = p.count();
  for (std::int32_t s = 0; s < sharing && n > 0; ++s) {
    const std::int32_t k = rng.below(n);
    const Vec3 x = problems::at(p.X, k);
    const Vec3 qx = problems::times(p.Q, x);
    const bool in = p.planted[static_cast<std::size_t>(k)];
    for (std::int32_t e = 0; e < extra; ++e) {
      // One draw per statement: the order of a call's arguments is unspecified.
      Vec3 y = problems::randomUnit(rng);
      if (in) {
        const Vec3 side = problems::randomPerpendicular(qx, rng);
        y = problems::tilt(qx, side, rng.uniform(0.5, 0.95) * p.recipe.eps);
      }
      p.X.insert(p.X.end(), x.begin(), x.end());
      p.Y.insert(p.Y.end(), y.begin(), y.end());
      p.planted.push_back(in);
      ++p.recipe.count;
    }
  }
  return p;
}

}  // namespace planted
