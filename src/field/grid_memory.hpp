#pragma once
// Memory for a grid's samples. From 2 MiB up the samples start on a 2 MiB
// boundary and are advised as huge pages, so every whole 2 MiB of the grid
// can be one (a 1024 x 1024 grid from the allocator starts anywhere and
// gets at most one huge page of its two).

#include <cstddef>

#include <morvane/height_grid.hpp>

namespace morvane {

// `count` samples, not initialised; throws std::bad_alloc.
SampleArray allocateSamples(std::size_t count);

}  // namespace morvane
