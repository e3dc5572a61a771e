#pragma once
// Normalisation to 0..1 and quantisation to bytes.

#include <cstdint>
#include <span>

#include "export/height_range.hpp"

namespace morvane {

// (v - lo) / (hi - lo) in double precision, rounded to single precision.
// A flat field (hi == lo) gives 0/0, a not-a-number, for every node.
inline float normaliseSample(float v, double lo, double span) {
  return static_cast<float>((static_cast<double>(v) - lo) / span);
}

// Overwrites every sample with its normalised value.
void normaliseInPlace(std::span<float> samples, HeightRange range);

// value * scale in double precision, truncated toward zero to a signed 64-bit
// integer, of which the low bits are kept (two's complement). A not-a-number,
// an infinity or a product beyond the 64-bit range gives 0.
inline std::uint64_t quantiseSampleWide(float value, double scale) {
  const double product = static_cast<double>(value) * scale;
  // The negated comparison is false for a not-a-number.
  if (!(product >= -0x1p63 && product < 0x1p63)) return 0;
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(product));
}

inline std::uint8_t quantiseSample(float value) {
  return static_cast<std::uint8_t>(quantiseSampleWide(value, 255.0));
}

// One byte per normalised sample; `bytes` has the size of `normalised`.
void quantiseToBytes(std::span<const float> normalised, std::span<std::uint8_t> bytes);

// normaliseInPlace and quantiseToBytes in one sweep over the samples, on
// `threads` threads; every node is independent of the others.
void normaliseAndQuantise(std::span<float> samples, HeightRange range,
                          std::span<std::uint8_t> bytes, int threads);

}  // namespace morvane
