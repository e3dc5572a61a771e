#pragma once
// The order in which tiles may run: a dependency schedule over tasks
// (tile x, tile y, block), run on several threads without a barrier between
// passes or blocks.
//
// Along each axis the tiles follow each other in a wave: along a line from
// the first tile to the last, around a ring from the seam tile both ways to
// the meeting tile (tile_plan.hpp). A tile may run block b once the tiles
// before it in the wave, along either axis, have finished block b, and the
// tiles after it diagonally (or along the one axis where none follows, or
// itself) have finished block b - 1: by then nothing it reads is still to be
// written and nothing it overwrites is still to be read (tile_plan.hpp).

#include <cstdint>
#include <functional>

namespace morvane {

struct TileTask {
  std::int32_t tx;
  std::int32_t ty;
  std::int32_t block;
};

struct ScheduleAxis {
  std::int32_t tiles = 1;
  bool ring = false;
};

// Runs run(task) once for every tile and block, each task after those it
// depends on: on one thread block by block in wave order, otherwise on
// `threads` threads, where calls of run overlap. Once `stopped` (if given)
// returns true, asked before each task, no further task starts and the
// call returns when the running ones have finished.
void runTileSchedule(ScheduleAxis x, ScheduleAxis y, std::int32_t blocks, int threads,
                     const std::function<void(const TileTask&)>& run,
                     const std::function<bool()>& stopped = {});

}  // namespace morvane
