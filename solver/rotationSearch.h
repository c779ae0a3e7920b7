#pragma once

#include <cstdint>
#include <limits>

#include "engine/inlierTest.h"

namespace cull {

class Watch;
class Workers;

// Maximum-consensus rotation search by branch and bound.
//
// Correspondence k is an inlier of a rotation R by the test of
// engine/inlierTest.h, the one the pruning's rotation check makes, so a count
// here and a lower bound there mean the same.
//
// Rotation matrices are column-major, element (r, c) at R[r + 3c], as the
// pruning returns them.

// Rodrigues' formula for the angle-axis vector r (angle |r|, axis r/|r|);
// the identity for r = 0.
void rotationFromAngleAxis(double const* r, double* R);

// The squared chord within which R_c x_k must lie from y_k when some rotation
// of the cube of angle-axis vectors with centre c (R_c its rotation) and
// half-side halfSide makes k an inlier under chordSq, rounding included:
// +inf when every correspondence may be one, NaN when none can (chordSq NaN).
double cubeChordSquared(double chordSq, double halfSide);

// Where the search stops. Every limit ends it with an honest upper bound.
// A time limit makes the result depend on the machine and its load: where
// it ends the search, another machine, or the same one busier, may end
// elsewhere. The other limits give the same result everywhere.
struct SearchLimits {
  std::int64_t maxNodes = 4000000;  // cubes evaluated
  double minHalfSide = 1e-9;        // radians: smaller cubes are not split
  // Bytes that queued cubes may hold, with the cubes being split. When the
  // next split would pass it, the search forgets the longest candidate
  // lists of queued cubes (each is found again from all correspondences
  // when its cube's turn comes), and when even that leaves no room, it
  // settles the best queued cube depth-first, holding no more than that
  // cube did: the budget never ends a search, it only costs it work.
  std::int64_t maxMemory = std::int64_t{1} << 29;
  double timeLimit = std::numeric_limits<double>::infinity();  // seconds
  // Work, in residual evaluations (a candidate tested against a cube's
  // rotation, a correspondence recounted), each cube evaluated counting 64
  // more for its rotation and its place in the queue: the search stops
  // once it has done more.
  std::int64_t maxWork = std::numeric_limits<std::int64_t>::max();
};

enum class SearchEnd {
  Certified,  // no rotation has more inliers than the count found
  SizeLimit,  // cubes that could still beat it reached minHalfSide
  NodeLimit,  // maxNodes cubes were evaluated
  TimeLimit,  // timeLimit seconds had passed
  WorkLimit,  // more than maxWork was done
};

// "certified", "size limit", "node limit", "time limit", "work limit":
// what every front end calls the end of a search.
char const* searchEndName(SearchEnd end);

struct SearchResult {
  double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::int32_t count = 0;       // inliers of R among the given correspondences
  std::int32_t upperBound = 0;  // no rotation has more; equals count when certified
  std::int64_t nodes = 0;       // cubes evaluated
  std::int64_t work = 0;        // work done, as SearchLimits::maxWork counts it
  SearchEnd end = SearchEnd::Certified;
};

// Searches the rotations, as angle-axis vectors in the cube [-pi, pi]^3, for
// one with the most inliers among the `count` unit directions X and Y (x, y, z
// triples). `start`, when not null, is a rotation to begin from (the
// pruning's), counted here.
//
// Best first: in rounds, it takes the queued cubes of largest upper bound
// (at most 32, and no more once they hold 2^16 candidates), splits each in
// eight and tests the children, which inherit their parent's candidates;
// a cube is dropped once its bound cannot beat the best count found. Under
// the memory budget it forgets lists or goes depth-first, as
// SearchLimits::maxMemory says.
//
// The result (R, count, upper bound, nodes, work, end) is the same for the
// same input, bit for bit, for any number of threads in `workers` (null:
// the calling thread alone): the threads share the tests of a round in
// fixed blocks of candidates, and everything they find is merged on the
// calling thread in a fixed order. Only a time limit, which depends on the
// machine, its load and the threads, can end it elsewhere.
//
// Memory: the queued cubes hold at most limits.maxMemory bytes (their
// records, about 80 bytes each, and their lists, 4 bytes a candidate),
// with the cubes being split. Beyond it, 44 bytes per correspondence: the
// root's list of all of them, one list found again or the root's own (4
// each), and a round's hits (at most 36) and 2 MiB, for hits beyond the
// largest cube of a round; and about 26 KB per thread. All of it is taken
// from the heap on the calling thread; std::bad_alloc leaves nothing
// behind. `watch`, when given, is ticked on the calling thread between
// rounds, with its progress at the search's stage; when its monitor asks to
// stop, Cancelled is thrown and everything is released.
SearchResult searchRotation(double const* X, double const* Y, std::int32_t count, double eps,
                            double const* start, SearchLimits const& limits = {},
                            Workers* workers = nullptr, Watch* watch = nullptr);

}  // namespace cull
