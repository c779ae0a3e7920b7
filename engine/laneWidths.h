#pragma once

#include "engine/lanes.h"

namespace cull {

// The lanes wider than SSE2, each in a source of its own compiled for its
// instruction set: the AVX2 ones (4 doubles) and the AVX-512 ones (8). They
// exist where GCC or Clang builds for x86-64 outside Windows (whose GCC does
// not align the stack for their spills). AVX2 and AVX-512 bring no fused
// multiply-add here (-ffp-contract=off, and FMA is a feature of its own), so
// every width gives the same bits.

// Whether the lanes of `width` doubles (4 or 8) are built and this CPU (and
// its system) runs them; 1 and 2 always are, on x86-64.
bool laneWidthAvailable(int width);

// Mark as markTile does, check as checkTile does; false, doing nothing,
// where not built.
bool markTileAvx2(Tile const& tile, LaneFrame const* frames, LaneMarks* marks,
                  std::int32_t candidates);
bool markTileAvx512(Tile const& tile, LaneFrame const* frames, LaneMarks* marks,
                    std::int32_t candidates);
bool checkTileAvx2(Tile const& tile, double const* Rc, double chordSq, double* dist,
                   std::int32_t& inliers);
bool checkTileAvx512(Tile const& tile, double const* Rc, double chordSq, double* dist,
                     std::int32_t& inliers);

}  // namespace cull
