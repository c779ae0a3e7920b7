#pragma once

// Angle constants shared by the geometry and the engine. Each is the double
// that the formulas were designed with; they are exact doubles, not rounded
// approximations to be recomputed.
namespace cull {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kQuarterPi = 0.7853981633974483;

}  // namespace cull
