#pragma once
// The damped wave solver as written: an explicit three-level scheme over the
// GridPair, one straightforward scalar pass after the other. Each pass reads
// the current heights C (grid k) and writes the new heights into the other
// grid P (grid 1 - k), which held the heights one step earlier; then k flips.
// Border nodes are never written. Kept as the reference every faster kernel
// and schedule is compared with, bit for bit.

#include <cstdint>

#include <morvane/height_grid.hpp>

#include "field/wave_coefficients.hpp"

namespace morvane {

// One pass over the interior rows [firstRow, endRow) and columns
// [firstColumn, endColumn) of a grid `width` samples wide: for every node,
// new = (cw*C[i] + pw*P[i]) + (((C[i+1] + C[i-1]) + C[i+w]) + C[i-w]) * nw,
// in double precision, rounded to single precision into P[i]. With the
// nine-neighbour stencil, new = (((((cw*C[i] + pw*P[i]) + X * rw) + Y * yw)
// + R * sw) + F * fw), X = C[i+1] + C[i-1], Y = C[i+w] + C[i-w],
// R = C[i-w+1] + C[i+w-1] and F = C[i-w-1] + C[i+w+1], the weights the
// row's, column's, rising and falling ones. Every kernel has this signature
// and must give these bits for every node.
using PassKernel = void (*)(const float* current, float* previous, std::int32_t width,
                            std::int32_t firstRow, std::int32_t endRow,
                            std::int32_t firstColumn, std::int32_t endColumn,
                            const WaveCoefficients& weights);

// The straightforward scalar loop.
void referencePass(const float* current, float* previous, std::int32_t width,
                   std::int32_t firstRow, std::int32_t endRow, std::int32_t firstColumn,
                   std::int32_t endColumn, const WaveCoefficients& weights);

// Runs `iterations` passes (none when iterations <= 0) with referencePass
// over the whole interior and returns the index of the grid holding the
// final field: grid (iterations mod 2), grid 0 after no pass.
int solveReference(GridPair& pair, std::int32_t iterations, const WaveCoefficients& weights);

// One pass over every node of a wrapped (periodic) map: the same
// arithmetic, the neighbours taken modulo the width and height, so for a
// side of 1 or 2 a node may be its own neighbour.
void referenceWrappedPass(const float* current, float* previous, std::int32_t width,
                          std::int32_t height, const WaveCoefficients& weights);

// solveReference for a wrapped map.
int solveReferenceWrapped(GridPair& pair, std::int32_t iterations, const WaveCoefficients& weights);

}  // namespace morvane
