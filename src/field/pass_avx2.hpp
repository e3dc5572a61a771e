#pragma once
// The AVX2 pass kernel. Only pass_avx2.cpp is compiled for AVX2; call it
// only when cpuHasAvx2() is true.

#include <cstdint>

#include "morvane/field/wave_coefficients.hpp"

namespace morvane {

void avx2Pass(const float* current, float* previous, std::int32_t width, std::int32_t firstRow,
              std::int32_t endRow, std::int32_t firstColumn, std::int32_t endColumn,
              const WaveCoefficients& weights);

}  // namespace morvane
