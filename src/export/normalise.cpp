#include <morvane/normalise.hpp>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <span>

#include "base/cpu.hpp"
#include "base/progress.hpp"
#include "base/worker_pool.hpp"
#include "export/normalise_in_place.hpp"
#include "export/quantise.hpp"

namespace morvane {
namespace {

constexpr std::size_t kPiece = std::size_t{1} << 18;

}  // namespace

HeightRange normaliseInPlace(HeightGrid& grid, int threads) {
  if (grid.size() == 0) return {};
  threads = threadsOrAll(threads);
  const std::span<float> samples = grid.samples();
  // Two sweeps: the range, then the rescaling.
  StageProgress progress("normalising", 2 * static_cast<std::int64_t>(samples.size()));
  const HeightRange range = findHeightRange(samples, threads);
  progress.add(static_cast<std::int64_t>(samples.size()));
  const double lo = range.lo;
  const double span = static_cast<double>(range.hi) - lo;
  parallelFor(samples.size(), kPiece, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) samples[i] = normaliseSample(samples[i], lo, span);
    progress.add(static_cast<std::int64_t>(end - begin));
  });
  return range;
}

void normaliseField(HeightGrid& grid, int threads) { normaliseInPlace(grid, threads); }

std::size_t countNonFinite(const HeightGrid& grid, int threads) {
  const std::span<const float> samples = grid.samples();
  std::atomic<std::size_t> count{0};
  parallelFor(samples.size(), kPiece, threadsOrAll(threads), [&](std::size_t begin, std::size_t end) {
    std::size_t here = 0;
    for (std::size_t i = begin; i < end; ++i) here += std::isfinite(samples[i]) ? 0 : 1;
    count.fetch_add(here, std::memory_order_relaxed);
  });
  return count.load();
}

}  // namespace morvane
