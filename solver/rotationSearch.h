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
// A time limit makes the result depend on the machine and its load; the
// others do not.
struct SearchLimits {
  std::int64_t maxNodes = 4000000;           // cubes evaluated
  double minHalfSide = 1e-9;                 // radians: smaller cubes are not split
  std::int64_t maxMemory = std::int64_t{1} << 29;  // bytes held by queued cubes
  double timeLimit = std::numeric_limits<double>::infinity();  // seconds
};

enum class SearchEnd {
  Certified,    // no rotation has more inliers than the count found
  SizeLimit,    // cubes that could still beat it reached minHalfSide
  NodeLimit,    // maxNodes cubes were evaluated
  TimeLimit,    // timeLimit seconds had passed
  MemoryLimit,  // the queued cubes held maxMemory bytes
};

// "certified", "size limit", "node limit", "time limit", "memory limit":
// what every front end calls the end of a search.
char const* searchEndName(SearchEnd end);

struct SearchResult {
  double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::int32_t count = 0;       // inliers of R among the given correspondences
  std::int32_t upperBound = 0;  // no rotation has more; equals count when certified
  std::int64_t nodes = 0;       // cubes evaluated
  SearchEnd end = SearchEnd::Certified;
};

// Searches the rotations, as angle-axis vectors in the cube [-pi, pi]^3, for
// one with the most inliers among the `count` unit directions X and Y (x, y, z
// triples). Cubes are split in eight, largest upper bound first; a cube is
// dropped once its bound cannot beat the best count found. `start`, when not
// null, is a rotation to begin from (the pruning's), counted here.
//
// The result is the same for the same input, bit for bit, for any number of
// threads in `workers` (null: the calling thread alone). The heap holds the
// queue; std::bad_alloc leaves nothing behind. `watch`, when given, is
// ticked on the calling thread as the search goes, with its progress at the
// search's stage; when its monitor asks to stop, Cancelled is thrown.
SearchResult searchRotation(double const* X, double const* Y, std::int32_t count, double eps,
                            double const* start, SearchLimits const& limits = {},
                            Workers* workers = nullptr, Watch* watch = nullptr);

}  // namespace cull
