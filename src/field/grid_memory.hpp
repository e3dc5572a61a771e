#pragma once
// Memory for a grid's samples. From 2 MiB up the samples start on a 2 MiB
// boundary and are advised as huge pages, so every whole 2 MiB of the grid
// can be one: a 1024 x 1024 grid from the allocator started anywhere and
// got at most one huge page of its two, and with the rest in 4 KiB pages
// its initial field took twice as long on one thread.

#include <cstddef>

#include <morvane/height_grid.hpp>

namespace morvane {

// `count` samples, not initialised; throws std::bad_alloc.
SampleArray allocateSamples(std::size_t count);

}  // namespace morvane
