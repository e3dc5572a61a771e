#include "export/quantise.hpp"

#include <cstddef>

#include "field/parallel.hpp"

namespace morvane {

void normaliseAndQuantise(std::span<float> samples, HeightRange range,
                          std::span<std::uint8_t> bytes, int threads) {
  const double lo = range.lo;
  const double span = static_cast<double>(range.hi) - lo;
  parallelFor(samples.size(), std::size_t{1} << 18, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const float normalised = normaliseSample(samples[i], lo, span);
      samples[i] = normalised;
      bytes[i] = quantiseSample(normalised);
    }
  });
}

}  // namespace morvane
