#pragma once
// The starting state of the simulation: interior nodes hold pseudo-random
// heights between the minimum and maximum initial heights, border nodes hold 0,
// and both grids of the pair are identical, so the surface starts at rest.

#include <cstdint>
#include <functional>
#include <utility>

#include <morvane/height_grid.hpp>
#include "field/random_source.hpp"

namespace morvane {

// The height for one draw r: (r / 32767.0) * (max - min) + min in double
// precision, in that order, rounded to single precision.
inline float initialHeight(int draw, double minHeight, double heightSpan) {
  const double h = (static_cast<double>(draw) / 32767.0) * heightSpan + minHeight;
  return static_cast<float>(h);
}

// Fills both grids of `pair`. Draws are made only for interior nodes, in
// row-major order, so the k-th draw belongs to the k-th interior node; on
// return `random` has made all of them. With several threads each band of
// rows starts from the generator jumped ahead to its first interior node,
// which gives the same field as drawing one by one.
void fillInitialField(GridPair& pair, float minInitialHeight, float maxInitialHeight,
                      RandomSource& random, int threads = 1);

// The start field of a wrapped map: every node is interior and draws, row by
// row, so row y starts at draw y * width. Row y of the two grids is written
// at rowsOf(y).first and .second (width samples each); on return `random`
// has made every draw.
using RowsOf = std::function<std::pair<float*, float*>(std::int32_t y)>;
void fillWrappedInitialField(std::int32_t width, std::int32_t height, float minInitialHeight,
                             float maxInitialHeight, RandomSource& random, int threads,
                             const RowsOf& rowsOf);

// Rows [firstRow, endRow) of the start field of a width x height map,
// pinned (border nodes 0, as fillInitialField) or wrapped, written through
// rowsOf as above; `start` is the generator before the map's first draw.
// A band of rows is filled on its own this way, with the same values as in
// the whole map.
void fillInitialRows(std::int32_t width, std::int32_t height, bool wrap, std::int32_t firstRow,
                     std::int32_t endRow, float minInitialHeight, float maxInitialHeight,
                     const RandomSource& start, int threads, const RowsOf& rowsOf);

// Allocates the pair (grid 0 first) and fills it; throws std::bad_alloc.
GridPair makeInitialField(std::int32_t width, std::int32_t height, float minInitialHeight,
                          float maxInitialHeight, RandomSource& random, int threads = 1);

// The same for a wrapped map.
GridPair makeWrappedInitialField(std::int32_t width, std::int32_t height, float minInitialHeight,
                                 float maxInitialHeight, RandomSource& random, int threads = 1);

}  // namespace morvane
