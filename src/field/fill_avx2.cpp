// The AVX2 start-field kernel: eight draws at a time. Lane j holds the
// generator's state after draw k + j + 1, and all eight step eight draws at
// once by the generator's own recurrence taken eight times, state * a^8 +
// c (a^7 + ... + a + 1), in 32-bit integers that wrap as the generator's
// do: the same states as drawing one by one. Each height is looked up from
// the table of the 32768 values, as the reference does for large maps.
//
// Compiled for AVX2 by a target attribute on the function alone, as the
// pass kernel is (pass_avx2.cpp says why not by an -m flag).

#include <immintrin.h>

#include <cstdint>

#include "field/random_source.hpp"

#define MORVANE_AVX2 __attribute__((target("avx2")))

namespace morvane {
namespace {

// The generator's step taken n times: state * multiplier + increment.
struct Step {
  std::uint32_t multiplier;
  std::uint32_t increment;
};

constexpr Step stepsOf(int n) {
  Step s{1, 0};
  for (int i = 0; i < n; ++i) {
    s.multiplier *= RandomSource::kMultiplier;
    s.increment = s.increment * RandomSource::kMultiplier + RandomSource::kIncrement;
  }
  return s;
}

constexpr Step kEight = stepsOf(8);

}  // namespace

// Call only where cpuHasAvx2AndFma(). Plain stores: streaming ones, around
// the caches, were slower (docs/performance.md).
MORVANE_AVX2 void avx2Fill(float* row0, float* row1, std::int32_t count, RandomSource& random,
                           const float* heightOf) {
  RandomSource local = random;
  std::int32_t x = 0;
  if (count >= 8) {
    alignas(32) std::uint32_t lanes[8];
    for (std::uint32_t& lane : lanes) {
      local.draw();
      lane = local.state();
    }
    __m256i states = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
    const __m256i multiplier = _mm256_set1_epi32(static_cast<int>(kEight.multiplier));
    const __m256i increment = _mm256_set1_epi32(static_cast<int>(kEight.increment));
    const __m256i drawMask = _mm256_set1_epi32(RandomSource::kMaxDraw);
    for (; x + 8 <= count; x += 8) {
      const __m256i draws = _mm256_and_si256(_mm256_srli_epi32(states, 16), drawMask);
      const __m256 heights = _mm256_i32gather_ps(heightOf, draws, 4);
      _mm256_storeu_ps(row0 + x, heights);
      _mm256_storeu_ps(row1 + x, heights);
      states = _mm256_add_epi32(_mm256_mullo_epi32(states, multiplier), increment);
    }
    // The last few from the lanes: lane j holds the state of draw x + j + 1.
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), states);
    for (std::int32_t j = 0; x < count; ++j, ++x) {
      row0[x] = row1[x] = heightOf[(lanes[j] >> 16) & static_cast<std::uint32_t>(RandomSource::kMaxDraw)];
    }
  }
  for (; x < count; ++x) row0[x] = row1[x] = heightOf[local.draw()];
  random.discard(static_cast<std::uint64_t>(count));
}

}  // namespace morvane
