#pragma once
// A rectangle of a grid, copied: a tile of a map, the middle of a larger
// map solved for the free edge.

#include <cstdint>

#include <morvane/height_grid.hpp>

namespace morvane {

// width x height samples of `from`, from column x0 and row y0 on, which
// must lie inside it.
HeightGrid cropGrid(const HeightGrid& from, std::int32_t x0, std::int32_t y0, std::int32_t width,
                    std::int32_t height, int threads);

}  // namespace morvane
