#include <morvane/height_grid.hpp>

#include <cstdint>
#include <utility>

#include "base/memory.hpp"
#include "field/grid_memory.hpp"

namespace morvane {

std::size_t nodeCount(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

HeightGrid::HeightGrid(std::int32_t width, std::int32_t height)
    : width_(width), height_(height), size_(nodeCount(width, height)) {
  // for_overwrite: every sample is written by the initial field, so zeroing
  // here would only touch the memory twice.
  if (size_ > 0) {
    samples_ = allocateSamples(size_);
  }
}

HeightGrid::HeightGrid(std::int32_t width, std::int32_t height, SampleArray samples)
    : width_(width), height_(height), size_(nodeCount(width, height)), samples_(std::move(samples)) {}

GridPair allocateGridPair(std::int32_t width, std::int32_t height) {
  GridPair pair;
  pair.grids[0] = HeightGrid(width, height);
  pair.grids[1] = HeightGrid(width, height);
  return pair;
}

}  // namespace morvane
