#pragma once
// The island edge: the final heights brought down towards the border, to
// the map's lowest height there, so that the map is land surrounded by sea.
//
// With a ramp of R = max(shorter side / 6, 1) nodes and s(e) = t * t *
// (3 - 2 t) for t = min(e / R, 1), node (x, y) becomes
// lowest + (h - lowest) * (s(min(x, width - 1 - x)) * s(min(y, height - 1 - y)))
// in double precision in that order, rounded to single: a product of the
// two axes' ramps, so that the corners round off without a crease along
// their diagonals. Each node's own
// value and place decide it, so bands and threads give the same bits.

#include <cstdint>

#include <morvane/height_grid.hpp>

namespace morvane {

// `rows` are rows firstRow .. firstRow + rows.height() - 1 of a mapWidth x
// mapHeight map whose lowest height is `lowest`.
void shapeIsland(HeightGrid& rows, std::int32_t firstRow, std::int32_t mapHeight, float lowest, int threads);
// The same with a ramp of max(shorter side / rampDivisor, 1) nodes.
void shapeIsland(HeightGrid& rows, std::int32_t firstRow, std::int32_t mapHeight, float lowest, int threads,
                 std::int32_t rampDivisor);

// The round island of a map of octaves, whose relief draws the coast: with
// e = sqrt(a * a + b * b), a = 2 x / (width - 1) - 1 and b = 2 y /
// (height - 1) - 1 (the distance from the middle, 1 at the middle of each
// side), and t = min(max((e - kRoundIslandCore) / (1 - kRoundIslandCore),
// 0), 1), node (x, y) becomes h - kRoundIslandDepth * (highest - lowest) *
// (t * t * (3 - 2 t)), in double in that order, rounded to single:
// untouched inside the core, sunk by the map's relief on and beyond the
// ellipse through the sides' middles, so the coast lies where the relief
// meets the slope between, and the sea floor keeps its relief out to the
// border (a square ramp that brought the border down to the lowest drew a
// frame whose slopes faced the grid's four directions). A band (firstRow,
// mapHeight not 0) as shapeIsland's.
inline constexpr double kRoundIslandCore = 0.2;
inline constexpr double kRoundIslandDepth = 1.0;
void shapeRoundIsland(HeightGrid& map, float lowest, float highest, int threads, std::int32_t firstRow = 0,
                      std::int32_t mapHeight = 0);

}  // namespace morvane
