/*
 * Rescales heights in place by their lowest and highest value, in parallel pieces that each touch
 * only their own indices. One path finds the range itself before overwriting anything; the other
 * takes it from the caller and fills 8-bit samples in the same sweep.
 */
#include "morvane/export/quantise.hpp"

#include <cstddef>

#include "morvane/field/parallel.hpp"

namespace morvane {
namespace {

constexpr std::size_t kPiece = std::size_t{1} << 18;

}  // namespace

void normaliseField(HeightGrid& grid, int threads) {
  if (grid.size() == 0) return;
  const std::span<float> samples = grid.samples();
  const HeightRange range = findHeightRange(samples, threads);
  const double lo = range.lo;
  // Widened before subtracting: for heights of -3e38 and 3e38 a float difference would overflow to
  // infinity.
  const double span = static_cast<double>(range.hi) - lo;
  parallelFor(samples.size(), kPiece, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) samples[i] = normaliseSample(samples[i], lo, span);
  });
}

// `bytes` must hold at least samples.size() elements.
void normaliseAndQuantise(std::span<float> samples, HeightRange range,
                          std::span<std::uint8_t> bytes, int threads) {
  const double lo = range.lo;
  const double span = static_cast<double>(range.hi) - lo;
  parallelFor(samples.size(), kPiece, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const float normalised = normaliseSample(samples[i], lo, span);
      samples[i] = normalised;
      // Taken from the stored float, so the bytes equal those of quantising `samples` afterwards.
      bytes[i] = quantiseSample(normalised);
    }
  });
}

}  // namespace morvane
