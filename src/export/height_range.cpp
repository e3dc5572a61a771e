#include "export/height_range.hpp"

#include <atomic>
#include <cmath>
#include <vector>

#include "base/worker_pool.hpp"

namespace morvane {
namespace {

constexpr std::size_t kPiece = std::size_t{1} << 18;

}  // namespace

HeightRange findHeightRange(std::span<const float> samples) {
  HeightRange range{samples[0], samples[0]};
  for (const float v : samples) extendHeightRange(range, v);
  return range;
}

HeightRange findHeightRange(std::span<const float> samples, int threads) {
  const RangePiece piece = scanHeightRange(samples, threads);
  return piece.sawNaN ? findHeightRange(samples) : piece.range;
}

RangePiece scanHeightRange(std::span<const float> samples, int threads) {
  const std::size_t pieces = (samples.size() + kPiece - 1) / kPiece;
  std::vector<HeightRange> ranges(pieces);
  std::atomic<bool> sawNaN{false};
  parallelFor(samples.size(), kPiece, threads, [&](std::size_t begin, std::size_t end) {
    HeightRange r{samples[begin], samples[begin]};
    bool nan = false;
    for (std::size_t i = begin; i < end; ++i) {
      const float v = samples[i];
      nan |= std::isnan(v);
      extendHeightRange(r, v);
    }
    ranges[begin / kPiece] = r;
    if (nan) sawNaN.store(true, std::memory_order_relaxed);
  });
  RangePiece result{ranges[0], sawNaN.load()};
  for (std::size_t k = 1; k < pieces; ++k) {
    if (ranges[k].lo < result.range.lo) result.range.lo = ranges[k].lo;
    if (ranges[k].hi > result.range.hi) result.range.hi = ranges[k].hi;
  }
  return result;
}

HeightRange continueHeightRange(HeightRange range, std::span<const float> samples) {
  for (const float v : samples) extendHeightRange(range, v);
  return range;
}

}  // namespace morvane
