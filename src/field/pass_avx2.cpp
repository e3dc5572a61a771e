// Four nodes at a time in double precision, each lane doing the reference
// operations in the reference order. Each current height is converted to
// double once per pass: the rows above, at and below the row being written
// are kept converted in a small rolling buffer, and the five stencil reads
// come from there.

#include "morvane/field/pass_avx2.hpp"

#include <immintrin.h>

#include <cstddef>
#include <vector>

namespace morvane {
namespace {

// Converts `count` floats to doubles.
void convertRow(const float* source, double* target, std::ptrdiff_t count) {
  std::ptrdiff_t j = 0;
  for (; j + 8 <= count; j += 8) {
    _mm256_storeu_pd(target + j, _mm256_cvtps_pd(_mm_loadu_ps(source + j)));
    _mm256_storeu_pd(target + j + 4, _mm256_cvtps_pd(_mm_loadu_ps(source + j + 4)));
  }
  for (; j < count; ++j) target[j] = static_cast<double>(source[j]);
}

}  // namespace

void avx2Pass(const float* current, float* previous, std::int32_t width, std::int32_t firstRow,
              std::int32_t endRow, std::int32_t firstColumn, std::int32_t endColumn,
              const WaveCoefficients& weights) {
  if (firstRow >= endRow || firstColumn >= endColumn) return;
  const std::ptrdiff_t stride = width;
  const std::ptrdiff_t nodes = endColumn - firstColumn;
  const std::ptrdiff_t span = nodes + 2;  // columns firstColumn - 1 .. endColumn
  const std::ptrdiff_t rowLength = (span + 7) & ~std::ptrdiff_t{7};

  thread_local std::vector<double> scratch;
  if (scratch.size() < static_cast<std::size_t>(3 * rowLength)) {
    scratch.resize(static_cast<std::size_t>(3 * rowLength));
  }
  double* above = scratch.data();
  double* here = above + rowLength;
  double* below = here + rowLength;

  const auto rowStart = [&](std::int32_t y) {
    return static_cast<std::ptrdiff_t>(y) * stride + firstColumn;
  };
  convertRow(current + rowStart(firstRow - 1) - 1, above, span);
  convertRow(current + rowStart(firstRow) - 1, here, span);

  const __m256d cw = _mm256_set1_pd(weights.currentWeight);
  const __m256d pw = _mm256_set1_pd(weights.previousWeight);
  const __m256d nw = _mm256_set1_pd(weights.neighbourWeight);
  const double cws = weights.currentWeight;
  const double pws = weights.previousWeight;
  const double nws = weights.neighbourWeight;

  for (std::int32_t y = firstRow; y < endRow; ++y) {
    convertRow(current + rowStart(y + 1) - 1, below, span);
    float* out = previous + rowStart(y);
    // Buffer index j + 1 is node j of the row: here[j] is its left neighbour.
    std::ptrdiff_t j = 0;
    const auto four = [&](std::ptrdiff_t at) {
      const __m256d c = _mm256_loadu_pd(here + at + 1);
      const __m256d right = _mm256_loadu_pd(here + at + 2);
      const __m256d left = _mm256_loadu_pd(here + at);
      const __m256d down = _mm256_loadu_pd(below + at + 1);
      const __m256d up = _mm256_loadu_pd(above + at + 1);
      const __m256d p = _mm256_cvtps_pd(_mm_loadu_ps(out + at));
      const __m256d a = _mm256_mul_pd(cw, c);
      const __m256d b = _mm256_mul_pd(pw, p);
      const __m256d s = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(right, left), down), up);
      const __m256d value = _mm256_add_pd(_mm256_add_pd(a, b), _mm256_mul_pd(s, nw));
      _mm_storeu_ps(out + at, _mm256_cvtpd_ps(value));
    };
    for (; j + 8 <= nodes; j += 8) {
      four(j);
      four(j + 4);
    }
    for (; j + 4 <= nodes; j += 4) four(j);
    for (; j < nodes; ++j) {
      const double a = cws * here[j + 1];
      const double b = pws * static_cast<double>(out[j]);
      const double s = ((here[j + 2] + here[j]) + below[j + 1]) + above[j + 1];
      out[j] = static_cast<float>((a + b) + (s * nws));
    }
    double* const spare = above;
    above = here;
    here = below;
    below = spare;
  }
}

}  // namespace morvane
