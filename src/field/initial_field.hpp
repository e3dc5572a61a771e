#pragma once
// The starting state of the simulation: interior nodes hold pseudo-random
// heights between the minimum and maximum initial heights, border nodes hold 0,
// and both grids of the pair are identical, so the surface starts at rest.

#include <cstdint>
#include <functional>
#include <utility>

#include <morvane/height_grid.hpp>
#include "field/kernels.hpp"
#include "field/random_source.hpp"

namespace morvane {

// The height for one draw r: (r / 32767.0) * (max - min) + min in double
// precision, in that order, rounded to single precision.
inline float initialHeight(int draw, double minHeight, double heightSpan) {
  const double h = (static_cast<double>(draw) / 32767.0) * heightSpan + minHeight;
  return static_cast<float>(h);
}

// The start field of a map: its size, its edges (pinned: border nodes 0;
// wrapped: every node interior) and the range of the start heights.
struct StartField {
  std::int32_t width = 0;
  std::int32_t height = 0;
  float minInitialHeight = -500.0f;
  float maxInitialHeight = 500.0f;
  bool wrap = false;
};

// Row y of the two grids is written at rowsOf(y).first and .second (width
// samples each).
using RowsOf = std::function<std::pair<float*, float*>(std::int32_t y)>;

// Rows [firstRow, endRow) of the start field, written through rowsOf;
// `start` is the generator before the map's first draw. Draws are made only
// for interior nodes, in row-major order, so the k-th draw belongs to the
// k-th interior node (on a wrapped map row y starts at draw y * width). A
// band of rows is filled on its own this way, with the same values as in
// the whole map; with several threads each piece of rows starts from the
// generator jumped ahead to its first interior node. Large maps look their
// heights up from a table, with `kernel`'s fill; every kernel gives the
// same bits.
void fillInitialRows(const StartField& field, std::int32_t firstRow, std::int32_t endRow,
                     const RandomSource& start, int threads, const RowsOf& rowsOf,
                     KernelKind kernel = KernelKind::reference);

// Allocates both grids of the pair (grid 0 first) and fills them alike, so
// the surface starts at rest; on return `random` has made every draw of the
// map. Throws std::bad_alloc.
GridPair makeInitialField(const StartField& field, RandomSource& random, int threads = 1,
                          KernelKind kernel = KernelKind::reference);

}  // namespace morvane
