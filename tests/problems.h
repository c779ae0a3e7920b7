#pragma once

// Shared helpers for tests of rotation search over direction correspondences.
//
//  - Rng: a seeded generator whose draws depend only on the seed (no
//    library distributions, so a failing seed replays anywhere).
//  - Vec3 / Mat3 algebra; Mat3 is column-major, element (r, c) at r + 3c,
//    the layout of the engine's result rotation.
//  - makeProblem: a seeded random problem (a rotation Q, inliers of Q with
//    noise strictly inside eps, outliers, exact duplicates, antipodal copies,
//    x directions on the antipode (0, 0, -1)), as flat (x, y, z) arrays.
//  - residualSq / inlierMask / countInliers: the squared-chord inlier test
//    |Q x - y|^2 <= chordSq, evaluated here independently of the engine.
//  - IsRotation(tol): a gmock matcher for Mat3 (orthonormal, det +1).
//  - ScratchRecorder: a ScratchAllocator that records every block, can fail
//    on a chosen request, and keeps a copy of each block's bytes at release.
//
// Define PROBLEMS_WITHOUT_GTEST before including to use only the random
// problems and the algebra (e.g. in a benchmark): IsRotation and
// ScratchRecorder need GoogleTest and are left out.

#ifndef PROBLEMS_WITHOUT_GTEST
#include <gmock/gmock.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/scratch.h"

namespace problems {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<double, 9>;  // column-major

constexpr double kPi = 3.141592653589793;

// ---------------------------------------------------------------- random ---

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : engine_(seed) {}
  std::uint64_t bits() { return engine_(); }
  // Uniform in [0, 1), 53 random bits.
  double uniform() { return static_cast<double>(engine_() >> 11) * 0x1p-53; }
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // Uniform in [0, n), n > 0.
  std::int32_t below(std::int32_t n) {
    return static_cast<std::int32_t>(engine_() % static_cast<std::uint64_t>(n));
  }
  bool chance(double p) { return uniform() < p; }

 private:
  std::mt19937_64 engine_;
};

// ---------------------------------------------------------------- algebra ---

inline double dot(Vec3 const& a, Vec3 const& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 cross(Vec3 const& a, Vec3 const& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline Vec3 neg(Vec3 const& a) { return {-a[0], -a[1], -a[2]}; }
inline Vec3 unit(Vec3 const& a) {
  const double n = std::sqrt(dot(a, a));
  return {a[0] / n, a[1] / n, a[2] / n};
}

// Direction at polar angle beta from +z and azimuth az about it.
inline Vec3 polar(double beta, double az) {
  return {std::sin(beta) * std::cos(az), std::sin(beta) * std::sin(az), std::cos(beta)};
}

inline Vec3 at(std::vector<double> const& a, std::int32_t k) {
  const auto o = static_cast<std::size_t>(3 * k);
  return {a[o], a[o + 1], a[o + 2]};
}
inline void put(std::vector<double>& a, std::int32_t k, Vec3 const& v) {
  const auto o = static_cast<std::size_t>(3 * k);
  a[o] = v[0];
  a[o + 1] = v[1];
  a[o + 2] = v[2];
}

// The triples of a as the engine's pass reads them: three planes, component
// c of position k at c * count + k.
inline std::vector<double> planes(std::vector<double> const& a) {
  const std::size_t n = a.size() / 3;
  std::vector<double> p(a.size());
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t c = 0; c < 3; ++c) p[c * n + k] = a[3 * k + c];
  return p;
}

inline Vec3 times(Mat3 const& R, double const* v) {
  return {R[0] * v[0] + R[3] * v[1] + R[6] * v[2], R[1] * v[0] + R[4] * v[1] + R[7] * v[2],
          R[2] * v[0] + R[5] * v[1] + R[8] * v[2]};
}
inline Vec3 times(Mat3 const& R, Vec3 const& v) { return times(R, v.data()); }

inline Vec3 randomUnit(Rng& rng) {
  const double z = rng.uniform(-1.0, 1.0);
  const double az = rng.uniform(0.0, 2.0 * kPi);
  const double r = std::sqrt(1.0 - z * z);
  return unit({r * std::cos(az), r * std::sin(az), z});
}

// A random unit vector perpendicular to the unit vector v.
inline Vec3 randomPerpendicular(Vec3 const& v, Rng& rng) {
  for (;;) {
    const Vec3 u = randomUnit(rng);
    const double p = dot(u, v);
    const Vec3 w{u[0] - p * v[0], u[1] - p * v[1], u[2] - p * v[2]};
    if (dot(w, w) > 1e-6) return unit(w);
  }
}

// v turned by `angle` towards the unit w perpendicular to it.
inline Vec3 tilt(Vec3 const& v, Vec3 const& w, double angle) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  return unit({c * v[0] + s * w[0], c * v[1] + s * w[1], c * v[2] + s * w[2]});
}

