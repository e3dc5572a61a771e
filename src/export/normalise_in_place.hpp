#pragma once
// normaliseField with what a program reports about the map: the range the
// field was rescaled by, and how many nodes came out not finite (written as
// 0 by every writer).

#include <cstddef>

#include <morvane/height_grid.hpp>

#include "export/height_range.hpp"

namespace morvane {

// Normalises `grid` in place as normaliseField does and returns the range
// it used (lo == hi: a flat map, now all not-a-numbers). Reports the stage
// "normalising".
HeightRange normaliseInPlace(HeightGrid& grid, int threads);

// Nodes of `grid` that are not finite.
std::size_t countNonFinite(const HeightGrid& grid, int threads);

}  // namespace morvane
