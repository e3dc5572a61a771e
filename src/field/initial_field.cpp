#include "field/initial_field.hpp"

namespace morvane {

void fillInitialField(GridPair& pair, float minInitialHeight, float maxInitialHeight,
                      RandomSource& random) {
  const std::int32_t width = pair.width();
  const std::int32_t height = pair.height();
  if (pair[0].size() == 0) return;
  const double minHeight = minInitialHeight;
  const double heightSpan = static_cast<double>(maxInitialHeight) - minHeight;
  float* grid0 = pair[0].data();
  float* grid1 = pair[1].data();
  for (std::int32_t y = 0; y < height; ++y) {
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

GridPair makeInitialField(std::int32_t width, std::int32_t height, float minInitialHeight,
                          float maxInitialHeight, RandomSource& random) {
  GridPair pair = allocateGridPair(width, height);
  fillInitialField(pair, minInitialHeight, maxInitialHeight, random);
  return pair;
}

}  // namespace morvane
