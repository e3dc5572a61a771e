// The AVX2 pass kernel: four nodes at a time in double precision, each lane
// doing the reference operations in the reference order. Each current
// height is converted to double once per pass: the rows above, at and below
// the row being written are kept converted in a small rolling buffer, the
// row below converted as the row is written (a sweep of its own was
// slower), and the stencil reads come from there, the nodes' own aligned.
//
// a + b is one fused multiply-add, fma(currentWeight, C, b): the same
// double, since a = currentWeight * C is a product of two floats, whose
// 48-bit significand and exponent a double holds exactly, so that rounding
// it first, as the reference does, changes nothing (only which NaN comes
// out may differ). One instruction fewer per four nodes.
//
// Only the functions marked MORVANE_AVX2 are compiled for AVX2 and FMA, by
// a target attribute, never by an -m flag on the file: with -mavx2 the inline
// functions this file instantiates from standard headers (std::vector's
// fill, for one) were emitted with VEX instructions, and the linker could
// keep that copy for the whole program, which then ran AVX on processors
// without it. The scratch buffer is therefore managed outside the kernel.

#include <immintrin.h>
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "field/wave_coefficients.hpp"

#define MORVANE_AVX2 __attribute__((target("avx2,fma")))
#define MORVANE_AVX2_INLINE __attribute__((target("avx2,fma"), always_inline)) inline

namespace morvane {
namespace {

// Plain code: three rows of `rowLength` doubles for this thread (a
// multiple of 4), placed so that element 1 of each, the first node's, starts
// a 32-byte line: the loads of the nodes themselves and the stores of the
// converted row below are then aligned. Throws std::bad_alloc.
//
// The thread's buffer is a trivially destructible thread_local freed by a
// thread-specific key's destructor: a thread_local with a destructor has it
// registered at its first use, and glibc aborts the process ("failed to
// register TLS destructor") when that registration finds no memory.
pthread_key_t scratchKey() {
  static const pthread_key_t key = [] {
    pthread_key_t made;
    if (pthread_key_create(&made, [](void* buffer) { std::free(buffer); }) != 0) throw std::bad_alloc();
    return made;
  }();
  return key;
}

double* scratchRows(std::size_t rowLength) {
  struct Buffer {
    double* data;
    std::size_t size;
  };
  thread_local Buffer scratch{nullptr, 0};
  const std::size_t needed = 3 * rowLength + 4;
  if (scratch.size < needed) {
    const pthread_key_t key = scratchKey();
    void* grown = std::malloc(needed * sizeof(double));
    if (grown == nullptr) throw std::bad_alloc();
    if (pthread_setspecific(key, grown) != 0) {
      std::free(grown);
      throw std::bad_alloc();
    }
    std::free(scratch.data);
    scratch = Buffer{static_cast<double*>(grown), needed};
  }
  const auto address = reinterpret_cast<std::uintptr_t>(scratch.data + 1);
  const std::size_t skip = ((32 - address % 32) % 32) / sizeof(double);
  return scratch.data + skip;
}

// Converts `count` floats to doubles.
MORVANE_AVX2_INLINE void convertRow(const float* source, double* target, std::ptrdiff_t count) {
  std::ptrdiff_t j = 0;
  for (; j + 8 <= count; j += 8) {
    _mm256_storeu_pd(target + j, _mm256_cvtps_pd(_mm_loadu_ps(source + j)));
    _mm256_storeu_pd(target + j + 4, _mm256_cvtps_pd(_mm_loadu_ps(source + j + 4)));
  }
  for (; j < count; ++j) target[j] = static_cast<double>(source[j]);
}

// The three rows of doubles a pass rolls down its rectangle, above, at
// and below the row being written, columns firstColumn - 1 .. endColumn
// (`span` of them), the first two converted already; each kept aligned
// (its length a multiple of 4).
struct RollingRows {
  double* above;
  double* here;
  double* below;
};

MORVANE_AVX2_INLINE RollingRows startRows(const float* current, std::ptrdiff_t stride, std::int32_t firstRow,
                                          std::int32_t firstColumn, std::ptrdiff_t span) {
  const std::ptrdiff_t rowLength = (span + 7) & ~std::ptrdiff_t{7};
  RollingRows rows;
  rows.above = scratchRows(static_cast<std::size_t>(rowLength));
  rows.here = rows.above + rowLength;
  rows.below = rows.here + rowLength;
  const float* firstAbove = current + static_cast<std::ptrdiff_t>(firstRow - 1) * stride + firstColumn - 1;
  convertRow(firstAbove, rows.above, span);
  convertRow(firstAbove + stride, rows.here, span);
  return rows;
}

struct Weights4 {
  __m256d cw, pw, nw;
};

// Nodes at..at+3 of a row: buffer index j + 1 is node j, here[j] its left
// neighbour. The row below is converted here, as its four heights are read,
// and kept for the two rows still to use it.
MORVANE_AVX2_INLINE void fourNodes(const double* above, const double* here, double* below,
                                   const float* belowSource, float* out, std::ptrdiff_t at,
                                   const Weights4& w) {
  const __m256d c = _mm256_load_pd(here + at + 1);
  const __m256d right = _mm256_loadu_pd(here + at + 2);
  const __m256d left = _mm256_loadu_pd(here + at);
  const __m256d down = _mm256_cvtps_pd(_mm_loadu_ps(belowSource + at));
  _mm256_store_pd(below + at + 1, down);
  const __m256d up = _mm256_load_pd(above + at + 1);
  const __m256d p = _mm256_cvtps_pd(_mm_loadu_ps(out + at));
  const __m256d b = _mm256_mul_pd(w.pw, p);
  const __m256d s = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(right, left), down), up);
  const __m256d aPlusB = _mm256_fmadd_pd(w.cw, c, b);  // (cw * C) + b, the product exact
  const __m256d value = _mm256_add_pd(aPlusB, _mm256_mul_pd(s, w.nw));
  _mm_storeu_ps(out + at, _mm256_cvtpd_ps(value));
}

