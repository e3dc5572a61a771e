#pragma once
// The production solver: the passes of solveReference, bit for bit, with a
// vector kernel, every core and blocking in time. The interior is cut into
// tiles that advance several passes at a time while they sit in cache
// (tile_plan.hpp); tiles run as soon as the tiles they depend on are done
// (tile_schedule.hpp), so threads are not held at a barrier between blocks.

#include <cstdint>

#include <morvane/height_grid.hpp>

#include "field/kernels.hpp"
#include "field/tile_plan.hpp"
#include "field/tile_schedule.hpp"
#include "field/wave_coefficients.hpp"

namespace morvane {

struct SolverOptions {
  int threads = 1;
  KernelKind kernel = KernelKind::reference;
  TileGeometry geometry;  // all 0: chosen per grid and thread count
};

// Every CPU this process may use, the fastest kernel, tiles chosen per grid.
SolverOptions defaultSolverOptions();

// Advances tile (task.tx, task.ty) of a pinned grid pair's plan through the
// passes of block task.block, of `iterations` in all, in place in the two
// grids (grids[0] holding the start field): what solve() runs for each task
// of its schedule.
void advancePinnedTile(float* const grids[2], std::int32_t width, std::int32_t iterations, const TilePlan& plan,
                       PassKernel kernel, const WaveCoefficients& weights, const TileTask& task);

// Runs `iterations` passes (none when iterations <= 0); returns the index of
// the grid holding the final field, as solveReference does. Reports its
// progress as the stage "solving", by tiles and blocks.
int solve(GridPair& pair, std::int32_t iterations, const WaveCoefficients& weights,
          const SolverOptions& options);

}  // namespace morvane
