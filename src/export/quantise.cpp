#include "export/quantise.hpp"

#include <cstddef>

namespace morvane {

void normaliseInPlace(std::span<float> samples, HeightRange range) {
  const double lo = range.lo;
  const double span = static_cast<double>(range.hi) - lo;
  for (float& v : samples) v = normaliseSample(v, lo, span);
}

void quantiseToBytes(std::span<const float> normalised, std::span<std::uint8_t> bytes) {
  for (std::size_t i = 0; i < normalised.size(); ++i) bytes[i] = quantiseSample(normalised[i]);
}

}  // namespace morvane
