#include <morvane/raw_writers.hpp>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <exception>
#include <memory>
#include <vector>

#include "base/cpu.hpp"
#include "base/progress.hpp"
#include "base/worker_pool.hpp"
#include "export/height_range.hpp"
#include "export/raw_writers.hpp"
#include "export/quantise.hpp"

namespace morvane {
namespace {

// Nodes quantised and written per slice: large enough that a write costs
// nothing next to the work, small enough to stay cached. Pieces are what a
// thread claims at a time, small enough that the last piece of a slice does
// not hold up its write.
constexpr std::size_t kSliceNodes = std::size_t{1} << 20;
constexpr std::size_t kPiece = std::size_t{1} << 14;
constexpr std::size_t kSliceBuffers = 4;

// encode(value, out) stores the bytesPerNode bytes of one node at out.
//
// A write into the page cache runs on one thread, so the slices flow
// through a ring of buffers: worker 0 writes each slice as soon as its last
// piece is encoded, while the other threads go on encoding the slices after
// it, pieces claimed in order, so no thread waits at a slice for the slower
// of encoding and writing. Worker 0 encodes too whenever a piece's buffer is free, so the result is
// the same however many threads the pool gives.
template <std::size_t bytesPerNode, typename Encode>
bool writeSlices(ByteSink& sink, const HeightGrid& grid, int threads, Encode encode) {
  const std::span<const float> samples = grid.samples();
  if (samples.empty()) return true;
  const std::size_t sliceNodes = std::min(kSliceNodes, samples.size());
  const std::size_t slices = (samples.size() + sliceNodes - 1) / sliceNodes;
  const std::size_t buffers = std::min(kSliceBuffers, slices);
  const std::size_t piecesPerSlice = (sliceNodes + kPiece - 1) / kPiece;
  const std::size_t pieces = (samples.size() + kPiece - 1) / kPiece;
  const auto storage = std::make_unique_for_overwrite<std::byte[]>(buffers * sliceNodes * bytesPerNode);
  const auto buffer = [&](std::size_t slice) { return storage.get() + (slice % buffers) * sliceNodes * bytesPerNode; };
  const auto nodesIn = [&](std::size_t slice) { return std::min(sliceNodes, samples.size() - slice * sliceNodes); };
  const auto piecesIn = [&](std::size_t slice) { return (nodesIn(slice) + kPiece - 1) / kPiece; };

  std::atomic<std::size_t> claimed{0};  // pieces handed out, in order
  // Slices written, so slice s may be encoded once s < written + buffers;
  // past `slices` once a write has failed.
  std::atomic<std::size_t> written{0};
  std::atomic<std::size_t> encoded{0};  // pieces finished, for the writer to wait on
  std::vector<std::atomic<std::size_t>> finishedIn(buffers);  // pieces finished per buffer
  bool ok = true;
  std::exception_ptr thrown;  // a sink may throw (a memory sink's std::bad_alloc); the pool's bodies may not
  StageProgress progress("writing", static_cast<std::int64_t>(samples.size()));

  const auto encodePiece = [&](std::size_t piece) {
    const std::size_t slice = piece / piecesPerSlice;
    const std::size_t first = slice * sliceNodes;
    const std::size_t begin = (piece % piecesPerSlice) * kPiece;
    const std::size_t end = std::min(nodesIn(slice), begin + kPiece);
    std::byte* out = buffer(slice);
    for (std::size_t i = begin; i < end; ++i) encode(samples[first + i], &out[i * bytesPerNode]);
    finishedIn[slice % buffers].fetch_add(1, std::memory_order_acq_rel);
    encoded.fetch_add(1, std::memory_order_release);
    encoded.notify_one();
  };
  const auto writeNext = [&](std::size_t slice) {
    try {
      ok = sink.write({buffer(slice), nodesIn(slice) * bytesPerNode});
    } catch (...) {
      thrown = std::current_exception();
      ok = false;
    }
    finishedIn[slice % buffers].store(0, std::memory_order_relaxed);
    // On a failure every waiting encoder is released, and goes home.
    written.store(ok ? slice + 1 : slices + buffers, std::memory_order_release);
    written.notify_all();
    if (ok) progress.add(static_cast<std::int64_t>(nodesIn(slice)));
  };

  // No more threads than pieces: a small map of one piece would otherwise
  // start threads that have nothing to encode.
  const int used = static_cast<int>(std::min(static_cast<std::size_t>(std::max(threads, 1)), pieces));
  runOnThreads(used, [&](int worker) {
    if (worker != 0) {
      for (std::size_t piece = claimed.fetch_add(1); piece < pieces; piece = claimed.fetch_add(1)) {
        const std::size_t slice = piece / piecesPerSlice;
        std::size_t w = written.load(std::memory_order_acquire);
        while (slice >= w + buffers) {
          written.wait(w, std::memory_order_acquire);
          w = written.load(std::memory_order_acquire);
        }
        if (w > slices) return;  // a write failed
        encodePiece(piece);
      }
      return;
    }
    for (std::size_t next = 0; next < slices;) {
      const std::size_t seen = encoded.load(std::memory_order_acquire);
      if (finishedIn[next % buffers].load(std::memory_order_acquire) == piecesIn(next)) {
        writeNext(next);
        if (!ok) return;
        ++next;
        continue;
      }
      // Claim a piece only when its buffer is free, so that the writer
      // never waits on itself.
      std::size_t piece = claimed.load(std::memory_order_relaxed);
      if (piece < pieces && piece / piecesPerSlice < next + buffers &&
          claimed.compare_exchange_strong(piece, piece + 1, std::memory_order_relaxed)) {
        encodePiece(piece);
        continue;
      }
      if (piece >= pieces || piece / piecesPerSlice >= next + buffers) encoded.wait(seen, std::memory_order_acquire);
    }
  });
  if (thrown) std::rethrow_exception(thrown);
  return ok;
}

}  // namespace

bool writeRaw8(ByteSink& sink, const HeightGrid& normalised, int threads) {
  return writeSlices<1>(sink, normalised, threads, [](float v, std::byte* out) {
    out[0] = static_cast<std::byte>(quantiseSample(v));
  });
}

bool writeRaw8Normalising(ByteSink& sink, const HeightGrid& field, int threads, RawMapFacts* facts) {
  if (field.size() == 0) return true;  // an empty map has no range
  HeightRange range;
  {
    StageProgress progress("normalising", static_cast<std::int64_t>(field.size()));
    // As findHeightRange, telling a not-a-number apart on the way.
    const RangePiece piece = scanHeightRange(field.samples(), threadsOrAll(threads));
    range = piece.sawNaN ? findHeightRange(field.samples()) : piece.range;
    progress.add(static_cast<std::int64_t>(field.size()));
    if (facts != nullptr) {
      facts->notFinite = piece.sawNaN || !std::isfinite(range.lo) || !std::isfinite(range.hi);
      facts->flat = !facts->notFinite && range.lo == range.hi;
    }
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
