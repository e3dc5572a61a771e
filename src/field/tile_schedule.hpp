#pragma once
// The order in which tiles may run: a dependency schedule over tasks
// (tile x, tile y, block), run on several threads without a barrier between
// passes or blocks.
//
// Along each axis the tiles follow each other in a wave: along a line from
// the first tile to the last, or from both ends to a meeting tile, around a
// ring from the seam tile both ways to the meeting tile (tile_plan.hpp). A tile may run block b once the tiles
// before it in the wave, along either axis, have finished block b, and the
// tiles after it diagonally (or along the one axis where none follows, or
// itself) have finished block b - 1: by then nothing it reads is still to be
// written and nothing it overwrites is still to be read (tile_plan.hpp).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace morvane {

struct TileTask {
  std::int32_t tx;
  std::int32_t ty;
  std::int32_t block;
};

struct ScheduleAxis {
  std::int32_t tiles = 1;
  bool ring = false;
  // A line's tiles follow each other from both ends toward this one
  // (TilePlan::meetingRow); -1: the last, a wave from first to last.
  std::int32_t meeting = -1;
};

// A hold on tile rows [firstRow, endRow) at block `block`: their tasks of
// that block wait for the gate, which is ready once every task of those
// rows before it has finished. The other rows go on meanwhile, up to what
// depends on the held tasks. (A band's exchange of ghost rows with its
// neighbours: the rows it sends are done, the rows it receives are no
// longer read, and the rest of the band is not held up.)
struct ScheduleGate {
  std::int32_t firstRow = 0;
  std::int32_t endRow = 0;
  std::int32_t block = 1;  // 1 to blocks - 1
};

enum class GateState { waiting, open, failed };

struct ScheduleGates {
  std::vector<ScheduleGate> gates;
  // Asked about gate i, again and again from the time it is ready until it
  // answers open (or failed: then no further task starts, as on a stop),
  // only ever on the thread that called runTileSchedule, between its tasks.
  std::function<GateState(std::size_t gate)> advance;
};

// Runs run(task) once for every tile and block, each task after those it
// depends on: on one thread block by block in wave order, otherwise on
// `threads` threads, where calls of run overlap. Once `stopped` (if given)
// returns true, asked before each task, no further task starts and the
// call returns when the running ones have finished. Tasks held by `gates`
// (if given) start once their gate has opened. Returns false when a task
// was left unrun (a stop or a failed gate).
bool runTileSchedule(ScheduleAxis x, ScheduleAxis y, std::int32_t blocks, int threads,
                     const std::function<void(const TileTask&)>& run, const std::function<bool()>& stopped = {},
                     const ScheduleGates* gates = nullptr);

}  // namespace morvane
