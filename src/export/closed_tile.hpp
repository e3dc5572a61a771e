#pragma once
// A wrapped map closed into a tile: its first row and column repeated after
// its last, so that opposite edges hold equal samples, which is how engines
// take a seamless tile (a 1024 x 1024 wrapped map becomes a 1025 x 1025
// Unity tile).

#include <morvane/height_grid.hpp>

namespace morvane {

// width + 1 x height + 1 samples: sample (x, y) of the result is sample
// (x mod width, y mod height) of `map`. Throws std::bad_alloc.
HeightGrid closeWrappedMap(const HeightGrid& map, int threads);

}  // namespace morvane
