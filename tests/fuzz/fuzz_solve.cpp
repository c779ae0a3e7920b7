// libFuzzer target: each input becomes one call of the pipeline cullSolve
// (the whole answer), held to what the README promises of it. Any broken
// promise aborts, so libFuzzer keeps the input; AddressSanitizer,
// UndefinedBehaviorSanitizer and LeakSanitizer abort on their own findings.
//
// An input is read front to back, a byte at a time (missing bytes read as 0):
//   N, eps, the road, an allocation to fail, a seed (8 bytes), the inlier
//   noise, how many columns become exact inliers of a rival rotation, then
//   one byte per column choosing how that correspondence is made (as for the
//   plug-in's fuzz target: fuzzInput.h).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/inlierTest.h"
#include "fuzzInput.h"
#include "gateway/driver.h"
#include "gateway/solve.h"
#include "solver/rotationSearch.h"

namespace {

using namespace fuzzinput;

std::vector<double> const* gX = nullptr;
std::vector<double> const* gY = nullptr;
double gEps = 0.0;

[[noreturn]] void fail(std::string const& what) {
  if (gX != nullptr && gY != nullptr) {
    std::fprintf(stderr, "eps = %.17g, N = %zu\n", gEps, gX->size() / 3);
    for (std::size_t k = 0; 3 * k < gX->size(); ++k)
      std::fprintf(stderr, "  x %.17g %.17g %.17g  y %.17g %.17g %.17g\n", (*gX)[3 * k],
                   (*gX)[3 * k + 1], (*gX)[3 * k + 2], (*gY)[3 * k], (*gY)[3 * k + 1],
                   (*gY)[3 * k + 2]);
  }
  std::fprintf(stderr, "fuzz_solve: broken promise: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}
#define PROMISE(cond, what)                                   \
  do {                                                        \
    if (!(cond)) fail(std::string(what) + "  [" #cond "]"); \
  } while (0)

// Scratch that fails at a chosen request and counts what is still taken.
struct FailingScratch {
  static inline std::size_t requests = 0;
  static inline std::size_t failAt = 0;
  static inline std::size_t live = 0;
  static void* allocate(std::size_t bytes) {
    if (++requests == failAt) throw std::bad_alloc();
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr) throw std::bad_alloc();
    ++live;
    return block;
  }
  static void release(void* block) {
    if (block == nullptr) return;
    --live;
    std::free(block);
  }
};
const cull::ScratchAllocator kFailingScratch{&FailingScratch::allocate, &FailingScratch::release};

struct Answer {
  cull::SolveResult result;
  std::vector<std::uint64_t> inliers;
};

Answer solve(std::vector<double> const& X, std::vector<double> const& Y, double eps,
             cull::SolveOptions const& options) {
  Answer a;
  const auto N = static_cast<std::int32_t>(X.size() / 3);
  a.inliers.assign(X.size() / 3, 0);
  const std::int32_t n = cull::cullSolve(a.inliers.data(), X.data(), Y.data(), N, eps, options, a.result);
  PROMISE(n == a.result.count, "the returned count is not result.count");
  PROMISE(n >= 0 && n <= N, "count out of 0..N");
  a.inliers.resize(static_cast<std::size_t>(n));
  return a;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameBytes(std::vector<double> const& a, std::vector<double> const& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

std::int32_t inliersOf(Mat3 const& R, std::vector<double> const& U, std::vector<double> const& V,
                       double chordSq) {
  return cull::countInliers(R.data(), U.data(), V.data(), static_cast<std::int32_t>(U.size() / 3),
                            chordSq);
}

int runOne(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  std::uint8_t b = in.u8();
  const std::size_t N = b < 0xE0 ? b % 49u : 49u + b % 80u;

  // Tiny eps, where the frames' own rounding is larger than eps, the
  // degrees users bring, and wide angles up to pi.
  static const double kEps[] = {0.0,   1e-300, 1e-12, 1e-9,  5e-8, 1e-7, 1e-6,  1e-5,
                                1e-3,  0.0174532925199433,   0.05, 0.1,  0.3,   kPi / 2,
                                2.0,   kPi - 1e-3, kPi};
  b = in.u8();
  const double eps = b < 0xA0 ? kEps[b % countOf(kEps)] : 0.2 * (in.u16() / 65535.0);
  static const cull::Road kRoads[] = {cull::Road::Auto, cull::Road::Search, cull::Road::Prune};
  const cull::Road road = kRoads[in.u8() % 3];
  b = in.u8();
  const std::size_t failAt = b >= 0xF0 ? 1 + b % 8u : 0;
  Rng rng(in.u64());
  const double noise = std::min(eps, 0.3) * (in.u8() / 255.0);
  const Mat3 Q = randomRotation(rng);
  const Mat3 rival = randomRotation(rng);
  const std::size_t rivals = N == 0 ? 0 : in.u8() % (N + 1);

  std::vector<double> X, Y;
  makeColumns(in, rng, Q, noise, N, X, Y);
  // Exact images under a rival rotation, for the last columns.
  for (std::size_t k = N - rivals; k < N; ++k) {
    const Vec3 y = times(rival, {X[3 * k], X[3 * k + 1], X[3 * k + 2]});
    std::copy(y.begin(), y.end(), Y.begin() + static_cast<std::ptrdiff_t>(3 * k));
  }
  gX = &X;
  gY = &Y;
  gEps = eps;
  const std::vector<double> X0 = X, Y0 = Y;
  const std::string where = ", eps " + std::to_string(eps) + ", N " + std::to_string(N) +
                            ", road " + cull::roadName(road);

  cull::SolveOptions options;
  options.road = road;
  options.limits.maxNodes = 5000;  // every call ends soon; limits end it honestly

  if (failAt != 0) {
    FailingScratch::requests = 0;
    FailingScratch::failAt = failAt;
    FailingScratch::live = 0;
    cull::SolveOptions failing = options;
    failing.scratch = &kFailingScratch;
    bool threw = false;
    try {
      solve(X, Y, eps, failing);
    } catch (std::bad_alloc const&) {
      threw = true;
    }
    PROMISE(threw == (FailingScratch::requests >= failAt), "a failed scratch request did not end the call" + where);
    PROMISE(FailingScratch::live == 0, "scratch left taken" + where);
    PROMISE(sameBytes(X, X0) && sameBytes(Y, Y0), "X or Y written" + where);
  }

  const Answer a = solve(X, Y, eps, options);
  cull::SolveResult const& r = a.result;
  PROMISE(sameBytes(X, X0) && sameBytes(Y, Y0), "X or Y written" + where);

  // The unit copies the driver makes; the columns with a direction.
  std::vector<double> U(X.size()), V(Y.size());
  cull::copyUnit(X.data(), U.data(), N);
  cull::copyUnit(Y.data(), V.data(), N);
  std::vector<double> dU, dV;
  for (std::size_t k = 0; k < N; ++k) {
    bool directed = true;
    for (int c = 0; c < 3; ++c) directed = directed && std::isfinite(U[3 * k + c]) && std::isfinite(V[3 * k + c]);
    if (!directed) continue;
    dU.insert(dU.end(), U.begin() + static_cast<std::ptrdiff_t>(3 * k), U.begin() + static_cast<std::ptrdiff_t>(3 * k + 3));
    dV.insert(dV.end(), V.begin() + static_cast<std::ptrdiff_t>(3 * k), V.begin() + static_cast<std::ptrdiff_t>(3 * k + 3));
  }
  const auto directed = static_cast<std::int32_t>(dU.size() / 3);
  const double chordSq = cull::chordSquared(eps);

  // R is a rotation; the inliers are exactly its inliers by the one test,
  // ascending; the count never exceeds the bound, nor the bound the columns.
  Mat3 R;
  std::copy(r.R, r.R + 9, R.begin());
  double worst = 0.0;
  for (int p = 0; p < 3; ++p) {
    for (int q = 0; q < 3; ++q) {
      double g = 0.0;
      for (int e = 0; e < 3; ++e) g += R[e + 3 * p] * R[e + 3 * q];
      worst = std::max(worst, std::fabs(g - (p == q ? 1.0 : 0.0)));
    }
  }
  const double det = R[0] * (R[4] * R[8] - R[7] * R[5]) - R[3] * (R[1] * R[8] - R[7] * R[2]) +
                     R[6] * (R[1] * R[5] - R[4] * R[2]);
  PROMISE(worst <= 1e-10 && std::fabs(det - 1.0) <= 1e-10, "R is not a rotation" + where);
  std::vector<std::uint64_t> expected;
  for (std::size_t k = 0; k < N; ++k)
    if (cull::inlierResidual(R.data(), &U[3 * k], &V[3 * k], chordSq) <= chordSq) expected.push_back(k);
  PROMISE(a.inliers == expected, "the inliers are not exactly those of R, ascending" + where);
  PROMISE(r.count <= r.upperBound, "count above the upper bound" + where);
  PROMISE(r.upperBound <= directed, "upper bound above the columns with a direction" + where);
  PROMISE((r.end == cull::SearchEnd::Certified) == (r.count == r.upperBound),
          std::string("status '") + cull::searchEndName(r.end) + "' against count " +
              std::to_string(r.count) + " and bound " + std::to_string(r.upperBound) + where);

  // No rotation has more inliers than the bound: the planted one, the
  // rival, random ones.
  PROMISE(inliersOf(Q, U, V, chordSq) <= r.upperBound, "the planted rotation beats the bound" + where);
  PROMISE(inliersOf(rival, U, V, chordSq) <= r.upperBound, "the rival rotation beats the bound" + where);
  for (int t = 0; t < 4; ++t) {
    PROMISE(inliersOf(randomRotation(rng), U, V, chordSq) <= r.upperBound,
            "a random rotation beats the bound" + where);
  }

  // The same bits on three threads.
  cull::SolveOptions three = options;
  three.threads = 3;
  const Answer t = solve(X, Y, eps, three);
  for (int e = 0; e < 9; ++e) PROMISE(sameBits(t.result.R[e], r.R[e]), "R differs on 3 threads" + where);
  PROMISE(t.inliers == a.inliers && t.result.upperBound == r.upperBound && t.result.nodes == r.nodes &&
              t.result.end == r.end && t.result.road == r.road,
          "the answer differs on 3 threads" + where);

  // The search alone on every column with a direction agrees.
  const cull::SearchResult alone =
      cull::searchRotation(dU.data(), dV.data(), directed, eps, nullptr, options.limits);
  PROMISE(alone.count <= r.upperBound, "the search alone beats the bound" + where);
  PROMISE(r.count <= alone.upperBound, "the answer beats the search alone's bound" + where);
  if (alone.end == cull::SearchEnd::Certified && r.end == cull::SearchEnd::Certified) {
    PROMISE(alone.count == r.count, "certified counts differ from the search alone's" + where);
  }
  gX = gY = nullptr;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return runOne(data, size);
}
