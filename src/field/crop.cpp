/*
 * Copies the rectangle row by row into a new grid, in bands of 64 rows shared among the threads.
 */
#include "field/crop.hpp"

#include <algorithm>

#include "base/worker_pool.hpp"

namespace morvane {

HeightGrid cropGrid(const HeightGrid& from, std::int32_t x0, std::int32_t y0, std::int32_t width,
                    std::int32_t height, int threads) {
  HeightGrid to(width, height);
  const auto across = static_cast<std::size_t>(width);
  const auto stride = static_cast<std::size_t>(from.width());
  parallelFor(static_cast<std::size_t>(height), 64, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t y = begin; y < end; ++y) {
      // Widened before multiplying, so large maps don't overflow 32 bits. With a stride of 100, x0
      // = 10 and y0 = 2 start at sample 210.
      const float* row = from.data() + (static_cast<std::size_t>(y0) + y) * stride + static_cast<std::size_t>(x0);
      std::copy(row, row + across, to.data() + y * across);
    }
  });
  return to;
}

}  // namespace morvane
