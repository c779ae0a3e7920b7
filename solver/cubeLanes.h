#pragma once

#include <cstdint>

namespace cull {

// The search tests candidates against a cube's rotation in blocks of this
// many, their unit directions first copied side by side (one array per
// coordinate) so that vector lanes read them in order; the eight children
// of a cube share one copy.
constexpr std::int32_t kCandidateBlock = 512;

struct CandidateBlock {
  double x0[kCandidateBlock], x1[kCandidateBlock], x2[kCandidateBlock];
  double y0[kCandidateBlock], y1[kCandidateBlock], y2[kCandidateBlock];
  std::int32_t const* ids = nullptr;  // the correspondence of each entry
  std::int32_t count = 0;
};

// Copies the directions of correspondences ids[0 .. count-1] (count at most
// kCandidateBlock) out of the triples X and Y; the block refers to ids.
void gatherCandidates(double const* X, double const* Y, std::int32_t const* ids,
                      std::int32_t count, CandidateBlock& block);

// Tests every entry of the block against the rotation R (column-major) by
// the residual |R x - y|^2 that inlierResidual (engine/inlierTest.h) sums,
// summed here to its end: a partial sum never exceeds the full one, so the
// full sum is within a limit exactly when inlierResidual says so. Writes
// the ids of the entries within `wide` to hits, in block order, and returns
// their number; `inliers` gets how many of those are also within chordSq.
// The same answers on every instruction set: each lane makes the scalar
// operations in their written order.
std::int32_t testCandidates(CandidateBlock const& block, double const* R, double wide,
                            double chordSq, std::int32_t* hits, std::int32_t& inliers);

}  // namespace cull
