#pragma once
// The order in which tiles may run: a dependency schedule over tasks
// (tile x, tile y, block), run on several threads without a barrier between
// passes or blocks.
//
// A tile may run block b once its left and upper neighbours have finished
// block b, and the tile diagonally below-right (clamped to the grid) has
// finished block b - 1: by then nothing it reads is still to be written and
// nothing it overwrites is still to be read (tile_plan.hpp).

#include <cstdint>
#include <functional>

namespace morvane {

struct TileTask {
  std::int32_t tx;
  std::int32_t ty;
  std::int32_t block;
};

// Runs run(task) once for every tile and block, on `threads` threads (at
// least 2), each task after those it depends on. Calls of run overlap.
void runTileSchedule(std::int32_t tilesX, std::int32_t tilesY, std::int32_t blocks, int threads,
                     const std::function<void(const TileTask&)>& run);

}  // namespace morvane
