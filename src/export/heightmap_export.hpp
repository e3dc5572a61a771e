#pragma once
// The export stage: range, normalisation in place, quantisation to one byte
// per node and the raw file (headerless, row-major, width * height bytes).
// It reports what happened; the caller decides what is printed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "morvane/export/byte_sink.hpp"
#include "morvane/field/height_grid.hpp"

namespace morvane {

enum class ExportStatus {
  written,      // the file holds the heightmap
  openFailed,   // the file could not be opened; nothing was written
  writeFailed,  // opened, but a write or the close failed
  outOfMemory,  // the byte buffer could not be allocated; the file is untouched
};

// A byte buffer that is not zeroed on allocation: every byte is written.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(std::size_t size);  // throws std::bad_alloc
  std::span<std::uint8_t> bytes() { return {data_.get(), size_}; }
  std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// Overwrites `grid` with its normalised values and returns the raw bytes.
// Throws std::bad_alloc when the byte buffer cannot be allocated.
ByteBuffer encodeRaw8(HeightGrid& grid, int threads = 1);

// Writes raw bytes into a sink in one write.
bool writeRaw(ByteSink& sink, std::span<const std::uint8_t> bytes);

// Opens `path` for binary writing (created or truncated), lets `write` fill
// it and closes it: written, openFailed, or writeFailed when `write` or the
// close failed.
ExportStatus writeFile(const std::string& path, const std::function<bool(ByteSink&)>& write);

// The whole stage: encodes, then opens `outputFile`, writes and closes it.
ExportStatus exportHeightmap(HeightGrid& grid, const std::string& outputFile, int threads = 1);

}  // namespace morvane
