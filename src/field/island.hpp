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

}  // namespace morvane
