#include "engine/rotationCheck.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/workers.h"

namespace cull {

namespace {

inline double rowDot(double const* R, int r, double const* v) {
  return (R[3 * r] * v[0] + R[3 * r + 1] * v[1]) + R[3 * r + 2] * v[2];
}

// Positions a thread takes at least.
constexpr std::int32_t kStretchPerThread = 2048;

struct CheckJob {
  Pass const* pass;
  Candidate const* candidate;
  double cosTheta;
  double sinTheta;
  std::int32_t parts;
  std::int32_t counts[kMaxThreads];
};

inline std::int32_t stretchBegin(std::int32_t count, std::int32_t part, std::int32_t parts) {
  return static_cast<std::int32_t>(std::int64_t{count} * part / parts);
}

// Inliers among positions begin .. end-1. Stops before position k once even
// every position before begin, everything counted here and every position
// from k on could not exceed the bound.
std::int32_t countInliers(Pass const& pass, Candidate const& c, double cosTheta, double sinTheta,
                          std::int32_t begin, std::int32_t end) {
  double const* Rx = c.Rx;
  double const* Ry = c.Ry;
  const double chordSq = pass.chordSq;
  double* dist = pass.dist;
  std::int32_t m = 0;
  for (std::int32_t k = begin; k < end; ++k) {
    if (!(std::int64_t{begin} + m + (pass.count - k) > pass.lowerBound)) break;
    double const* x = pass.X + 3 * static_cast<std::ptrdiff_t>(k);
    double const* y = pass.Y + 3 * static_cast<std::ptrdiff_t>(k);
    const double px = rowDot(Rx, 0, x);
    const double py = rowDot(Rx, 1, x);
    // u = Rz(theta) Rx x_k against v = Ry y_k, one coordinate at a time so
    // that an outlier is given up as early as possible.
    const double ux = cosTheta * px - sinTheta * py;
    const double vx = rowDot(Ry, 0, y);
    double d = (ux - vx) * (ux - vx);
    dist[k] = d;
    if (d > chordSq) continue;
    const double uy = sinTheta * px + cosTheta * py;
    const double vy = rowDot(Ry, 1, y);
    d = d + (uy - vy) * (uy - vy);
    dist[k] = d;
    if (d > chordSq) continue;
    const double uz = rowDot(Rx, 2, x);
    const double vz = rowDot(Ry, 2, y);
    d = d + (uz - vz) * (uz - vz);
    dist[k] = d;
    if (d <= chordSq) ++m;
  }
  return m;
}

void checkPart(void* context, std::int32_t part) {
  auto& job = *static_cast<CheckJob*>(context);
  const std::int32_t count = job.pass->count;
  job.counts[part] = countInliers(*job.pass, *job.candidate, job.cosTheta, job.sinTheta,
                                  stretchBegin(count, part, job.parts),
                                  stretchBegin(count, part + 1, job.parts));
}

}  // namespace

double chordSquared(double eps) {
  const double h = std::sin(eps * 0.5);
  return (4.0 * h) * h;
}

std::int32_t checkCandidateRotation(Pass& pass, Candidate const& candidate, double theta,
                                    std::vector<bool>& pending, double* R) {
  CheckJob job;
  job.pass = &pass;
  job.candidate = &candidate;
  job.cosTheta = std::cos(theta);
  job.sinTheta = std::sin(theta);
  const std::int32_t threads = pass.workers != nullptr ? pass.workers->size() : 1;
  job.parts = std::min({threads, kMaxThreads, std::max(1, pass.count / kStretchPerThread)});
  // Each stretch stops only when even a count of every position before it
  // could not beat the bound, so a stop means the whole count cannot beat it;
  // then the sum of the stretches, at most the whole count, does not either.
  // A sum that beats the bound is therefore the whole count, with every
  // distance fresh, as with one thread.
  if (job.parts <= 1) {
    job.counts[0] = countInliers(pass, candidate, job.cosTheta, job.sinTheta, 0, pass.count);
  } else {
    pass.workers->run(checkPart, &job, job.parts);
  }
  std::int32_t m = 0;
  for (std::int32_t part = 0; part < job.parts; ++part) m += job.counts[part];

  if (m > pass.lowerBound) {
    double const* Rx = candidate.Rx;
    double const* Ry = candidate.Ry;
    for (std::int32_t k = candidate.i + 1; k < pass.count; ++k)
      pending[static_cast<std::size_t>(k)] = pass.dist[k] > pass.chordSq;
    for (int j = 0; j < 3; ++j) {
      const double m0 = job.cosTheta * Rx[j] - job.sinTheta * Rx[3 + j];
      const double m1 = job.sinTheta * Rx[j] + job.cosTheta * Rx[3 + j];
      const double m2 = Rx[6 + j];
      for (int r = 0; r < 3; ++r) {
        R[r + 3 * j] = (Ry[r] * m0 + Ry[3 + r] * m1) + Ry[6 + r] * m2;
      }
    }
    pass.lowerBound = m;
  }
  return m;
}

}  // namespace cull
