#pragma once
// Fingerprints of float fields for bitwise comparison. Every not-a-number is
// hashed as one canonical pattern: which NaN payload or sign an operation
// yields depends on operand order in the machine code, is never observable in
// the output (a NaN sample always becomes byte 0), and may differ between
// otherwise identical kernels. Every other sample is hashed by its bits, so
// -0.0 and +0.0, and any one-ulp difference, tell apart.

#include <bit>
#include <cmath>
#include <cstdint>
#include <span>

namespace morvane::testing {

inline std::uint32_t canonicalBits(float v) {
  return std::isnan(v) ? 0x7FC00000u : std::bit_cast<std::uint32_t>(v);
}

inline std::uint64_t fieldHash(std::span<const float> samples) {
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a over the little-endian bytes
  for (const float v : samples) {
    const std::uint32_t bits = canonicalBits(v);
    for (int b = 0; b < 4; ++b) {
      h ^= (bits >> (8 * b)) & 0xFFu;
      h *= 0x100000001b3ull;
    }
  }
  return h;
}

// Index of the first sample whose bits differ, or -1 when the fields agree.
inline long long firstDifference(std::span<const float> a, std::span<const float> b) {
  if (a.size() != b.size()) return 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (canonicalBits(a[i]) != canonicalBits(b[i])) return static_cast<long long>(i);
  }
  return -1;
}

}  // namespace morvane::testing
