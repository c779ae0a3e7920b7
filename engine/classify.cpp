#include "engine/classify.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstddef>
#include <limits>
#include <mutex>

#include "engine/bits.h"
#include "engine/lanes.h"
#include "engine/workers.h"
#include "geometry/angles.h"
#include "geometry/boundingInterval.h"
#include "geometry/feasibleRegrionAngles.h"

namespace cull {

namespace {

// Row r of a row-major matrix applied to v, the products added left to right.
inline double rowDot(double const* R, int r, double const* v) {
  return (R[3 * r] * v[0] + R[3 * r + 1] * v[1]) + R[3 * r + 2] * v[2];
}

inline void appendLabel(LimitLabel* labels, std::int32_t& labelCount, double limit,
                        std::int16_t label) {
  labels[labelCount].limit = limit;
  labels[labelCount].label = label;
  ++labelCount;
}

}  // namespace

namespace {

// The written classification up to and with its polar-angle test. True when
// that decides the pair (then `decided` holds its class); false when the pair
// passes the test, with what the rest of the classification reads.
struct PolarPass {
  double betax, betay;
  double xx, xy, yx, yy;
  double cosPhi;
  // The slacks, each plus eps; not formed where slacksInside shows that the
  // band cannot reach a pole through them.
  double loWide, hiWide;
  bool slacksInside;
};

inline bool polarDecision(double const* Rx, double const* Ry, double const* x, double const* y,
                          PassAngles const& angles, PolarPass& p, PairClass& decided) {
  const double eps = angles.eps;
  const double tanEps = angles.tanEps;
  const double cx = rowDot(Rx, 2, x);
  double cy = rowDot(Ry, 2, y);
  if (cy > 1.0) cy = 1.0;
  if (cy < -1.0) cy = -1.0;

  // x' at the pole (or the antipode): every rotation about the pole keeps it
  // there, but a rotation that keeps the candidate an inlier may carry the
  // pole itself up to eps away, so y' may lie up to 2 eps off and the pair
  // still be an inlier; the reach also covers the pole test's own width.
  if (1.0 - cx < 1e-12) {
    decided = (1.0 - cy <= 1e-12 || std::acos(cy) <= angles.poleReach) ? PairClass::Certain
                                                                        : PairClass::Skipped;
    return true;
  }
  if (cx + 1.0 < 1e-12) {
    decided = (cy + 1.0 <= 1e-12 || std::acos(cy) >= angles.antipodeReach) ? PairClass::Certain
                                                                            : PairClass::Skipped;
    return true;
  }
  // y' at the pole or the antipode has no azimuth to bound.
  if (1.0 - cy < 1e-12 || cy + 1.0 < 1e-12) {
    decided = PairClass::Certain;
    return true;
  }
  p.betax = std::acos(cx);
  p.betay = std::acos(cy);

  p.xx = rowDot(Rx, 0, x);
  p.xy = rowDot(Rx, 1, x);
  p.yx = rowDot(Ry, 0, y);
  p.yy = rowDot(Ry, 1, y);
  double cosPhi = (p.xx * p.yx + p.xy * p.yy) /
                  std::sqrt((p.yx * p.yx + p.yy * p.yy) * (p.xx * p.xx + p.xy * p.xy));
  // Rounding can carry parallel or opposite azimuths just past +-1, where acos
  // has no value; a NaN stays NaN.
  if (cosPhi > 1.0) cosPhi = 1.0;
  if (cosPhi < -1.0) cosPhi = -1.0;
  p.cosPhi = cosPhi;

  // Polar angles at most fl(2 eps) apart, with x' more than 4 eps + 1e-6
  // from both poles (PassAngles::insideFrom) and a cosine of the azimuth:
  // the written tests that read the slacks all come out false, so the
  // slacks, two arcsines, are not formed.
  //  - The polar-angle test does not skip: both slacks are >= 0 on every
  //    path (betax <= pi), so fl(slack + eps) >= eps and the bound
  //    fl(fl(slack + eps) + eps) >= fl(eps + eps) by monotone rounding.
  //  - The band does not reach a pole through them: for eps <= 0.3 a
  //    computed slack away from its caps is its exact value, at most
  //    2 eps', within 2e-7 (the rounding analysis in engine/lanes.h;
  //    parallel and opposite azimuths give 0 and 2 eps), and the caps need
  //    psi+- (within eps' of betax) within 3.5e-8 of 0 or pi, or a root
  //    l = sin(psi- - eps') or m = sin(psi+ + eps') at or below 0, that is
  //    betax within 2 eps' of a pole: none of which can happen here. So
  //    each slack + eps is at most 3 eps + 2.1e-7, betax - lo - eps is at
  //    least 7.9e-7 and hi + betax + eps at most pi - 7.9e-7, margins that
  //    the few roundings of the written test (below 1e-15 each) and of the
  //    two limits cannot close.
  if (angles.band && p.betax >= angles.insideFrom && p.betax <= angles.insideTo &&
      cosPhi == cosPhi && (p.betax > p.betay ? p.betax - p.betay : p.betay - p.betax) <= eps + eps) {
    p.slacksInside = true;
    return false;
  }
  p.slacksInside = false;
  // Polar angles too far apart for any rotation about the pole. Most pairs
  // end here, so the slack that this test does not read is formed after it.
  if (p.betax > p.betay) {
    p.hiWide = feasibleUpperSlack(tanEps, cx, p.betax, cosPhi, eps) + eps;
    if (p.betax - p.betay > p.hiWide + eps) {
      decided = PairClass::Skipped;
      return true;
    }
    p.loWide = feasibleLowerSlack(tanEps, cx, p.betax, cosPhi, eps) + eps;
  } else {
    p.loWide = feasibleLowerSlack(tanEps, cx, p.betax, cosPhi, eps) + eps;
    if (p.betay - p.betax > p.loWide + eps) {
      decided = PairClass::Skipped;
      return true;
    }
    p.hiWide = feasibleUpperSlack(tanEps, cx, p.betax, cosPhi, eps) + eps;
  }
  return false;
}

}  // namespace

bool countsPair(double const* Rx, double const* Ry, double const* x, double const* y,
                PassAngles const& angles) {
  PolarPass p;
  PairClass decided;
  // Every class after the polar-angle test counts: certain or an interval.
  return !polarDecision(Rx, Ry, x, y, angles, p, decided) || decided != PairClass::Skipped;
}

PairClass classifyPair(double const* Rx, double const* Ry, double const* x, double const* y,
                       PassAngles const& angles, LimitLabel* labels, std::int32_t& labelCount) {
  PolarPass p;
  PairClass decided;
  if (polarDecision(Rx, Ry, x, y, angles, p, decided)) return decided;
  const double eps = angles.eps;
  const double betax = p.betax;
  const double betay = p.betay;

  // The band of feasible positions reaches a pole: no azimuth bound.
  if ((!p.slacksInside && ((betax - p.loWide) - eps <= 0.0 || (p.hiWide + betax) + eps >= kPi)) ||
      betay - eps <= 0.0 || betay + eps >= kPi) {
    return PairClass::Certain;
  }

  const double acosPhi = std::acos(p.cosPhi);
  const double phi = (p.xx * p.yy - p.xy * p.yx >= 0.0) ? acosPhi : kTwoPi - acosPhi;

  double lower;
  double upper;
  if (!angularBoundingInterval(phi, betax, betay, angles.sines, lower, upper)) return PairClass::Certain;
  // Ends without a usable value (a NaN direction, or an interval that rounding
  // pushed to infinity) bound nothing; they must also never reach the sort.
  if (!std::isfinite(lower) || !std::isfinite(upper)) return PairClass::Certain;
  if (lower <= 0.0 && upper >= kTwoPi) return PairClass::Certain;

  double a;
  double b;
  if (lower < 0.0) {
    a = lower + kTwoPi;
    b = upper;
  } else if (upper > kTwoPi) {
    a = lower;
    b = upper - kTwoPi;
  } else {
    appendLabel(labels, labelCount, lower, 1);
    appendLabel(labels, labelCount, upper, -1);
    return PairClass::Interval;
  }
  // The interval wraps through angle 0: the arcs [0, b] and [a, 2pi].
  if (b >= a) return PairClass::Certain;
  appendLabel(labels, labelCount, 0.0, 1);
  appendLabel(labels, labelCount, b, -1);
  appendLabel(labels, labelCount, a, 1);
  appendLabel(labels, labelCount, kTwoPi, -1);
  return PairClass::Interval;
}

namespace {

// The shortest rotation onto the pole, accurate where 1 + v_z is not small.
void alignToPoleNear(double const* v, double* R) {
  const double s = std::sqrt(2.0 * (1.0 + v[2]));
  const double r = 1.0 / s;
  // Unit quaternion (qx, qy, 0, qw) of the rotation about (v_y, -v_x, 0).
  const double qx = r * v[1];
  const double qy = -(r * v[0]);
  const double qw = s * 0.5;
  const double tx = 2.0 * qx;
  const double ty = 2.0 * qy;
  R[0] = 1.0 - ty * qy;
  R[1] = qx * ty;
  R[2] = qw * ty;
  R[3] = qx * ty;
  R[4] = 1.0 - tx * qx;
  R[5] = -(qw * tx);
  R[6] = -(qw * ty);
  R[7] = qw * tx;
  R[8] = 1.0 - (ty * qy + tx * qx);
}

}  // namespace

void alignToPole(double const* v, double* R) {
  if (v[2] < -0.9999) {
    // Through the antipode: the rotation of -v onto the pole, then a half
    // turn about the x axis, which carries the pole's antipode onto it.
    const double minusV[3] = {-v[0], -v[1], -v[2]};
    alignToPoleNear(minusV, R);
    for (int e = 3; e < 9; ++e) R[e] = -R[e];
    return;
  }
  alignToPoleNear(v, R);
}

PassAngles passAngles(double eps) {
  // A floor for the bounds. Below about 1e-7 the frame arithmetic's own
  // rounding (near a pole, acos and asin next to +-1 lose some 1e-8 of an
  // angle) is larger than eps, and bounds computed at eps stop being bounds.
  // So the classification works with eps' = max(eps, kEpsFloor), while the
  // rotation check counts with eps itself. That is sound: every rotation
  // that makes the candidate an inlier at eps does so at eps' >= eps, and
  // every inlier of it at eps is one at eps'; so the bound on the inliers at
  // eps' is a bound on the inliers at eps, and a candidate whose bound falls
  // below a count made at eps cannot belong to a rotation that reaches it.
  // For eps >= kEpsFloor nothing changes; a NaN stays NaN.
  if (eps < kEpsFloor) eps = kEpsFloor;
  PassAngles angles;
  angles.eps = eps;
  angles.tanEps = std::tan(eps);
  angles.sines = epsSines(eps);
  angles.poleReach = (eps + eps) + 1.5e-6;
  angles.antipodeReach = (kPi - (eps + eps)) - 1.5e-6;
  // The lanes' angles (engine/lanes.h); a NaN eps gives NaN cosines, with
  // which the lanes decide nothing.
  angles.farCos = eps <= 0.5 ? std::cos(4.0 * eps + 1e-6) : -2.0;
  const double near = 2.0 * eps - 1e-6;
  angles.nearCos = near >= kPi ? -1.0 : std::cos(near);
  // The band test's (engine/band.h).
  angles.band = eps <= 0.3;
  angles.cosEps = std::cos(eps);
  angles.sinGapNear = std::sin(2.0 * eps - 1e-6);
  angles.sinGapFar = std::sin(2.0 * eps + 1e-6);
  angles.sinTurnNear = std::sin(3.0 * eps - 1e-6);
  angles.sinTurnFar = std::sin(3.0 * eps + 1e-6);
  angles.cosCapReach = std::cos(eps + 1e-3);
  const double reach = eps + 1e-7;
  angles.reachCos = reach < kPi ? std::cos(reach) : -2.0;
  angles.insideFrom = 4.0 * eps + 1e-6;
  angles.insideTo = kPi - angles.insideFrom;
  return angles;
}

bool unitColumns(double const* X, double const* Y, std::int32_t count) {
  const std::ptrdiff_t n = count;
  for (double const* V : {X, Y}) {
    for (std::ptrdiff_t k = 0; k < n; ++k) {
      const double v0 = V[k], v1 = V[n + k], v2 = V[2 * n + k];
      const double s = (v0 * v0 + v1 * v1) + v2 * v2;
      const bool finite = std::isfinite(v0) && std::isfinite(v1) && std::isfinite(v2);
      if (finite && !(std::fabs(s - 1.0) <= 1e-13)) return false;
    }
  }
  return true;
}

namespace {

// What shows, before a candidate's classification ends, that its sweep falls
// short of the bound and that its rotation check cannot raise it, so that
// the pass removes it as the sweep would, with nothing else to change.
//
// The sweep. With K >= certain + intervals (countBound; certain holds the
// candidate's own 1) and S the intervals classified so far, ub = certain +
// the most intervals whose records enclose one record of the sorted
// sequence; each interval adds at most 1 at any record (also where rounding
// made its ends equal), and an interval of S adds 1 only at a limit within
// its closed ends (each arc of a wrapped one on its own). So ub <= K - |S| + the most intervals of S at one
// limit, and those at one limit all touch its bin: the bins cut [0, 2pi]
// into equal parts by fl(limit * (kBins / 2pi)), which never decreases as
// the limit grows, so an arc touches every bin from its first end's to its
// last end's.
//
// The rotation check. Its rotation Rc = Ry^T M, M = Rz(theta) Rx as
// computed, keeps Rx's third row in M's, and Rz's third row is (0, 0, 1): M
// moves Rx x_k about the pole, keeping its polar angle within 1e-15. An
// inlier k of Rc (a residual within chordSq, of columns unit within 1e-13)
// has Rc x_k within eps + 1e-13 of y_k; Ry, whose rows are orthonormal
// within 1e-10 (laneFrame), turns both alike within 1e-9, so Ry y_k and
// Ry Rc x_k, itself M x_k within 1e-9, lie within eps + 3e-9; polar angles
// differ by at most the angle between their directions, so those of x_k
// and y_k in the candidate's frames are within eps + 5e-9, and eps <= eps'.
// The cosine test at eps' + 1e-7 decides the gap within 1e-9 (engine/
// lanes.h): a pair it marks far is no inlier of Rc, whatever theta, and the
// pairs it leaves, the candidate's own among them (on the poles), bound the
// check's count.
struct SweepBound {
  static constexpr std::int32_t kBins = 256;
  std::int64_t countBound = 0;  // K; 0: nothing is shown
  std::int32_t intervals = 0;   // |S|
  // Arcs of S that start in each bin, less those that ended in the bin
  // before it.
  std::int32_t starts[kBins + 1] = {};
  bool reachTooFar = false;  // the check was shown able to raise the bound

