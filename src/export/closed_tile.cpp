/*
 * Builds the closed copy in parallel, each worker writing only its own rows of the result.
 */
#include "export/closed_tile.hpp"

#include <cstddef>
#include <cstring>

#include "base/worker_pool.hpp"

namespace morvane {

HeightGrid closeWrappedMap(const HeightGrid& map, int threads) {
  // With no rows, y % h below would divide by zero.
  if (map.size() == 0) return HeightGrid(map.width(), map.height());
  const std::size_t w = static_cast<std::size_t>(map.width());
  const std::size_t h = static_cast<std::size_t>(map.height());
  HeightGrid closed(map.width() + 1, map.height() + 1);
  parallelFor(h + 1, 64, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t y = begin; y < end; ++y) {
      // The extra row h wraps to row 0: with 4 rows, y = 4 reads row 0.
      const float* from = map.data() + (y % h) * w;
      float* to = closed.data() + y * (w + 1);
      std::memcpy(to, from, w * sizeof(float));
      to[w] = from[0];
    }
  });
  return closed;
}

}  // namespace morvane