// Uniform random rotation, from a uniform unit quaternion.
inline Mat3 randomRotation(Rng& rng) {
  const double u1 = rng.uniform();
  const double u2 = rng.uniform(0.0, 2.0 * kPi);
  const double u3 = rng.uniform(0.0, 2.0 * kPi);
  const double a = std::sqrt(1.0 - u1);
  const double b = std::sqrt(u1);
  const double w = a * std::sin(u2), x = a * std::cos(u2), y = b * std::sin(u3),
               z = b * std::cos(u3);
  // Column-major: (r, c) at r + 3c.
  return {1 - 2 * (y * y + z * z), 2 * (x * y + w * z),     2 * (x * z - w * y),
          2 * (x * y - w * z),     1 - 2 * (x * x + z * z), 2 * (y * z + w * x),
          2 * (x * z + w * y),     2 * (y * z - w * x),     1 - 2 * (x * x + y * y)};
}

// ------------------------------------------------------------ inlier test ---

// |R x - y|^2, the squared chord between R x and y.
inline double residualSq(Mat3 const& R, double const* x, double const* y) {
  const Vec3 u = times(R, x);
  const double dx = u[0] - y[0], dy = u[1] - y[1], dz = u[2] - y[2];
  return dx * dx + dy * dy + dz * dz;
}

inline std::vector<bool> inlierMask(Mat3 const& R, double const* X, double const* Y,
                                    std::int32_t count, double chordSq) {
  std::vector<bool> mask(static_cast<std::size_t>(std::max(count, 0)));
  for (std::int32_t k = 0; k < count; ++k)
    mask[static_cast<std::size_t>(k)] = residualSq(R, X + 3 * k, Y + 3 * k) <= chordSq;
  return mask;
}

inline std::int32_t countInliers(Mat3 const& R, double const* X, double const* Y,
                                 std::int32_t count, double chordSq) {
  const std::vector<bool> mask = inlierMask(R, X, Y, count, chordSq);
  return static_cast<std::int32_t>(std::count(mask.begin(), mask.end(), true));
}

#ifndef PROBLEMS_WITHOUT_GTEST
// -------------------------------------------------------------- matchers ---

// Orthonormal with determinant +1, every entry of R^T R - I and det - 1
// within tol. Explains the worst deviation on failure.
MATCHER_P(IsRotation, tol, std::string(negation ? "is not" : "is") + " a rotation within " +
                               ::testing::PrintToString(tol)) {
  Mat3 const& R = arg;
  for (double e : R) {
    if (!std::isfinite(e)) {
      *result_listener << "has a non-finite entry";
      return false;
    }
  }
  double worst = 0.0;
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      double s = 0.0;
      for (int r = 0; r < 3; ++r) s += R[r + 3 * a] * R[r + 3 * b];
      worst = std::max(worst, std::fabs(s - (a == b ? 1.0 : 0.0)));
    }
  }
  const double det = R[0] * (R[4] * R[8] - R[7] * R[5]) - R[3] * (R[1] * R[8] - R[7] * R[2]) +
                     R[6] * (R[1] * R[5] - R[4] * R[2]);
  *result_listener << "max |R^T R - I| = " << worst << ", det = " << det;
  return worst <= tol && std::fabs(det - 1.0) <= tol;
}

#endif  // PROBLEMS_WITHOUT_GTEST

// Bitwise equality of doubles (NaN equals NaN of the same bits; -0 != +0).
inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ------------------------------------------------------------- problems ---