struct NineWeights4 {
  __m256d cw, pw, row, column, rising, falling;
};

// The nine-neighbour stencil's four nodes, the row below converted already.
MORVANE_AVX2_INLINE void fourNineNeighbourNodes(const double* above, const double* here, const double* below,
                                                float* out, std::ptrdiff_t at, const NineWeights4& w) {
  const __m256d c = _mm256_load_pd(here + at + 1);
  const __m256d p = _mm256_cvtps_pd(_mm_loadu_ps(out + at));
  const __m256d b = _mm256_mul_pd(w.pw, p);
  const __m256d row = _mm256_add_pd(_mm256_loadu_pd(here + at + 2), _mm256_loadu_pd(here + at));
  const __m256d column = _mm256_add_pd(_mm256_load_pd(below + at + 1), _mm256_load_pd(above + at + 1));
  const __m256d rising = _mm256_add_pd(_mm256_loadu_pd(above + at + 2), _mm256_loadu_pd(below + at));
  const __m256d falling = _mm256_add_pd(_mm256_loadu_pd(above + at), _mm256_loadu_pd(below + at + 2));
  __m256d value = _mm256_fmadd_pd(w.cw, c, b);  // (cw * C) + b, the product exact
  value = _mm256_add_pd(value, _mm256_mul_pd(row, w.row));
  value = _mm256_add_pd(value, _mm256_mul_pd(column, w.column));
  value = _mm256_add_pd(value, _mm256_mul_pd(rising, w.rising));
  value = _mm256_add_pd(value, _mm256_mul_pd(falling, w.falling));
  _mm_storeu_ps(out + at, _mm256_cvtpd_ps(value));
}

