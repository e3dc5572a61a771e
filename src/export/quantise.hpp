#pragma once
// Normalisation to 0..1 and quantisation to 8- and 16-bit samples.

#include <cstdint>
#include <span>

#include "morvane/export/height_range.hpp"
#include "morvane/field/height_grid.hpp"

namespace morvane {

// (v - lo) / (hi - lo) in double precision, rounded to single precision.
// A flat field (hi == lo) gives 0/0, a not-a-number, for every node.
inline float normaliseSample(float v, double lo, double span) {
  return static_cast<float>((static_cast<double>(v) - lo) / span);
}

// value * scale in double precision, truncated toward zero to a signed
// 64-bit integer. A not-a-number, an infinity or a product beyond the 64-bit
// range gives 0.
inline std::int64_t truncatedProduct(float value, double scale) {
  const double product = static_cast<double>(value) * scale;
  // The negated comparison is false for a not-a-number.
  if (!(product >= -0x1p63 && product < 0x1p63)) return 0;
  return static_cast<std::int64_t>(product);
}

// The low 8 bits (two's complement) of value * 255, truncated.
inline std::uint8_t quantiseSample(float value) {
  return static_cast<std::uint8_t>(truncatedProduct(value, 255.0));
}

// The low 16 bits of value * 65535, by the same rule: 16-bit samples come
// from the normalised field itself, not from widened bytes, so they carry
// 256 times the detail.
inline std::uint16_t quantiseSample16(float value) {
  return static_cast<std::uint16_t>(truncatedProduct(value, 65535.0));
}

// Finds the range of the field and normalises it in place; an empty grid is
// left as it is.
void normaliseField(HeightGrid& grid, int threads);

// Overwrites every sample with its normalised value and stores its byte, in
// one sweep on `threads` threads; every node is independent of the others.
void normaliseAndQuantise(std::span<float> samples, HeightRange range,
                          std::span<std::uint8_t> bytes, int threads);

}  // namespace morvane
