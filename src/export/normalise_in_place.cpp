/*
 * Rescales a grid's samples in place and reports the range used and the non-finite counts. One
 * overload finds the range first, the other is given it; both then share rescale, which fills in
 * the counts and advances the progress.
 */
#include "export/normalise_in_place.hpp"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <span>

#include "base/cpu.hpp"
#include "base/progress.hpp"
#include "base/worker_pool.hpp"
#include "export/quantise.hpp"

namespace morvane {
namespace {

constexpr std::size_t kPiece = std::size_t{1} << 18;

// The rescaling sweep, which also counts what is not finite before and after.
void rescale(std::span<float> samples, int threads, NormalisedMap& result, StageProgress& progress) {
  const double lo = result.range.lo;
  // Subtracted in double, as the span of two floats can exceed the float range: 3e38 less -3e38 is
  // 6e38.
  const double span = static_cast<double>(result.range.hi) - lo;
  std::atomic<std::size_t> before{0};
  std::atomic<std::size_t> after{0};
  parallelFor(samples.size(), kPiece, threads, [&](std::size_t begin, std::size_t end) {
    // Counted locally and added once per piece, so that threads do not contend for the atomics at
    // each sample.
    std::size_t inputs = 0;
    std::size_t outputs = 0;
    for (std::size_t i = begin; i < end; ++i) {
      const float v = samples[i];
      const float n = normaliseSample(v, lo, span);
      inputs += std::isfinite(v) ? 0 : 1;
      outputs += std::isfinite(n) ? 0 : 1;
      samples[i] = n;
    }
    before.fetch_add(inputs, std::memory_order_relaxed);
    after.fetch_add(outputs, std::memory_order_relaxed);
    progress.add(static_cast<std::int64_t>(end - begin));
  });
  result.notFiniteBefore = before.load();
  result.notFiniteAfter = after.load();
}

}  // namespace

NormalisedMap normaliseInPlace(HeightGrid& grid, int threads) {
  NormalisedMap result;
  if (grid.size() == 0) return result;
  threads = threadsOrAll(threads);
  const std::span<float> samples = grid.samples();
  // Two sweeps: the range, then the rescaling.
  StageProgress progress("normalising", 2 * static_cast<std::int64_t>(samples.size()));
  // Must be complete before rescale overwrites the first sample, since the old heights are then
  // gone.
  result.range = findHeightRange(samples, threads);
  progress.add(static_cast<std::int64_t>(samples.size()));
  rescale(samples, threads, result, progress);
  return result;
}

// Only one sweep is counted, as the range is given. Bands of one map need the same range here, or
// equal heights would normalise differently from band to band.
NormalisedMap normaliseInPlace(HeightGrid& grid, int threads, const HeightRange& range) {
  NormalisedMap result;
  result.range = range;
  StageProgress progress("normalising", static_cast<std::int64_t>(grid.size()));
  rescale(grid.samples(), threadsOrAll(threads), result, progress);
  return result;
}

}  // namespace morvane
