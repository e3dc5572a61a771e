#pragma once
// The arithmetic of normalisation and quantisation, one sample at a time,
// shared by every writer so that 8-bit, 16-bit and PNG samples follow one
// rule. Inline for the writers' loops; private, because it carries the
// floating-point contract (no contraction, no fast-math) that only
// Morvane's own build guarantees.

#include <cmath>
#include <cstdint>

#include <morvane/heightmap_format.hpp>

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

// The low 16 bits of value * 65535, by the same rule.
inline std::uint16_t quantiseSample16(float value) {
  return static_cast<std::uint16_t>(truncatedProduct(value, 65535.0));
}

// The height a normalised value stands for: low + v * (high - low) in double
// precision, rounded to single; a value that is not finite counts as 0.
inline float metresOf(float v, HeightScale scale) {
  const double normalised = std::isfinite(v) ? static_cast<double>(v) : 0.0;
  return static_cast<float>(scale.low + normalised * (scale.high - scale.low));
}

}  // namespace morvane
