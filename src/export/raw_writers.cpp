#include <morvane/raw_writers.hpp>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <memory>

#include "base/progress.hpp"
#include "base/worker_pool.hpp"
#include "export/pgm_samples.hpp"
#include "export/quantise.hpp"

namespace morvane {
namespace {

// Nodes quantised and written per slice: large enough that a write and the
// thread hand-out cost nothing next to the work, small enough to stay cached.
constexpr std::size_t kSliceNodes = std::size_t{1} << 20;
constexpr std::size_t kPiece = std::size_t{1} << 16;

// encode(value, out) stores the bytesPerNode bytes of one node at out.
template <std::size_t bytesPerNode, typename Encode>
bool writeSlices(ByteSink& sink, const HeightGrid& grid, int threads, Encode encode) {
  const std::span<const float> samples = grid.samples();
  if (samples.empty()) return true;
  const std::size_t sliceNodes = std::min(kSliceNodes, samples.size());
  const auto buffer = std::make_unique_for_overwrite<std::byte[]>(sliceNodes * bytesPerNode);
  StageProgress progress("writing", static_cast<std::int64_t>(samples.size()));
  for (std::size_t first = 0; first < samples.size(); first += sliceNodes) {
    const std::size_t count = std::min(sliceNodes, samples.size() - first);
    parallelFor(count, kPiece, threads, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) encode(samples[first + i], &buffer[i * bytesPerNode]);
    });
    if (!sink.write({buffer.get(), count * bytesPerNode})) return false;
    progress.add(static_cast<std::int64_t>(count));
  }
  return true;
}

}  // namespace

bool writeRaw8(ByteSink& sink, const HeightGrid& normalised, int threads) {
  return writeSlices<1>(sink, normalised, threads, [](float v, std::byte* out) {
    out[0] = static_cast<std::byte>(quantiseSample(v));
  });
}

bool writeR16(ByteSink& sink, const HeightGrid& normalised, int threads) {
  return writeSlices<2>(sink, normalised, threads, [](float v, std::byte* out) {
    const std::uint16_t q = quantiseSample16(v);
    out[0] = static_cast<std::byte>(q & 0xFF);
    out[1] = static_cast<std::byte>(q >> 8);
  });
}

std::string pgmHeader(std::int32_t width, std::int32_t height) {
  return "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n65535\n";
}

bool writePgm16(ByteSink& sink, const HeightGrid& normalised, int threads) {
  const std::string header = pgmHeader(normalised.width(), normalised.height());
  return sink.write(std::as_bytes(std::span(header))) && writePgm16Samples(sink, normalised, threads);
}

bool writePgm16Samples(ByteSink& sink, const HeightGrid& normalised, int threads) {
  return writeSlices<2>(sink, normalised, threads, [](float v, std::byte* out) {
    const std::uint16_t q = quantiseSample16(v);
    out[0] = static_cast<std::byte>(q >> 8);
    out[1] = static_cast<std::byte>(q & 0xFF);
  });
}

bool writeR32(ByteSink& sink, const HeightGrid& normalised, int threads, HeightScale scale) {
  return writeSlices<4>(sink, normalised, threads, [scale](float v, std::byte* out) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(metresOf(v, scale));
    for (int b = 0; b < 4; ++b) out[b] = static_cast<std::byte>(bits >> (8 * b));
  });
}

}  // namespace morvane
