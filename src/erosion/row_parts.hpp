#pragma once
// The erosion's passes over bands of rows: the nodes on the map's border,
// where a neighbour may lie across a seam or beyond the map, apart from
// those off it, where every neighbour is one step of the index away and a
// loop over a row is one the compiler can widen.

#include <cstddef>

namespace morvane {

// For the rows [begin, end) of a map `width` nodes across and `rows` high:
// border(i) for each node of those rows on the border, and inner(first,
// last) for each row's nodes off it, [first, last).
template <typename Border, typename Inner>
void forRowParts(std::size_t width, std::size_t rows, std::size_t begin, std::size_t end, const Border& border,
                 const Inner& inner) {
  for (std::size_t y = begin; y < end; ++y) {
    if (y == 0 || y + 1 == rows || width < 3) {
      for (std::size_t i = y * width; i < (y + 1) * width; ++i) border(i);
      continue;
    }
    border(y * width);
    inner(y * width + 1, y * width + width - 1);
    border(y * width + width - 1);
  }
}

}  // namespace morvane