struct Recipe {
  std::int32_t count = 100;      // total correspondences
  double inlierFraction = 0.3;   // of the independently drawn ones
  double eps = 0.05;             // inlier threshold angle, radians
  double maxNoise = 0.045;       // inlier noise angle, drawn in [0, maxNoise], < eps
  std::int32_t duplicates = 0;   // exact copies of earlier correspondences
  std::int32_t antipodes = 0;    // copies with x (and y, or only one) negated
  std::int32_t atAntipode = 0;   // with x = (0, 0, -1), where frames are made through it
};

struct Problem {
  Recipe recipe;
  std::uint64_t seed = 0;
  Mat3 Q{};                   // the generating rotation
  std::vector<double> X, Y;   // 3 * count unit directions each
  std::vector<bool> planted;  // drawn as an inlier of Q (copies inherit)

  std::int32_t count() const { return recipe.count; }
  std::vector<std::uint64_t> ids() const {
    std::vector<std::uint64_t> v(static_cast<std::size_t>(recipe.count));
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = k;
    return v;
  }
  std::string describe() const {
    std::ostringstream s;
    s << "seed " << seed << ": count " << recipe.count << ", inlier fraction "
      << recipe.inlierFraction << ", eps " << recipe.eps << ", max noise " << recipe.maxNoise
      << ", duplicates " << recipe.duplicates << ", antipodes " << recipe.antipodes
      << ", at the antipode " << recipe.atAntipode;
    return s.str();
  }
};

