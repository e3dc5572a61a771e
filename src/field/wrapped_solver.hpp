#pragma once
// The fast solver for wrapped (periodic) maps: the passes of
// solveReferenceWrapped, bit for bit, with the kernels, tiles, blocks of
// passes and every thread of the pinned solver.
//
// The map is held whole as one GhostedBand (ghosted_band.hpp) whose rows
// and columns are both rings: one padding row and column on each side, kept
// current by the tiles, and a wave of tiles spreading from the seam tile
// both ways around each axis, so the blocks of passes follow each other
// without a pause, as on a pinned map.

#include <cstdint>

#include <morvane/height_grid.hpp>

#include "field/initial_field.hpp"
#include "field/random_source.hpp"
#include "field/tiled_solver.hpp"
#include "field/wave_coefficients.hpp"

namespace morvane {

struct WrappedField {
  HeightGrid final;    // width x height, the field after the last pass
  int finalIndex = 0;  // the grid solveReferenceWrapped would name
};

// Fills a wrapped map's start field (as makeInitialField, `field.wrap` set) and runs
// `iterations` passes. Peak memory is two grids and their padding (one
// row and column on each side). Throws
// std::bad_alloc. Reports the stages "initial field" and "solving".
WrappedField solveWrappedField(const StartField& field, RandomSource& random, std::int32_t iterations,
                               const WaveCoefficients& weights, const SolverOptions& options);

}  // namespace morvane
