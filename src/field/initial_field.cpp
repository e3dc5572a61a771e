#include "field/initial_field.hpp"

#include <algorithm>

#include "base/progress.hpp"
#include "base/worker_pool.hpp"

namespace morvane {
namespace {

// Rows [firstRow, endRow) of both grids; `random` stands before the first
// interior node of firstRow.
void fillRows(GridPair& pair, std::int32_t firstRow, std::int32_t endRow, double minHeight,
              double heightSpan, RandomSource& random) {
  const std::int32_t width = pair.width();
  const std::int32_t height = pair.height();
  float* grid0 = pair[0].data();
  float* grid1 = pair[1].data();
  for (std::int32_t y = firstRow; y < endRow; ++y) {
    const bool borderRow = y == 0 || y == height - 1;
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (std::int32_t x = 0; x < width; ++x) {
      const std::size_t i = row + static_cast<std::size_t>(x);
      float value = 0.0f;
      if (!borderRow && x != 0 && x != width - 1) {
        value = initialHeight(random.draw(), minHeight, heightSpan);
      }
      grid1[i] = value;
      grid0[i] = value;
    }
  }
}

// Interior nodes in the rows before row y.
std::uint64_t drawsBeforeRow(std::int32_t width, std::int32_t height, std::int32_t y) {
  if (width < 3 || height < 3 || y <= 1) return 0;
  const std::int32_t interiorRows = std::min(y, height - 1) - 1;
  return static_cast<std::uint64_t>(interiorRows) * static_cast<std::uint64_t>(width - 2);
}

// Rows [0, height) in pieces on `threads` threads, for either kind of map:
// each piece starts from `random` jumped ahead by drawsBefore(its first
// row), which equals drawing one by one, and fills its rows with
// fill(first, end, generator). On return `random` has made every draw.
template <typename DrawsBefore, typename Fill>
void fillInPieces(std::int32_t width, std::int32_t height, RandomSource& random, int threads,
                  DrawsBefore drawsBefore, Fill fill) {
  // About 64 Ki nodes per piece: large enough to amortise the jump-ahead.
  const std::size_t rowsPerPiece =
      std::max<std::size_t>(1, (std::size_t{1} << 16) / static_cast<std::size_t>(width));
  const RandomSource start = random;
  StageProgress progress("initial field", height);
  parallelFor(static_cast<std::size_t>(height), rowsPerPiece, threads,
              [&](std::size_t begin, std::size_t end) {
                RandomSource local = start;
                local.discard(drawsBefore(static_cast<std::int32_t>(begin)));
                fill(static_cast<std::int32_t>(begin), static_cast<std::int32_t>(end), local);
                progress.add(static_cast<std::int64_t>(end - begin));
              });
  random.discard(drawsBefore(height));
}

}  // namespace

void fillInitialField(GridPair& pair, float minInitialHeight, float maxInitialHeight,
                      RandomSource& random, int threads) {
  const std::int32_t width = pair.width();
  const std::int32_t height = pair.height();
  if (pair[0].size() == 0) return;
  const double minHeight = minInitialHeight;
  const double heightSpan = static_cast<double>(maxInitialHeight) - minHeight;
  fillInPieces(
      width, height, random, threads, [&](std::int32_t y) { return drawsBeforeRow(width, height, y); },
      [&](std::int32_t first, std::int32_t end, RandomSource& local) {
        fillRows(pair, first, end, minHeight, heightSpan, local);
      });
}

GridPair makeInitialField(std::int32_t width, std::int32_t height, float minInitialHeight,
                          float maxInitialHeight, RandomSource& random, int threads) {
  GridPair pair = allocateGridPair(width, height);
  fillInitialField(pair, minInitialHeight, maxInitialHeight, random, threads);
  return pair;
}

void fillWrappedInitialField(std::int32_t width, std::int32_t height, float minInitialHeight,
                             float maxInitialHeight, RandomSource& random, int threads,
                             const std::function<std::pair<float*, float*>(std::int32_t y)>& rowsOf) {
  if (width <= 0 || height <= 0) return;
  const double minHeight = minInitialHeight;
  const double heightSpan = static_cast<double>(maxInitialHeight) - minHeight;
  fillInPieces(
      width, height, random, threads,
      [&](std::int32_t y) { return static_cast<std::uint64_t>(y) * static_cast<std::uint64_t>(width); },
      [&](std::int32_t first, std::int32_t end, RandomSource& local) {
        for (std::int32_t y = first; y < end; ++y) {
          const auto [row0, row1] = rowsOf(y);
          for (std::int32_t x = 0; x < width; ++x) {
            const float value = initialHeight(local.draw(), minHeight, heightSpan);
            row1[x] = value;
            row0[x] = value;
          }
        }
      });
}

GridPair makeWrappedInitialField(std::int32_t width, std::int32_t height, float minInitialHeight,
                                 float maxInitialHeight, RandomSource& random, int threads) {
  GridPair pair = allocateGridPair(width, height);
  float* grid0 = pair[0].data();
  float* grid1 = pair[1].data();
  const std::size_t w = static_cast<std::size_t>(std::max(width, 0));
  fillWrappedInitialField(width, height, minInitialHeight, maxInitialHeight, random, threads,
                          [&](std::int32_t y) {
                            const std::size_t at = static_cast<std::size_t>(y) * w;
                            return std::pair{grid0 + at, grid1 + at};
                          });
  return pair;
}

}  // namespace morvane
