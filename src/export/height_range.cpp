#include "export/height_range.hpp"

namespace morvane {

HeightRange findHeightRange(std::span<const float> samples) {
  HeightRange range{samples[0], samples[0]};
  for (const float v : samples) extendHeightRange(range, v);
  return range;
}

}  // namespace morvane
