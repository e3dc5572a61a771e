#include <morvane/normalise.hpp>

#include <cstddef>
#include <span>

#include "base/cpu.hpp"
#include "base/worker_pool.hpp"
#include "export/height_range.hpp"
#include "export/quantise.hpp"

namespace morvane {
namespace {

constexpr std::size_t kPiece = std::size_t{1} << 18;

}  // namespace

void normaliseField(HeightGrid& grid, int threads) {
  if (grid.size() == 0) return;
  threads = threadsOrAll(threads);
  const std::span<float> samples = grid.samples();
  const HeightRange range = findHeightRange(samples, threads);
  const double lo = range.lo;
  const double span = static_cast<double>(range.hi) - lo;
  parallelFor(samples.size(), kPiece, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) samples[i] = normaliseSample(samples[i], lo, span);
  });
}

}  // namespace morvane
