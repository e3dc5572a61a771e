#include "field/initial_field.hpp"

#include <algorithm>
#include <vector>

#include "base/progress.hpp"
#include "base/worker_pool.hpp"

namespace morvane {
namespace {

// Maps from this many nodes look their heights up (fillInitialRows).
constexpr std::uint64_t kTableFromNodes = std::uint64_t{1} << 16;

// Interior nodes in the rows before row y.
std::uint64_t drawsBeforeRow(std::int32_t width, std::int32_t height, std::int32_t y) {
  if (width < 3 || height < 3 || y <= 1) return 0;
  const std::int32_t interiorRows = std::min(y, height - 1) - 1;
  return static_cast<std::uint64_t>(interiorRows) * static_cast<std::uint64_t>(width - 2);
}

// Rows [firstRow, endRow) in pieces on `threads` threads, for either kind
// of map: each piece starts from `start` jumped ahead by drawsBefore(its
// first row), which equals drawing one by one, and fills its rows with
// fill(first, end, generator).
template <typename DrawsBefore, typename Fill>
void fillInPieces(std::int32_t width, std::int32_t firstRow, std::int32_t endRow,
                  const RandomSource& start, int threads, DrawsBefore drawsBefore, Fill fill) {
  // About 64 Ki nodes per piece: large enough to amortise the jump-ahead.
  const std::size_t rowsPerPiece =
      std::max<std::size_t>(1, (std::size_t{1} << 16) / static_cast<std::size_t>(std::max(width, 1)));
  StageProgress progress("initial field", endRow - firstRow);
  parallelFor(static_cast<std::size_t>(endRow - firstRow), rowsPerPiece, threads,
              [&](std::size_t begin, std::size_t end) {
                const auto first = firstRow + static_cast<std::int32_t>(begin);
                RandomSource local = start;
                local.discard(drawsBefore(first));
                fill(first, firstRow + static_cast<std::int32_t>(end), local);
                progress.add(static_cast<std::int64_t>(end - begin));
              });
}

}  // namespace

void referenceFill(float* row0, float* row1, std::int32_t count, RandomSource& random, const float* heightOf) {
  for (std::int32_t x = 0; x < count; ++x) {
    const float value = heightOf[static_cast<std::size_t>(random.draw())];
    row1[x] = value;
    row0[x] = value;
  }
}

void fillInitialRows(const StartField& field, std::int32_t firstRow, std::int32_t endRow,
                     const RandomSource& start, int threads, const RowsOf& rowsOf, KernelKind kernel) {
  const std::int32_t width = field.width;
  const std::int32_t height = field.height;
  const bool wrap = field.wrap;
  if (width <= 0 || height <= 0 || firstRow >= endRow) return;
  const double minHeight = field.minInitialHeight;
  const double heightSpan = static_cast<double>(field.maxInitialHeight) - minHeight;
  const auto drawsBefore = [&](std::int32_t y) {
    return wrap ? static_cast<std::uint64_t>(y) * static_cast<std::uint64_t>(width)
                : drawsBeforeRow(width, height, y);
  };
  // A draw takes one of 32768 values, so on a large map each height is
  // looked up from a table made once, the same initialHeight of each value,
  // instead of a division per node.
  std::vector<float> heightOf;
  const auto nodes = static_cast<std::uint64_t>(endRow - firstRow) * static_cast<std::uint64_t>(width);
  if (nodes >= kTableFromNodes) {
    heightOf.resize(RandomSource::kMaxDraw + 1);
    for (int r = 0; r <= RandomSource::kMaxDraw; ++r) heightOf[static_cast<std::size_t>(r)] = initialHeight(r, minHeight, heightSpan);
  }
  const FillKernel fillDraws = fillKernel(kernel);
  fillInPieces(width, firstRow, endRow, start, threads, drawsBefore,
               [&](std::int32_t first, std::int32_t end, RandomSource& local) {
                 for (std::int32_t y = first; y < end; ++y) {
                   const auto [row0, row1] = rowsOf(y);
                   const bool borderRow = !wrap && (y == 0 || y == height - 1);
                   if (borderRow) {
                     std::fill(row0, row0 + width, 0.0f);
                     std::fill(row1, row1 + width, 0.0f);
                     continue;
                   }
                   // Pinned rows keep 0 in their first and last node, which draw nothing.
                   const std::int32_t begin = wrap ? 0 : std::min(1, width);
                   const std::int32_t stop = wrap ? width : std::max(begin, width - 1);
                   for (std::int32_t x = 0; x < begin; ++x) row0[x] = row1[x] = 0.0f;
                   for (std::int32_t x = stop; x < width; ++x) row0[x] = row1[x] = 0.0f;
                   if (heightOf.empty()) {
                     for (std::int32_t x = begin; x < stop; ++x) {
                       row0[x] = row1[x] = initialHeight(local.draw(), minHeight, heightSpan);
                     }
                   } else {
                     fillDraws(row0 + begin, row1 + begin, stop - begin, local, heightOf.data());
                   }
                 }
               });
}

GridPair makeInitialField(const StartField& field, RandomSource& random, int threads, KernelKind kernel) {
  GridPair pair = allocateGridPair(field.width, field.height);
  if (pair[0].size() == 0) return pair;
  const std::size_t w = static_cast<std::size_t>(field.width);
  float* grid0 = pair[0].data();
  float* grid1 = pair[1].data();
  fillInitialRows(field, 0, field.height, random, threads, [&](std::int32_t y) {
    const std::size_t at = static_cast<std::size_t>(y) * w;
    return std::pair{grid0 + at, grid1 + at};
  }, kernel);
  random.discard(field.wrap ? static_cast<std::uint64_t>(field.height) * static_cast<std::uint64_t>(field.width)
                            : drawsBeforeRow(field.width, field.height, field.height));
  return pair;
}

}  // namespace morvane