// Draws the problem of `recipe` from `seed`. The correspondences are shuffled,
// so copies and entries at the antipode land anywhere.
inline Problem makeProblem(Recipe const& recipe, std::uint64_t seed) {
  Problem p;
  p.recipe = recipe;
  p.seed = seed;
  Rng rng(seed);
  p.Q = randomRotation(rng);
  const std::int32_t n = recipe.count;
  std::vector<Vec3> xs, ys;
  std::vector<bool> planted;
  const std::int32_t drawn = std::max<std::int32_t>(
      n > 0 ? 1 : 0, n - recipe.duplicates - recipe.antipodes - recipe.atAntipode);
  auto inlierY = [&](Vec3 const& x) {
    const Vec3 qx = times(p.Q, x);
    return tilt(qx, randomPerpendicular(qx, rng), rng.uniform(0.0, recipe.maxNoise));
  };
  for (std::int32_t k = 0; k < drawn; ++k) {
    const Vec3 x = randomUnit(rng);
    const bool in = rng.chance(recipe.inlierFraction);
    xs.push_back(x);
    ys.push_back(in ? inlierY(x) : randomUnit(rng));
    planted.push_back(in);
  }
  for (std::int32_t k = 0; k < recipe.atAntipode && std::int32_t(xs.size()) < n; ++k) {
    const Vec3 x{0.0, 0.0, -1.0};
    const bool in = rng.chance(0.5);
    xs.push_back(x);
    ys.push_back(in ? inlierY(x) : randomUnit(rng));
    planted.push_back(in);
  }
  for (std::int32_t k = 0; k < recipe.duplicates && std::int32_t(xs.size()) < n; ++k) {
    const auto j = static_cast<std::size_t>(rng.below(drawn));
    xs.push_back(xs[j]);
    ys.push_back(ys[j]);
    planted.push_back(planted[j]);
  }
  for (std::int32_t k = 0; k < recipe.antipodes && std::int32_t(xs.size()) < n; ++k) {
    const auto j = static_cast<std::size_t>(rng.below(drawn));
    // Both negated keeps an inlier an inlier (Q(-x) = -Qx); one negated
    // makes an outlier that sits on the antipode of a direction in use.
    switch (rng.below(3)) {
      case 0:
        xs.push_back(neg(xs[j]));
        ys.push_back(neg(ys[j]));
        planted.push_back(planted[j]);
        break;
      case 1:
        xs.push_back(neg(xs[j]));
        ys.push_back(ys[j]);
        planted.push_back(false);
        break;
      default:
        xs.push_back(xs[j]);
        ys.push_back(neg(ys[j]));
        planted.push_back(false);
        break;
    }
  }
  // Shuffle (Fisher-Yates on our own draws).
  std::vector<std::size_t> order(xs.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  for (std::size_t k = order.size(); k > 1; --k)
    std::swap(order[k - 1], order[static_cast<std::size_t>(rng.below(static_cast<std::int32_t>(k)))]);
  p.recipe.count = static_cast<std::int32_t>(xs.size());
  p.X.resize(3 * xs.size());
  p.Y.resize(3 * xs.size());
  p.planted.resize(xs.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    put(p.X, static_cast<std::int32_t>(k), xs[order[k]]);
    put(p.Y, static_cast<std::int32_t>(k), ys[order[k]]);
    p.planted[k] = planted[order[k]];
  }
  return p;
}

// A recipe drawn over the usual ranges: count in [minCount, maxCount], inlier
// fraction 5-60 %, eps 0.5-10 degrees, noise up to 0.9 eps, up to a tenth
// duplicates and a tenth antipodal copies, an x at the antipode now and then.
inline Recipe randomRecipe(Rng& rng, std::int32_t minCount, std::int32_t maxCount) {
  Recipe s;
  s.count = minCount + rng.below(maxCount - minCount + 1);
  s.inlierFraction = rng.uniform(0.05, 0.6);
  s.eps = rng.uniform(0.5, 10.0) * kPi / 180.0;
  s.maxNoise = 0.9 * s.eps;
  s.duplicates = rng.below(s.count / 10 + 1);
  s.antipodes = rng.below(s.count / 10 + 1);
  s.atAntipode = (s.count > 3 && rng.chance(0.25)) ? 1 : 0;
  return s;
}

#ifndef PROBLEMS_WITHOUT_GTEST
// ------------------------------------------------------ scratch recorder ---

// Records the blocks of a cull::ScratchAllocator. ScratchAllocator holds plain
// function pointers, so the recorder is one global instance: reset() it at the
// start of each test. failAt = n makes the n-th request (1-based) throw
// std::bad_alloc; 0 never fails.
struct ScratchRecorder {
  struct Block {
    std::size_t bytes = 0;
    void* address = nullptr;
    bool released = false;
    std::vector<unsigned char> finalBytes;  // contents when released
  };
  std::vector<Block> blocks;
  std::size_t requests = 0;
  std::size_t failAt = 0;
  std::vector<std::size_t> releaseOrder;  // indices into blocks

  static ScratchRecorder& instance() {
    static ScratchRecorder r;
    return r;
  }
  static void reset(std::size_t failAtRequest = 0) {
    ScratchRecorder& r = instance();
    r.blocks.clear();
    r.requests = 0;
    r.failAt = failAtRequest;
    r.releaseOrder.clear();
  }
  static cull::ScratchAllocator const& allocator() {
    static const cull::ScratchAllocator a{&allocate, &release};
    return a;
  }
  std::size_t live() const {
    return static_cast<std::size_t>(
        std::count_if(blocks.begin(), blocks.end(), [](Block const& b) { return !b.released; }));
  }
  // The doubles a block held when it was released.
  std::vector<double> finalDoubles(std::size_t index) const {
    std::vector<double> v(blocks[index].finalBytes.size() / sizeof(double));
    if (!v.empty()) std::memcpy(v.data(), blocks[index].finalBytes.data(), v.size() * sizeof(double));
    return v;
  }

 private:
  static void* allocate(std::size_t bytes) {
    ScratchRecorder& r = instance();
    ++r.requests;
    if (r.failAt != 0 && r.requests == r.failAt) throw std::bad_alloc();
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    Block b;
    b.bytes = bytes;
    b.address = p;
    r.blocks.push_back(b);
    return p;
  }
  static void release(void* block) {
    ScratchRecorder& r = instance();
    for (std::size_t k = 0; k < r.blocks.size(); ++k) {
      Block& b = r.blocks[k];
      if (b.address == block && !b.released) {
        b.released = true;
        auto const* bytes = static_cast<unsigned char const*>(block);
        b.finalBytes.assign(bytes, bytes + b.bytes);
        r.releaseOrder.push_back(k);
        std::free(block);
        return;
      }
    }
    ADD_FAILURE() << "release of a block the recorder never handed out";
  }
};
#endif  // PROBLEMS_WITHOUT_GTEST

}  // namespace problems
