#pragma once
// The production solver: the same passes as solveReference, bit for bit, with
// a vector kernel, every core, and blocking in time.
//
// Blocking in time: the interior is cut into tiles that are advanced several
// passes at a time while they sit in cache. Tile boundaries move one node up
// and one node left with every pass of a block (slope-1 parallelogram tiles),
// which is what makes the update legal in place with only the two grids: a
// tile only reads values its left and upper neighbours have finished and only
// overwrites values nobody still needs. Tiles run as soon as their left and
// upper neighbours are done, and the next block of a tile as soon as the tile
// diagonally below-right has finished this block, so threads are not held at
// a barrier between blocks.

#include <cstdint>
#include <functional>

#include "morvane/field/height_grid.hpp"
#include "morvane/field/pass_kernels.hpp"
#include "morvane/field/wave_coefficients.hpp"

namespace morvane {

struct SolverOptions {
  int threads = 1;
  KernelKind kernel = KernelKind::reference;
  // Tile geometry; 0 lets the solver choose for the grid and thread count.
  // Tiles are made at least passesPerBlock + 2 nodes wide and high.
  std::int32_t tileWidth = 0;
  std::int32_t tileHeight = 0;
  std::int32_t passesPerBlock = 0;
  // Told now and then how much of the work is done, as `done` of `total`
  // units, from whichever solver thread finished the unit; calls never
  // overlap. It must not touch the grids. Optional.
  std::function<void(std::int64_t done, std::int64_t total)> progress;
};

// Every CPU this process may use, the fastest kernel, tiles chosen per grid.
SolverOptions defaultSolverOptions();

// Runs `iterations` passes (none when iterations <= 0); returns the index of
// the grid holding the final field, as solveReference does.
int solve(GridPair& pair, std::int32_t iterations, const WaveCoefficients& weights,
          const SolverOptions& options);

}  // namespace morvane
