#pragma once
// The fast solver for wrapped (periodic) maps: the passes of
// solveReferenceWrapped, bit for bit, with the kernels, tiles, blocks of
// passes and every thread of the pinned solver.
//
// The map is held whole as one GhostedBand (ghosted_band.hpp), its ghost
// rows and columns copies of the opposite edge, deep enough for several
// blocks of passes. After each copy the tiles advance those blocks exactly
// as on a pinned map, in the same schedule; a torus has no edge a wavefront
// of tiles could start from, and the ghosts give it one.

#include <cstdint>

#include <morvane/height_grid.hpp>

#include "field/random_source.hpp"
#include "field/tiled_solver.hpp"
#include "field/wave_coefficients.hpp"

namespace morvane {

struct WrappedField {
  HeightGrid final;    // width x height, the field after the last pass
  int finalIndex = 0;  // the grid solveReferenceWrapped would name
};

// Fills a wrapped map's start field (as makeWrappedInitialField) and runs
// `iterations` passes. Peak memory is two grids and their ghosts (a few per
// cent more than two grids on large maps). Throws
// std::bad_alloc. Reports the stages "initial field" and "solving".
WrappedField solveWrappedField(std::int32_t width, std::int32_t height, float minInitialHeight,
                               float maxInitialHeight, RandomSource& random,
                               std::int32_t iterations, const WaveCoefficients& weights,
                               const SolverOptions& options);

}  // namespace morvane
