#pragma once
// normaliseField with what a program reports about the map: the range the
// field was rescaled by, and how many nodes were and came out not finite
// (written as 0 by every writer), counted in the same sweep.

#include <cstddef>

#include <morvane/height_grid.hpp>

#include "export/height_range.hpp"

namespace morvane {

struct NormalisedMap {
  HeightRange range;                // lo == hi: a flat map, now all not-a-numbers
  std::size_t notFiniteBefore = 0;  // nodes not finite in the field
  std::size_t notFiniteAfter = 0;   // normalised values not finite, written as 0
};

// Normalises `grid` in place as normaliseField does, and tells what it
// found. Reports the stage "normalising".
NormalisedMap normaliseInPlace(HeightGrid& grid, int threads);

// The same by a range found beforehand, that of a whole map `grid` is a
// band of; reports the stage "normalising".
NormalisedMap normaliseInPlace(HeightGrid& grid, int threads, const HeightRange& range);

}  // namespace morvane
