/*
 * Steps the wave field in double precision and rounds once per node, when the result is stored as
 * float. Two drivers run the passes, one over the interior with a fixed border, one over a map
 * whose edges wrap. Both alternate the roles of the pair's two grids and return the index of the
 * one written last.
 */
#include "field/reference_solver.hpp"

#include <cstddef>

namespace morvane {

// Neighbour reads are unchecked, so the ranges must leave at least one node on every side. The two
// grids must not overlap; node order is then free, since a node reads only its own old value from
// the grid being written.
void referencePass(const float* current, float* previous, std::int32_t width,
                   std::int32_t firstRow, std::int32_t endRow, std::int32_t firstColumn,
                   std::int32_t endColumn, const WaveCoefficients& weights) {
  const double cw = weights.currentWeight;
  const double pw = weights.previousWeight;
  const double nw = weights.neighbourWeight;
  const std::ptrdiff_t stride = width;
  for (std::int32_t y = firstRow; y < endRow; ++y) {
    for (std::int32_t x = firstColumn; x < endColumn; ++x) {
      const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * stride + x;
      const double a = cw * static_cast<double>(current[i]);
      const double b = pw * static_cast<double>(previous[i]);
      // Floating-point addition is not associative: summing right, left, below, above in another
      // order can change the last bits.
      const double s = ((static_cast<double>(current[i + 1]) + static_cast<double>(current[i - 1])) +
                        static_cast<double>(current[i + stride])) +
                       static_cast<double>(current[i - stride]);
      previous[i] = static_cast<float>((a + b) + (s * nw));
    }
  }
}

int solveReference(GridPair& pair, std::int32_t iterations, const WaveCoefficients& weights) {
  const std::int32_t width = pair.width();
  const std::int32_t height = pair.height();
  // A 3 x 3 grid has one interior node, (1, 1); a side of 2 has none.
  const bool hasInterior = pair[0].size() != 0 && width > 2 && height > 2;
  int k = 0;
  for (std::int32_t pass = 0; pass < iterations; ++pass) {
    if (hasInterior) {
      referencePass(pair[k].data(), pair[1 - k].data(), width, 1, height - 1, 1, width - 1,
                    weights);
    }
    // Flips even when nothing was computed, so three iterations return 1 for any grid size.
    k = 1 - k;
  }
  return k;
}

void referenceWrappedPass(const float* current, float* previous, std::int32_t width,
                          std::int32_t height, const WaveCoefficients& weights) {
  const double cw = weights.currentWeight;
  const double pw = weights.previousWeight;
  const double nw = weights.neighbourWeight;
  const std::ptrdiff_t w = width;
  for (std::int32_t y = 0; y < height; ++y) {
    const std::ptrdiff_t row = y * w;
    // With height 5, row 0 takes row 4 as above and row 4 takes row 0 as below.
    const std::ptrdiff_t above = (y == 0 ? height - 1 : y - 1) * w;
    const std::ptrdiff_t below = (y + 1 == height ? 0 : y + 1) * w;
    for (std::int32_t x = 0; x < width; ++x) {
      const std::ptrdiff_t left = x == 0 ? width - 1 : x - 1;
      const std::ptrdiff_t right = x + 1 == width ? 0 : x + 1;
      const std::ptrdiff_t i = row + x;
      const double a = cw * static_cast<double>(current[i]);
      const double b = pw * static_cast<double>(previous[i]);
      const double s = ((static_cast<double>(current[row + right]) + static_cast<double>(current[row + left])) +
                        static_cast<double>(current[below + x])) +
                       static_cast<double>(current[above + x]);
      previous[i] = static_cast<float>((a + b) + (s * nw));
    }
  }
}

int solveReferenceWrapped(GridPair& pair, std::int32_t iterations, const WaveCoefficients& weights) {
  int k = 0;
  for (std::int32_t pass = 0; pass < iterations; ++pass) {
    // No minimum side is needed here, as wrapped indices stay inside the grid.
    if (pair[0].size() != 0) {
      referenceWrappedPass(pair[k].data(), pair[1 - k].data(), pair.width(), pair.height(), weights);
    }
    k = 1 - k;
  }
  return k;
}

}  // namespace morvane
