#include "solver/rotationSearch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "engine/monitor.h"
#include "geometry/angles.h"

namespace cull {

namespace {

constexpr double kSqrt3 = 1.7320508075688772;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Rounding slack of the cube bound. The components of R x - y are computed
// with errors near 1e-15 (matrices from sin and cos, directions unit only to
// an ulp, cube centres rounded as they are halved and summed); these slacks
// are a thousand times that, and under a billionth of the chord of
// eps = 0.1 degree (1.7e-3), so they loosen no bound that matters.
constexpr double kChordSlack = 1e-12;
constexpr double kAngleSlack = 1e-12;

// True when every angle-axis vector of the cube is longer than pi. Such a
// vector r (never longer than sqrt(3) pi < 2 pi here) names the same rotation
// as r - 2 pi r/|r|, which is shorter than pi and lies in cubes that are kept.
bool beyondPi(double const* centre, double halfSide) {
  double nearestSq = 0.0;
  for (int a = 0; a < 3; ++a) {
    const double gap = std::fabs(centre[a]) - halfSide;
    if (gap > 0.0) nearestSq = nearestSq + gap * gap;
  }
  return nearestSq > kPi * kPi + 1e-9;
}

struct Cube {
  double centre[3];
  double halfSide;
  std::int32_t upperBound;
  std::uint64_t order;                   // creation order, the last tie-break
  std::vector<std::int32_t> candidates;  // the k that its rotations may make inliers
};

// Heap order: largest upper bound first; among equal bounds the smaller cube
// (nearer to a rotation that reaches it), then the older one.
bool popsLater(Cube const& a, Cube const& b) {
  if (a.upperBound != b.upperBound) return a.upperBound < b.upperBound;
  if (a.halfSide != b.halfSide) return a.halfSide > b.halfSide;
  return a.order > b.order;
}

// What one search works on and keeps.
struct SearchState {
  double const* X;
  double const* Y;
  std::int32_t count;
  double chordSq;
  SearchResult& result;
  std::vector<Cube> queue;          // a heap under popsLater
  std::vector<std::int32_t> hits;   // the cube being evaluated
  std::uint64_t order = 0;          // cubes created so far
  std::int64_t queuedCandidates = 0;
};

// Counts, among the parent's candidates, those the cube's rotations may make
// inliers (its upper bound) and those its centre makes inliers; queues the
// cube when its bound beats the best count.
void evaluateCube(SearchState& s, double const* centre, double halfSide,
                  std::vector<std::int32_t> const& among) {
  SearchResult& result = s.result;
  ++result.nodes;
  double Rc[9];
  rotationFromAngleAxis(centre, Rc);
  const double wide = cubeChordSquared(s.chordSq, halfSide);
  s.hits.clear();
  std::int32_t inliers = 0;
  for (std::int32_t k : among) {
    double const* x = s.X + 3 * static_cast<std::ptrdiff_t>(k);
    double const* y = s.Y + 3 * static_cast<std::ptrdiff_t>(k);
    const double d = inlierResidual(Rc, x, y, wide);
    if (d <= wide) {
      s.hits.push_back(k);
      if (d <= s.chordSq) ++inliers;
    }
  }
  if (inliers > result.count) {
    // Only candidates can be inliers; the recount over all makes the count
    // the one a caller gets by counting, whatever the slack decided.
    const std::int32_t all = countInliers(Rc, s.X, s.Y, s.count, s.chordSq);
    if (all > result.count) {
      std::copy(Rc, Rc + 9, result.R);
      result.count = all;
    }
  }
  const auto upperBound = static_cast<std::int32_t>(s.hits.size());
  if (upperBound <= result.count) return;
  s.queue.push_back(Cube{{centre[0], centre[1], centre[2]}, halfSide, upperBound, s.order++,
                         std::vector<std::int32_t>(s.hits.begin(), s.hits.end())});
  std::push_heap(s.queue.begin(), s.queue.end(), popsLater);
  s.queuedCandidates += upperBound;
}

// After the best count rose: forgets the queued cubes that cannot beat it.
void dropBeaten(SearchState& s) {
  const std::int32_t best = s.result.count;
  s.queue.erase(std::remove_if(s.queue.begin(), s.queue.end(),
                               [best](Cube const& c) { return c.upperBound <= best; }),
                s.queue.end());
  std::make_heap(s.queue.begin(), s.queue.end(), popsLater);
  s.queuedCandidates = 0;
  for (Cube const& c : s.queue) s.queuedCandidates += static_cast<std::int64_t>(c.candidates.size());
}

// Bytes a queued cube holds: the record and its candidates.
std::int64_t queuedBytes(std::int64_t cubes, std::int64_t candidates) {
  return cubes * static_cast<std::int64_t>(sizeof(Cube)) +
         candidates * static_cast<std::int64_t>(sizeof(std::int32_t));
}

// Best-first branch and bound from the root cube [-pi, pi]^3.
void search(SearchState& s, SearchLimits const& limits, Watch* watch) {
  SearchResult& result = s.result;
  {
    std::vector<std::int32_t> everyone(static_cast<std::size_t>(std::max(s.count, 0)));
    for (std::size_t k = 0; k < everyone.size(); ++k) everyone[k] = static_cast<std::int32_t>(k);
    const double origin[3] = {0.0, 0.0, 0.0};
    evaluateCube(s, origin, kPi, everyone);
  }

  // The largest bound of the cubes that a limit left unsettled.
  std::int32_t leftOver = std::numeric_limits<std::int32_t>::min();
  bool stopped = false;
  const auto started = std::chrono::steady_clock::now();
  while (!s.queue.empty() && s.queue.front().upperBound > result.count) {
    if (watch != nullptr && watch->active()) {
      Progress& progress = watch->progress;
      progress.stage = Progress::Stage::Search;
      progress.done = result.nodes;
      progress.total = limits.maxNodes;
      progress.best = result.count;
      progress.bound = s.queue.front().upperBound;
      watch->tick();
    }
    if (limits.timeLimit < std::numeric_limits<double>::infinity() &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() >
            limits.timeLimit) {
      result.end = SearchEnd::TimeLimit;
      stopped = true;
      break;
    }
    std::pop_heap(s.queue.begin(), s.queue.end(), popsLater);
    const Cube cube = std::move(s.queue.back());
    s.queue.pop_back();
    s.queuedCandidates -= static_cast<std::int64_t>(cube.candidates.size());

    const double childHalfSide = cube.halfSide * 0.5;
    if (childHalfSide < limits.minHalfSide) {
      leftOver = std::max(leftOver, cube.upperBound);
      continue;
    }
    if (result.nodes + 8 > limits.maxNodes) {
      leftOver = std::max(leftOver, cube.upperBound);
      result.end = SearchEnd::NodeLimit;
      stopped = true;
      break;
    }
    const std::int32_t before = result.count;
    for (int octant = 0; octant < 8; ++octant) {
      double centre[3];
      for (int a = 0; a < 3; ++a)
        centre[a] = cube.centre[a] + (((octant >> a) & 1) != 0 ? childHalfSide : -childHalfSide);
      if (!beyondPi(centre, childHalfSide)) evaluateCube(s, centre, childHalfSide, cube.candidates);
    }
    if (result.count > before) dropBeaten(s);
    if (queuedBytes(static_cast<std::int64_t>(s.queue.size()), s.queuedCandidates) >
        limits.maxMemory) {
      result.end = SearchEnd::MemoryLimit;
      stopped = true;
      break;
    }
  }
  // Best-first: the front holds the largest bound still queued.
  if (stopped && !s.queue.empty()) leftOver = std::max(leftOver, s.queue.front().upperBound);
  if (!stopped) result.end = leftOver > result.count ? SearchEnd::SizeLimit : SearchEnd::Certified;
  result.upperBound = std::max(result.count, leftOver);
}

}  // namespace

// The cube's angle-axis vectors are within sqrt(3) sigma of its centre, and
// the exponential map is 1-Lipschitz into the angle between rotations, so
// each rotation of the cube turns any direction at most sqrt(3) sigma away
// from where R_c puts it. Within the inlier angle of y_k under one of them,
// R_c x_k is within that angle plus sqrt(3) sigma, by the triangle
// inequality on the sphere. The inlier angle is read back from chordSq
// itself, so the bound follows the test whatever eps it came from. Each step
// rounds upwards by a slack; the angle is clipped at pi.
double cubeChordSquared(double chordSq, double halfSide) {
  const double chord = std::sqrt(chordSq) + kChordSlack;
  if (chord >= 2.0) return kInfinity;
  const double inlierAngle = 2.0 * std::asin(chord * 0.5);
  const double angle = (inlierAngle + kSqrt3 * halfSide) + kAngleSlack;
  if (angle >= kPi) return kInfinity;
  const double wide = 2.0 * std::sin(angle * 0.5) + kChordSlack;
  return wide * wide;
}

void rotationFromAngleAxis(double const* r, double* R) {
  const double angle = std::sqrt((r[0] * r[0] + r[1] * r[1]) + r[2] * r[2]);
  if (angle == 0.0) {
    for (int e = 0; e < 9; ++e) R[e] = (e % 4 == 0) ? 1.0 : 0.0;
    return;
  }
  const double kx = r[0] / angle, ky = r[1] / angle, kz = r[2] / angle;
  const double s = std::sin(angle);
  // 1 - cos(angle) as 2 sin^2(angle/2), without the cancellation near 0.
  const double h = std::sin(angle * 0.5);
  const double c1 = (2.0 * h) * h;
  const double c = 1.0 - c1;
  // R = cos I + (1 - cos) k k^T + sin [k]x, column-major.
  R[0] = c + c1 * (kx * kx);
  R[1] = c1 * (kx * ky) + s * kz;
  R[2] = c1 * (kx * kz) - s * ky;
  R[3] = c1 * (kx * ky) - s * kz;
  R[4] = c + c1 * (ky * ky);
  R[5] = c1 * (ky * kz) + s * kx;
  R[6] = c1 * (kx * kz) + s * ky;
  R[7] = c1 * (ky * kz) - s * kx;
  R[8] = c + c1 * (kz * kz);
}

char const* searchEndName(SearchEnd end) {
  switch (end) {
    case SearchEnd::Certified:
      return "certified";
    case SearchEnd::SizeLimit:
      return "size limit";
    case SearchEnd::NodeLimit:
      return "node limit";
    case SearchEnd::TimeLimit:
      return "time limit";
    case SearchEnd::MemoryLimit:
      return "memory limit";
  }
  return "certified";
}

SearchResult searchRotation(double const* X, double const* Y, std::int32_t count, double eps,
                            double const* start, SearchLimits const& limits, Workers*,
                            Watch* watch) {
  SearchResult result;
  SearchState s{X, Y, count, chordSquared(eps), result, {}, {}};
  result.count = countInliers(result.R, X, Y, count, s.chordSq);
  if (start != nullptr) {
    const std::int32_t startCount = countInliers(start, X, Y, count, s.chordSq);
    if (startCount > result.count) {
      std::copy(start, start + 9, result.R);
      result.count = startCount;
    }
  }
  search(s, limits, watch);
  return result;
}

}  // namespace cull
