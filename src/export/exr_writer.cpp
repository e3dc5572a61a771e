#include "export/exr_writer.hpp"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "base/progress.hpp"
#include "base/worker_pool.hpp"
#include "export/quantise.hpp"

namespace morvane {
namespace {

// Rows converted to heights and handed to OpenEXR at a time: a multiple of
// the 16 rows of a ZIP block, so that its threads have whole blocks to
// compress, and little memory next to the map.
constexpr int kSliceRows = 256;

// OpenEXR seeks back to fill in its offset table, so the file is built in
// memory and then handed to the sink.
class MemoryStream final : public Imf::OStream {
 public:
  MemoryStream() : Imf::OStream("morvane") {}
  void write(const char c[], int n) override {
    const std::uint64_t end = at_ + static_cast<std::uint64_t>(n);
    if (end > bytes_.size()) bytes_.resize(end);
    std::memcpy(bytes_.data() + at_, c, static_cast<std::size_t>(n));
    at_ = end;
  }
  std::uint64_t tellp() override { return at_; }
  void seekp(std::uint64_t position) override { at_ = position; }
  const std::vector<char>& bytes() const { return bytes_; }

 private:
  std::vector<char> bytes_;
  std::uint64_t at_ = 0;
};

// OpenEXR's threads for a map `width` wide: `threads`, or none when the
// address space has no room for them. Its threaded writer crashes (in a
// worker, on a line buffer whose allocation failed) where, on this thread
// alone, the same failure is an exception; and a thread that cannot start
// leaves its pool half made. So the threads' stacks and heaps and a few
// blocks' buffers are reserved first and released at once: if they fit,
// the threads are given. Either way the bytes are the same.
int threadsWithRoom(int threads, int width) {
  constexpr std::size_t kPerThread = std::size_t{72} << 20;  // an 8 MiB stack and a 64 MiB malloc arena
  const std::size_t blocks = static_cast<std::size_t>(width) * sizeof(float) * 16 * 8;
  const std::size_t room = static_cast<std::size_t>(threads) * (kPerThread + blocks);
  void* const reserved = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (reserved == MAP_FAILED) return 0;
  munmap(reserved, room);
  return threads;
}

}  // namespace

bool writeExr(ByteSink& sink, const HeightGrid& normalised, const HeightmapOptions& options,
              int threads) {
  if (normalised.size() == 0) return false;
  const int width = normalised.width();
  const int height = normalised.height();
  const HeightScale scale = options.heights.value_or(HeightScale{});
  try {
    Imf::setGlobalThreadCount(threadsWithRoom(std::max(threads, 1), width));
    Imf::Header header(width, height);
    header.channels().insert("Y", Imf::Channel(Imf::FLOAT));
    header.compression() = Imf::ZIP_COMPRESSION;
    MemoryStream stream;
    {
      // Closing the file writes its offset table, so it closes before the
      // bytes go to the sink.
      Imf::OutputFile file(stream, header);
      std::vector<float> slice(static_cast<std::size_t>(width) * kSliceRows);
      StageProgress progress("writing", height);
      for (int first = 0; first < height; first += kSliceRows) {
      const int rows = std::min(kSliceRows, height - first);
      const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(rows);
      const float* from = normalised.data() + static_cast<std::size_t>(first) * static_cast<std::size_t>(width);
      parallelFor(count, std::size_t{1} << 14, threads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) slice[i] = metresOf(from[i], scale);
      });
      // The frame buffer is addressed by row: slice row 0 is map row `first`.
      Imf::FrameBuffer frame;
      char* base = reinterpret_cast<char*>(slice.data()) -
                   static_cast<std::ptrdiff_t>(first) * width * static_cast<std::ptrdiff_t>(sizeof(float));
      frame.insert("Y", Imf::Slice(Imf::FLOAT, base, sizeof(float), sizeof(float) * static_cast<std::size_t>(width)));
      file.setFrameBuffer(frame);
      file.writePixels(rows);
      progress.add(rows);
      }
    }
    return sink.write(std::as_bytes(std::span(stream.bytes())));
  } catch (const std::bad_alloc&) {
    throw;  // reported as memory, as by every writer
  } catch (const std::exception& e) {
    // A line block whose compression ran out of memory reaches us as
    // OpenEXR's own exception, carrying std::bad_alloc's text or zlib's
    // failure (which, on a buffer OpenEXR sized, is zlib's Z_MEM_ERROR).
    if (std::strstr(e.what(), "bad_alloc") != nullptr || std::strstr(e.what(), "(zlib) failed") != nullptr) {
      throw std::bad_alloc();
    }
    return false;  // OpenEXR's own failure
  }
}

}  // namespace morvane
