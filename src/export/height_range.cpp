/*
 * Finds the lowest and highest sample of a span, either in one ordered scan, in pieces on several
 * threads, or across the bands of a team. The parallel routes scan parts separately and merge
 * their ranges in order. A not-a-number in any part makes that merge unusable, so the range is
 * then found again in storage order: by the plain loop for a single span, or by handing the range
 * from band to band for a team.
 */
#include "export/height_range.hpp"

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/worker_pool.hpp"

namespace morvane {
namespace {

// 262,144 floats, or 1 MiB, to a piece. It is also the divisor that turns a piece's begin into its
// slot in ranges.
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
  // Rounds up, so 600,000 samples make 3 pieces, the last of 75,712.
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
    // Relies on pieces starting at multiples of kPiece: begin 524,288 goes to slot 2, and no two
    // pieces share a slot, so no lock is needed.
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

std::optional<HeightRange> teamHeightRange(const Team& team, std::span<const float> band, int threads) {
  // What each band found: its range, whether it has samples and whether
  // it holds a not-a-number.
  struct Found {
    float lo;
    float hi;
    int has;
    int nan;
  };
  // An empty band still takes part in the gather; has = 0 keeps its placeholder zeros from being
  // merged as heights.
  Found mine{0.0f, 0.0f, band.empty() ? 0 : 1, 0};
  if (!band.empty()) {
    const RangePiece piece = scanHeightRange(band, threads);
    mine.lo = piece.range.lo;
    mine.hi = piece.range.hi;
    mine.nan = piece.sawNaN ? 1 : 0;
  }
  const std::vector<std::byte> bytes = team.allGather(std::as_bytes(std::span(&mine, 1)));
  std::vector<Found> all(bytes.size() / sizeof(Found));
  std::memcpy(all.data(), bytes.data(), all.size() * sizeof(Found));
  std::optional<HeightRange> range;
  bool anyNaN = false;
  for (const Found& f : all) {
    anyNaN |= f.nan != 0;
    if (f.has == 0) continue;
    if (!range) {
      range = HeightRange{f.lo, f.hi};
      continue;
    }
    // Without a not-a-number, bands merge in order as pieces do.
    if (f.lo < range->lo) range->lo = f.lo;
    if (f.hi > range->hi) range->hi = f.hi;
  }
  // Decided from the gathered records rather than from this band alone, so that the processes
  // agree on whether to enter the relay.
  if (!anyNaN || !range) return range;

  // With one, the order of the whole scan matters: the range is carried
  // from band to band, each process continuing the scan over its own.
  Found carried{0.0f, 0.0f, 0, 0};
  team.relay(std::as_writable_bytes(std::span(&carried, 1)), [&](std::span<std::byte> bytesCarried) {
    Found c;
    std::memcpy(&c, bytesCarried.data(), sizeof c);
    if (!band.empty()) {
      // The first band with samples starts from its own first one. Starting from the zeros in
      // carried would give heights 5 to 9 a lo of 0.
      HeightRange r = c.has != 0 ? HeightRange{c.lo, c.hi} : HeightRange{band[0], band[0]};
      r = continueHeightRange(r, band);
      c = {r.lo, r.hi, 1, 1};
    }
    std::memcpy(bytesCarried.data(), &c, sizeof c);
  });
  return HeightRange{carried.lo, carried.hi};
}

}  // namespace morvane
