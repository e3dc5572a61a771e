#include <morvane/raw_writers.hpp>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <exception>
#include <memory>

#include "base/cpu.hpp"
#include "base/progress.hpp"
#include "base/worker_pool.hpp"
#include "export/height_range.hpp"
#include "export/normalising_writer.hpp"
#include "export/pgm_samples.hpp"
#include "export/quantise.hpp"

namespace morvane {
namespace {

// Nodes quantised and written per slice: large enough that a write and the
// thread hand-out cost nothing next to the work, small enough to stay cached.
constexpr std::size_t kSliceNodes = std::size_t{1} << 20;
constexpr std::size_t kPiece = std::size_t{1} << 16;

// encode(value, out) stores the bytesPerNode bytes of one node at out.
// Slice k is written while the other threads encode slice k + 1 into the
// second buffer (the writing thread joins them once its write returns): a
// write into the page cache runs on one thread, and encoding after each
// write instead of beside it made writing an 8192 x 8192 raw8 map take 39
// to 49 ms in place of 23 to 30.
template <std::size_t bytesPerNode, typename Encode>
bool writeSlices(ByteSink& sink, const HeightGrid& grid, int threads, Encode encode) {
  const std::span<const float> samples = grid.samples();
  if (samples.empty()) return true;
  const std::size_t sliceNodes = std::min(kSliceNodes, samples.size());
  const std::size_t slices = (samples.size() + sliceNodes - 1) / sliceNodes;
  const std::size_t buffers = slices > 1 ? 2 : 1;
  const auto storage = std::make_unique_for_overwrite<std::byte[]>(buffers * sliceNodes * bytesPerNode);
  const auto buffer = [&](std::size_t slice) { return storage.get() + (slice % buffers) * sliceNodes * bytesPerNode; };
  const auto nodesIn = [&](std::size_t slice) { return std::min(sliceNodes, samples.size() - slice * sliceNodes); };
  const auto encodePiece = [&](std::size_t slice, std::size_t piece) {
    const std::size_t first = slice * sliceNodes;
    const std::size_t begin = piece * kPiece;
    const std::size_t end = std::min(nodesIn(slice), begin + kPiece);
    std::byte* out = buffer(slice);
    for (std::size_t i = begin; i < end; ++i) encode(samples[first + i], &out[i * bytesPerNode]);
  };
  StageProgress progress("writing", static_cast<std::int64_t>(samples.size()));
  // Step k encodes slice k while slice k - 1 is written.
  for (std::size_t step = 0; step <= slices; ++step) {
    const bool writing = step > 0;
    const std::size_t pieces = step < slices ? (nodesIn(step) + kPiece - 1) / kPiece : 0;
    std::atomic<std::size_t> claimed{0};
    bool written = true;
    std::exception_ptr thrown;  // a sink may throw (a memory sink's std::bad_alloc); the pool's bodies may not
    runOnThreads(threads, [&](int worker) {
      if (worker == 0 && writing) {
        try {
          written = sink.write({buffer(step - 1), nodesIn(step - 1) * bytesPerNode});
        } catch (...) {
          thrown = std::current_exception();
        }
      }
      for (std::size_t piece = claimed.fetch_add(1); piece < pieces; piece = claimed.fetch_add(1)) {
        encodePiece(step, piece);
      }
    });
    if (thrown) std::rethrow_exception(thrown);
    if (!written) return false;
    if (writing) progress.add(static_cast<std::int64_t>(nodesIn(step - 1)));
  }
  return true;
}

}  // namespace

bool writeRaw8(ByteSink& sink, const HeightGrid& normalised, int threads) {
  return writeSlices<1>(sink, normalised, threads, [](float v, std::byte* out) {
    out[0] = static_cast<std::byte>(quantiseSample(v));
  });
}

bool writeRaw8Normalising(ByteSink& sink, const HeightGrid& field, int threads) {
  if (field.size() == 0) return true;  // an empty map has no range
  HeightRange range;
  {
    StageProgress progress("normalising", static_cast<std::int64_t>(field.size()));
    range = findHeightRange(field.samples(), threadsOrAll(threads));
    progress.add(static_cast<std::int64_t>(field.size()));
  }
  const double lo = range.lo;
  const double span = static_cast<double>(range.hi) - lo;
  return writeSlices<1>(sink, field, threads, [lo, span](float v, std::byte* out) {
    out[0] = static_cast<std::byte>(quantiseSample(normaliseSample(v, lo, span)));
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