  static std::int32_t binOf(double limit) {
    const double b = limit * (kBins / kTwoPi);
    return b < kBins ? (b > 0.0 ? static_cast<std::int32_t>(b) : 0) : kBins - 1;
  }
  // The records of one interval: pairs of an opening and a closing end.
  void add(LimitLabel const* records, std::int32_t n) {
    ++intervals;
    for (std::int32_t r = 0; r + 1 < n; r += 2) {
      ++starts[binOf(records[r].limit)];
      --starts[binOf(records[r + 1].limit) + 1];
    }
  }
  std::int32_t mostInOneBin() const {
    std::int32_t most = 0;
    for (std::int32_t b = 0, run = 0; b < kBins; ++b) {
      run += starts[b];
      most = std::max(most, run);
    }
    return most;
  }
};

// Positions begin .. end-1 that the lanes in `frame` do not mark far.
std::int64_t notFar(Pass const& pass, LaneFrame const& frame, std::int32_t begin,
                    std::int32_t end) {
  Tile tile;
  LaneMarks marks;
  std::int64_t left = 0;
  for (std::int32_t block = begin; block < end; block += kTile) {
    const std::int32_t size = end - block > kTile ? kTile : end - block;
    loadTile(pass.X, pass.Y, pass.stride, block, size, tile);
    markTile(tile, &frame, &marks, 1);
    for (std::int32_t w = 0; w < kTileWords; ++w)
      left += bitCount(tileWord(size, w) & ~marks.far[w]);
  }
  return left;
}

struct ReachJob {
  Pass const* pass;
  LaneFrame frame;
  std::int32_t share;
  std::int32_t shares;
  alignas(64) std::atomic<std::int32_t> next{0};
  alignas(64) std::atomic<std::int64_t> left{0};
};

void reachShares(void* context, std::int32_t) {
  auto& job = *static_cast<ReachJob*>(context);
  for (;;) {
    const std::int32_t s = job.next.fetch_add(1, std::memory_order_relaxed);
    if (s >= job.shares) return;
    const std::int32_t begin = s * job.share;
    const std::int32_t end = job.pass->count - begin > job.share ? begin + job.share : job.pass->count;
    job.left.fetch_add(notFar(*job.pass, job.frame, begin, end), std::memory_order_relaxed);
  }
}

// The positions of the pass that the cosine test at eps' + 1e-7 does not
// mark far, the candidate's own among them; on the pass's threads, which
// take four classification shares at a time (a share of this test is
// cheaper).
std::int64_t withinReach(Pass const& pass, Candidate const& c) {
  ReachJob job;
  job.pass = &pass;
  job.frame = reachFrameOf(pass, c.Rx, c.Ry);
  const std::int32_t threads = pass.workers != nullptr ? pass.workers->size() : 1;
  job.share = threads > 1 ? 4 * pass.workers->shareFor(pass.count) : pass.count;
  job.shares = job.share > 0 ? pass.count / job.share + (pass.count % job.share != 0 ? 1 : 0) : 0;
  if (threads <= 1 || job.shares <= 1) return notFar(pass, job.frame, 0, pass.count);
  pass.workers->run(reachShares, &job, std::min(threads, job.shares));
  return job.left.load(std::memory_order_relaxed);
}

// Whether the bound shows the candidate short (see SweepBound).
bool showsShort(Pass const& pass, Candidate const& c, SweepBound& bound) {
  if (bound.reachTooFar || bound.countBound - bound.intervals >= pass.lowerBound) return false;
  if (bound.countBound - bound.intervals + bound.mostInOneBin() >= pass.lowerBound) return false;
  bound.reachTooFar = withinReach(pass, c) > pass.lowerBound;
  return !bound.reachTooFar;
}

// Classifies the positions begin .. end-1 of the candidate (i skipped),
// writing their labels from `labels` on. `before` is at least what the
// positions before begin count, the candidate's own 1 included (1 for a run
// from position 0). Stops before position k once before + what the run
// counted + (count - k) < lowerBound: then, with every later position
// counted at most once, the candidate's whole count falls short too. Pairs
// the lanes show skipped are passed by: the written classification would
// skip them. With a bound that has a countBound, also stops after a tile
// where it shows the candidate short, setting `shown`.
ShareCounts classifyRange(Pass const& pass, Candidate const& c, std::int32_t begin,
                          std::int32_t end, std::int64_t before, LimitLabel* labels,
                          SweepBound* bound, bool& shown) {
  ShareCounts s{0, 0, 0};
  const LaneFrame frame = laneFrameOf(pass, c.Rx, c.Ry);
  Tile tile;
  LaneMarks marks;
  for (std::int32_t block = begin; block < end; block += kTile) {
    const std::int32_t size = end - block > kTile ? kTile : end - block;
    loadTile(pass.X, pass.Y, pass.stride, block, size, tile);
    markTile(tile, &frame, &marks, 1);
    for (std::int32_t w = 0; w < kTileWords; ++w) {
      // The stop test is made before the positions left only: a skipped
      // position changes no count, so a test that would fail at one fails
      // again at the next position tested, with the same counts.
      for (std::uint64_t left = ~marks.far[w] & tileWord(size, w); left != 0; left &= left - 1) {
        const std::int32_t j = 64 * w + trailingZeros(left);
        const std::int32_t k = block + j;
        if (k == c.i) continue;
        // Formed in 64 bits: the sum can reach count + 1.
        if (before + s.certain + s.intervals + (std::int64_t{pass.count} - k) < pass.lowerBound)
          return s;
        double x[3], y[3];
        directionsAt(pass, k, x, y);
        const std::int32_t from = s.labelCount;
        switch (classifyPair(c.Rx, c.Ry, x, y, pass.angles, labels, s.labelCount)) {
          case PairClass::Certain:
            ++s.certain;
            break;
          case PairClass::Interval:
            ++s.intervals;
            if (bound != nullptr) bound->add(labels + from, s.labelCount - from);
            break;
          case PairClass::Skipped:
            break;
        }
      }
    }
    if (bound != nullptr && bound->countBound > 0 && showsShort(pass, c, *bound)) {
      shown = true;
      return s;
    }
  }
  return s;
}

// A stop test that never fires: the shares of several threads classify to
// their end, and one test for all of them decides when to give up.
constexpr std::int64_t kNoStop = std::numeric_limits<std::int32_t>::max() * std::int64_t{4};

struct ClassifyJob {
  Pass const* pass;
  Candidate const* candidate;
  std::int32_t share;   // positions per share
  std::int32_t shares;  // ceil(count / share)
  // Each on a cache line of its own, apart from what the threads only read.
  alignas(64) std::atomic<std::int32_t> next{0};
  // Positions known not to count, the candidate's own left out.
  alignas(64) std::atomic<std::int64_t> skipped{0};
  // Where not null, what each thread's shares found of the sweep's bound is
  // joined here as the thread ends.
  SweepBound* joined = nullptr;
  std::mutex joining;
};

// Takes shares in increasing order until none is left or the candidate can
// no longer reach the bound. Share s writes its labels from 4 * its first
// position on, where no other share writes: a pair writes at most 4.
void takeShares(ClassifyJob& job, SweepBound* bound) {
  Pass const& pass = *job.pass;
  Candidate const& c = *job.candidate;
  const std::int32_t share = job.share;
  const std::int32_t shares = job.shares;
  for (;;) {
    const std::int32_t s = job.next.fetch_add(1, std::memory_order_relaxed);
    if (s >= shares) return;
    ShareCounts& out = pass.shareCounts[s];
    // The whole count is at most count - skipped: the candidate's 1 and one
    // for every other position not known to be skipped.
    if (pass.count - job.skipped.load(std::memory_order_relaxed) < pass.lowerBound) {
      out = ShareCounts{0, 0, 0};
      return;
    }
    const std::int32_t begin = s * share;
    const std::int32_t end = pass.count - begin > share ? begin + share : pass.count;
    bool shown = false;
    out = classifyRange(pass, c, begin, end, kNoStop,
                        pass.labels + 4 * static_cast<std::ptrdiff_t>(begin), bound, shown);
    const std::int32_t others = (end - begin) - (c.i >= begin && c.i < end ? 1 : 0);
    job.skipped.fetch_add(others - out.certain - out.intervals, std::memory_order_relaxed);
  }
}

void classifyShares(void* context, std::int32_t) {
  auto& job = *static_cast<ClassifyJob*>(context);
  if (job.joined == nullptr) {
    takeShares(job, nullptr);
    return;
  }
  SweepBound mine;  // no countBound: it only gathers
  takeShares(job, &mine);
  const std::lock_guard<std::mutex> hold(job.joining);
  job.joined->intervals += mine.intervals;
  for (std::int32_t b = 0; b <= SweepBound::kBins; ++b) job.joined->starts[b] += mine.starts[b];
}

}  // namespace

void classifyPairs(Pass const& pass, Candidate& candidate) {
  double x[3], y[3];
  directionsAt(pass, candidate.i, x, y);
  alignToPole(x, candidate.Rx);
  alignToPole(y, candidate.Ry);

  const std::int32_t threads = pass.workers != nullptr ? pass.workers->size() : 1;
  const std::int32_t share =
      pass.workers != nullptr ? pass.workers->shareFor(pass.count) : pass.count;
  const std::int32_t shares = pass.count / share + (pass.count % share != 0 ? 1 : 0);
  candidate.fallsShort = false;
  if (threads <= 1 || shares <= 1) {
    SweepBound bound;
    bound.countBound = candidate.countBound;
    const ShareCounts s = classifyRange(pass, candidate, 0, pass.count, 1, pass.labels, &bound,
                                        candidate.fallsShort);
    candidate.certain = 1 + s.certain;
    candidate.intervals = s.intervals;
    candidate.labelCount = s.labelCount;
    return;
  }

  // Several threads give up only together, at a test of their own; the
  // decision is still the one thread's. A share is given up only when even
  // counting every position not known to be skipped the candidate could not
  // reach the bound; then the sum of the shares done, at most the whole
  // count, falls short too, and so does the one thread, whether it stopped
  // or not, since each position it did not visit counts at most once. When
  // no share is given up, the sum is the whole count, and when that reaches
  // the bound the one thread never stopped either; the labels, joined in the
  // order of the shares, are then its sequence.
  ClassifyJob job;
  job.pass = &pass;
  job.candidate = &candidate;
  job.share = share;
  job.shares = shares;
  // With a count bound, the threads first classify the leading shares that
  // likely hold enough intervals to show the candidate short (see
  // SweepBound: about K - lowerBound of them, a few in a hundred at one
  // limit), and go on with the rest only where they do not.
  const std::int64_t countBound = candidate.countBound;
  const std::int64_t leading =
      countBound > 0 ? (3 * (countBound - pass.lowerBound) * shares) / (2 * countBound) + 1 : shares;
  if (leading < shares / 2) {
    SweepBound bound;
    job.joined = &bound;
    job.shares = static_cast<std::int32_t>(leading);
    pass.workers->run(classifyShares, &job, std::min<std::int32_t>(threads, job.shares));
    bound.countBound = countBound;
    if (showsShort(pass, candidate, bound)) {
      candidate.fallsShort = true;
      return;
    }
    job.joined = nullptr;
    job.next.store(job.shares, std::memory_order_relaxed);
    job.shares = shares;
  }
  pass.workers->run(classifyShares, &job, std::min(threads, shares - job.next.load()));

  const std::int32_t done = std::min(job.next.load(std::memory_order_relaxed), shares);
  std::int32_t certain = 1;
  std::int32_t intervals = 0;
  for (std::int32_t s = 0; s < done; ++s) {
    certain += pass.shareCounts[s].certain;
    intervals += pass.shareCounts[s].intervals;
  }
  candidate.certain = certain;
  candidate.intervals = intervals;
  candidate.labelCount = 0;
  // Most candidates fall short and their labels are never read: they are
  // gathered only for a candidate that reaches the bound.
  if (std::int64_t{certain} + intervals < pass.lowerBound) return;
  std::int32_t labelCount = 0;
  for (std::int32_t s = 0; s < done; ++s) {
    const std::int32_t n = pass.shareCounts[s].labelCount;
    LimitLabel const* from = pass.labels + 4 * static_cast<std::ptrdiff_t>(s) * share;
    if (from != pass.labels + labelCount) std::copy(from, from + n, pass.labels + labelCount);
    labelCount += n;
  }
  candidate.labelCount = labelCount;
}

}  // namespace cull
