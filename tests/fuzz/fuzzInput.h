#pragma once

// What the fuzz targets make of their input: a reader of its bytes, a
// generator seeded from them, and the correspondences, one byte per column
// choosing the kind (inliers of a rotation, duplicates and one-to-many
// matches, antipodes, zero columns, hard values, directions on and next to
// the pole tests, lengths that overflow or underflow), mixed with random
// unit vectors.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace fuzzinput {

constexpr double kPi = 3.141592653589793;
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
  std::uint8_t u8() { return at_ < n_ ? p_[at_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v |= std::uint64_t{u8()} << (8 * k);
    return v;
  }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t at_ = 0;
};

// splitmix64: the bulk of the random numbers, from a seed in the input.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53; }

 private:
  std::uint64_t s_;
};

using Vec3 = std::array<double, 3>;

inline Vec3 unitOf(Vec3 v) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / n, v[1] / n, v[2] / n};
}
inline Vec3 randomUnit(Rng& rng) {
  const double z = 2.0 * rng.uniform() - 1.0;
  const double az = 2.0 * kPi * rng.uniform();
  const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
  return unitOf({r * std::cos(az), r * std::sin(az), z});
}
inline double dot(Vec3 const& a, Vec3 const& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// v turned by `angle` towards a random direction perpendicular to it.
inline Vec3 tilt(Vec3 const& v, double angle, Rng& rng) {
  Vec3 w{};
  for (int tries = 0; tries < 8; ++tries) {
    const Vec3 u = randomUnit(rng);
    const double p = dot(u, v);
    w = {u[0] - p * v[0], u[1] - p * v[1], u[2] - p * v[2]};
    if (dot(w, w) > 1e-6) break;
  }
  w = unitOf(w);
  const double c = std::cos(angle), s = std::sin(angle);
  return {c * v[0] + s * w[0], c * v[1] + s * w[1], c * v[2] + s * w[2]};
}
using Mat3 = std::array<double, 9>;  // column-major
inline Mat3 randomRotation(Rng& rng) {
  const double u1 = rng.uniform(), u2 = 2.0 * kPi * rng.uniform(), u3 = 2.0 * kPi * rng.uniform();
  const double a = std::sqrt(1.0 - u1), b = std::sqrt(u1);
  const double w = a * std::sin(u2), x = a * std::cos(u2), y = b * std::sin(u3), z = b * std::cos(u3);
  return {1 - 2 * (y * y + z * z), 2 * (x * y + w * z),     2 * (x * z - w * y),
          2 * (x * y - w * z),     1 - 2 * (x * x + z * z), 2 * (y * z + w * x),
          2 * (x * z + w * y),     2 * (y * z - w * x),     1 - 2 * (x * x + y * y)};
}
inline Vec3 times(Mat3 const& R, Vec3 const& v) {
  return {R[0] * v[0] + R[3] * v[1] + R[6] * v[2], R[1] * v[0] + R[4] * v[1] + R[7] * v[2],
          R[2] * v[0] + R[5] * v[1] + R[8] * v[2]};
}

// The engine's pole tests compare against 1 - 1e-12; these sit on it and one
// ulp to either side.
const double kPoleC = 1.0 - 1e-12;
const double kPoleCs[] = {kPoleC, std::nextafter(kPoleC, 0.0), std::nextafter(kPoleC, 2.0), 1.0,
                          std::nextafter(1.0, 0.0)};

const double kHardValues[] = {0.0,     -0.0,    1.0,     -1.0,    1e-200,  -1e-200,
                              1e200,   -1e200,  kInf,    -kInf,   kNaN,    kPoleC,
                              -kPoleC, kPoleCs[1], -kPoleCs[1], kPoleCs[2], -kPoleCs[2], 0.5,
                              std::numeric_limits<double>::denorm_min(), 1e-160, 1e155};
template <class T, std::size_t K>
constexpr std::size_t countOf(T const (&)[K]) {
  return K;
}

// The correspondences: one byte per column picks the kind, the rest comes
// from the generator, so that every kind mixes with random unit vectors.
inline void makeColumns(Bytes& in, Rng& rng, Mat3 const& Q, double noise, std::size_t columns,
                 std::vector<double>& X, std::vector<double>& Y) {
  X.assign(3 * columns, 0.0);
  Y.assign(3 * columns, 0.0);
  auto put = [](std::vector<double>& A, std::size_t k, Vec3 const& v) {
    for (int c = 0; c < 3; ++c) A[3 * k + static_cast<std::size_t>(c)] = v[static_cast<std::size_t>(c)];
  };
  auto get = [](std::vector<double> const& A, std::size_t k) {
    return Vec3{A[3 * k], A[3 * k + 1], A[3 * k + 2]};
  };
  auto inlierOf = [&](Vec3 const& x) { return tilt(times(Q, x), noise * rng.uniform(), rng); };
  auto pick = [&](std::size_t k) { return k == 0 ? 0 : static_cast<std::size_t>(in.u8()) % k; };
  for (std::size_t k = 0; k < columns; ++k) {
    const int kind = in.u8() % 12;
    Vec3 x = randomUnit(rng);
    Vec3 y = randomUnit(rng);  // an outlier unless a kind says otherwise
    switch (kind) {
      case 2:
      case 3:  // an inlier of Q
        y = inlierOf(x);
        break;
      case 4:  // a duplicate of an earlier correspondence, or its x matched anew
        if (k > 0) {
          const std::size_t j = pick(k);
          x = get(X, j);
          // A one-to-many match: a second inlier y of the same x, which may
          // lie more than eps from the first.
          y = rng.uniform() < 0.5 ? inlierOf(x) : get(Y, j);
        }
        break;
      case 5: {  // an antipodal copy: both, only x or only y negated
        const std::size_t j = pick(k);
        const int how = in.u8() % 3;
        if (k > 0) {
          x = get(X, j);
          y = get(Y, j);
        }
        if (how != 2) x = {-x[0], -x[1], -x[2]};
        if (how != 1) y = {-y[0], -y[1], -y[2]};
        break;
      }
      case 6: {  // zero columns
        const int which = 1 + in.u8() % 3;
        if (which & 1) x = {0.0, 0.0, 0.0};
        if (which & 2) y = {0.0, 0.0, 0.0};
        break;
      }
      case 7: {  // every component from the table of hard values
        for (double& v : x) v = kHardValues[in.u8() % countOf(kHardValues)];
        for (double& v : y) v = kHardValues[in.u8() % countOf(kHardValues)];
        break;
      }
      case 8: {  // z on the pole test, at either pole
        const std::uint8_t b = in.u8();
        const double c = kPoleCs[b % countOf(kPoleCs)] * ((b & 0x10) ? -1.0 : 1.0);
        const double r = std::sqrt(std::max(0.0, 1.0 - c * c));
        const double az = 2.0 * kPi * rng.uniform();
        x = {r * std::cos(az), r * std::sin(az), c};
        y = (b & 0x20) ? inlierOf(x) : Vec3{r * std::sin(az), r * std::cos(az), (b & 0x40) ? -c : c};
        break;
      }
      case 9: {  // exactly at a pole
        const std::uint8_t b = in.u8();
        if (b & 1) x = {0.0, 0.0, (b & 2) ? -1.0 : 1.0};
        if (b & 4) y = {0.0, 0.0, (b & 8) ? -1.0 : 1.0};
        if (!(b & 4)) y = inlierOf(x);
        break;
      }
      case 10: {  // on the pole test once an earlier candidate's frame is applied
        if (k == 0) break;
        const std::size_t j = pick(k);
        const std::uint8_t b = in.u8();
        const double angle = std::acos(kPoleCs[b % 3]);
        x = tilt(get(X, j), angle, rng);
        y = (b & 0x10) ? tilt(get(Y, j), std::acos(kPoleCs[(b >> 2) % 3]), rng) : inlierOf(x);
        break;
      }
      case 11: {  // an inlier of Q scaled off unit length, to overflow or underflow
        static const double scales[] = {1e-200, 1e200, 4.9e-324, 1e-160, 1e155, 1e-155, 2.0, 0.5};
        const std::uint8_t b = in.u8();
        y = inlierOf(x);
        const double s = scales[b % countOf(scales)];
        if (b & 0x10) x = {x[0] * s, x[1] * s, x[2] * s};
        if (b & 0x20) y = {y[0] * s, y[1] * s, y[2] * s};
        break;
      }
      default:  // random unit vectors
        break;
    }
    put(X, k, x);
    put(Y, k, y);
  }
}

}  // namespace fuzzinput