// The nine-neighbour pass: the rolling rows as avx2Pass's, the row below
// converted whole before its row is written, as its diagonals run one node
// ahead of the nodes being written.
MORVANE_AVX2 void avx2NineNeighbourPass(const float* current, float* previous, std::int32_t width,
                                        std::int32_t firstRow, std::int32_t endRow, std::int32_t firstColumn,
                                        std::int32_t endColumn, const WaveCoefficients& weights) {
  const std::ptrdiff_t stride = width;
  const std::ptrdiff_t nodes = endColumn - firstColumn;
  const std::ptrdiff_t span = nodes + 2;  // columns firstColumn - 1 .. endColumn
  RollingRows rows = startRows(current, stride, firstRow, firstColumn, span);
  double* above = rows.above;
  double* here = rows.here;
  double* below = rows.below;

  const NineWeights4 w{_mm256_set1_pd(weights.currentWeight), _mm256_set1_pd(weights.previousWeight),
                       _mm256_set1_pd(weights.rowWeight),     _mm256_set1_pd(weights.columnWeight),
                       _mm256_set1_pd(weights.risingWeight),  _mm256_set1_pd(weights.fallingWeight)};
  const double cws = weights.currentWeight;
  const double pws = weights.previousWeight;
  const double rws = weights.rowWeight;
  const double yws = weights.columnWeight;
  const double sws = weights.risingWeight;
  const double fws = weights.fallingWeight;

  for (std::int32_t y = firstRow; y < endRow; ++y) {
    const std::ptrdiff_t rowStart = static_cast<std::ptrdiff_t>(y) * stride + firstColumn;
    convertRow(current + rowStart + stride - 1, below, span);
    float* out = previous + rowStart;
    std::ptrdiff_t j = 0;
    for (; j + 4 <= nodes; j += 4) fourNineNeighbourNodes(above, here, below, out, j, w);
    for (; j < nodes; ++j) {
      const double a = cws * here[j + 1];
      const double b = pws * static_cast<double>(out[j]);
      double value = (a + b) + ((here[j + 2] + here[j]) * rws);
      value = value + ((below[j + 1] + above[j + 1]) * yws);
      value = value + ((above[j + 2] + below[j]) * sws);
      value = value + ((above[j] + below[j + 2]) * fws);
      out[j] = static_cast<float>(value);
    }
    double* const spare = above;
    above = here;
    here = below;
    below = spare;
  }
}

}  // namespace

MORVANE_AVX2 void avx2Pass(const float* current, float* previous, std::int32_t width,
                           std::int32_t firstRow, std::int32_t endRow, std::int32_t firstColumn,
                           std::int32_t endColumn, const WaveCoefficients& weights) {
  if (firstRow >= endRow || firstColumn >= endColumn) return;
  if (weights.stencil == Stencil::nineNeighbours) {
    avx2NineNeighbourPass(current, previous, width, firstRow, endRow, firstColumn, endColumn, weights);
    return;
  }
  const std::ptrdiff_t stride = width;
  const std::ptrdiff_t nodes = endColumn - firstColumn;
  const std::ptrdiff_t span = nodes + 2;  // columns firstColumn - 1 .. endColumn
  RollingRows rows = startRows(current, stride, firstRow, firstColumn, span);
  double* above = rows.above;
  double* here = rows.here;
  double* below = rows.below;

  const Weights4 w{_mm256_set1_pd(weights.currentWeight), _mm256_set1_pd(weights.previousWeight),
                   _mm256_set1_pd(weights.neighbourWeight)};
  const double cws = weights.currentWeight;
  const double pws = weights.previousWeight;
  const double nws = weights.neighbourWeight;

  for (std::int32_t y = firstRow; y < endRow; ++y) {
    const std::ptrdiff_t rowStart = static_cast<std::ptrdiff_t>(y) * stride + firstColumn;
    const float* belowSource = current + rowStart + stride;
    // The row below's two outer columns; its nodes are converted as they are read.
    below[0] = static_cast<double>(belowSource[-1]);
    below[span - 1] = static_cast<double>(belowSource[nodes]);
    float* out = previous + rowStart;
    std::ptrdiff_t j = 0;
    for (; j + 8 <= nodes; j += 8) {
      fourNodes(above, here, below, belowSource, out, j, w);
      fourNodes(above, here, below, belowSource, out, j + 4, w);
    }
    for (; j + 4 <= nodes; j += 4) fourNodes(above, here, below, belowSource, out, j, w);
    for (; j < nodes; ++j) {
      below[j + 1] = static_cast<double>(belowSource[j]);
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
