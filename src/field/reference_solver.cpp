/*
 * Advances a damped wave field by plain scalar loops, in a bordered form and a wrapped one. The
 * solve functions alternate the two grids of a pair: a pass reads one and overwrites the other,
 * whose old values are the heights one step further back. Both passes pick the four- or
 * nine-neighbour formula from the weights' stencil and share one helper for the latter. The caller
 * must read the result from the grid whose index is returned.
 */
#include "field/reference_solver.hpp"

#include <cstddef>

namespace morvane {

namespace {

// The nine-neighbour stencil's node from its row's, column's and
// diagonals' sums.
double nineNeighbourValue(double a, double b, double row, double column, double rising, double falling,
                          const WaveCoefficients& w) {
  // Double addition rounds at every step, so this grouping is part of the result: adding the same
  // terms in another order can change the last bits.
  const double sum = (((a + b) + (row * static_cast<double>(w.rowWeight))) +
                      (column * static_cast<double>(w.columnWeight))) +
                     (rising * static_cast<double>(w.risingWeight));
  return sum + (falling * static_cast<double>(w.fallingWeight));
}

}  // namespace

void referencePass(const float* current, float* previous, std::int32_t width,
                   std::int32_t firstRow, std::int32_t endRow, std::int32_t firstColumn,
                   std::int32_t endColumn, const WaveCoefficients& weights) {
  const double cw = weights.currentWeight;
  const double pw = weights.previousWeight;
  const double nw = weights.neighbourWeight;
  const bool nine = weights.stencil == Stencil::nineNeighbours;
  const std::ptrdiff_t stride = width;
  const auto at = [current](std::ptrdiff_t i) { return static_cast<double>(current[i]); };
  for (std::int32_t y = firstRow; y < endRow; ++y) {
    for (std::int32_t x = firstColumn; x < endColumn; ++x) {
      // The row is widened before multiplying: at y = 50000 and width 50000 the product,
      // 2500000000, would overflow 32 bits.
      const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * stride + x;
      const double a = cw * at(i);
      // The old height is read just before its slot is overwritten, and no other node reads that
      // slot, so the order of nodes does not matter as long as the two grids do not overlap.
      const double b = pw * static_cast<double>(previous[i]);
      if (nine) {
        previous[i] = static_cast<float>(nineNeighbourValue(
            a, b, at(i + 1) + at(i - 1), at(i + stride) + at(i - stride), at(i - stride + 1) + at(i + stride - 1),
            at(i - stride - 1) + at(i + stride + 1), weights));
        continue;
      }
      const double s = ((at(i + 1) + at(i - 1)) + at(i + stride)) + at(i - stride);
      previous[i] = static_cast<float>((a + b) + (s * nw));
    }
  }
}

int solveReference(GridPair& pair, std::int32_t iterations, const WaveCoefficients& weights) {
  const std::int32_t width = pair.width();
  const std::int32_t height = pair.height();
  // A side of 2 is all border; a side of 3 leaves one inner line, index 1.
  const bool hasInterior = pair[0].size() != 0 && width > 2 && height > 2;
  int k = 0;
  for (std::int32_t pass = 0; pass < iterations; ++pass) {
    if (hasInterior) {
      referencePass(pair[k].data(), pair[1 - k].data(), width, 1, height - 1, 1, width - 1,
                    weights);
    }
    // Flips even when no pass ran, so the index depends on the count alone: 3 iterations go 0, 1,
    // 0, 1 and return 1.
    k = 1 - k;
  }
  return k;
}

void referenceWrappedPass(const float* current, float* previous, std::int32_t width,
                          std::int32_t height, const WaveCoefficients& weights) {
  const double cw = weights.currentWeight;
  const double pw = weights.previousWeight;
  const double nw = weights.neighbourWeight;
  const bool nine = weights.stencil == Stencil::nineNeighbours;
  const std::ptrdiff_t w = width;
  const auto at = [current](std::ptrdiff_t i) { return static_cast<double>(current[i]); };
  for (std::int32_t y = 0; y < height; ++y) {
    const std::ptrdiff_t row = y * w;
    const std::ptrdiff_t above = (y == 0 ? height - 1 : y - 1) * w;
    const std::ptrdiff_t below = (y + 1 == height ? 0 : y + 1) * w;
    for (std::int32_t x = 0; x < width; ++x) {
      // With width 3, x = 0 has left 2 and right 1; with width 1 both are 0, so the node counts
      // twice in its own row sum.
      const std::ptrdiff_t left = x == 0 ? width - 1 : x - 1;
      const std::ptrdiff_t right = x + 1 == width ? 0 : x + 1;
      const std::ptrdiff_t i = row + x;
      const double a = cw * at(i);
      const double b = pw * static_cast<double>(previous[i]);
      if (nine) {
        previous[i] = static_cast<float>(nineNeighbourValue(
            a, b, at(row + right) + at(row + left), at(below + x) + at(above + x),
            at(above + right) + at(below + left), at(above + left) + at(below + right), weights));
        continue;
      }
      const double s = ((at(row + right) + at(row + left)) + at(below + x)) + at(above + x);
      previous[i] = static_cast<float>((a + b) + (s * nw));
    }
  }
}

int solveReferenceWrapped(GridPair& pair, std::int32_t iterations, const WaveCoefficients& weights) {
  int k = 0;
  for (std::int32_t pass = 0; pass < iterations; ++pass) {
    // Only an empty grid is skipped, since a wrapped map has no border and even a single node is
    // computed.
    if (pair[0].size() != 0) {
      referenceWrappedPass(pair[k].data(), pair[1 - k].data(), pair.width(), pair.height(), weights);
    }
    k = 1 - k;
  }
  return k;
}

}  // namespace morvane
