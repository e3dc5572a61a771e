/*
 * Turns a height grid into one byte per node and writes the bytes to a file. exportHeightmap
 * encodes the whole map in memory before writeFile opens the output, so a failed allocation never
 * truncates an existing file.
 */
#include "morvane/export/heightmap_export.hpp"

#include <new>

#include "morvane/export/height_range.hpp"
#include "morvane/export/quantise.hpp"

namespace morvane {

ByteBuffer::ByteBuffer(std::size_t size)
    : data_(size > 0 ? std::make_unique_for_overwrite<std::uint8_t[]>(size) : nullptr), size_(size) {}

ByteBuffer encodeRaw8(HeightGrid& grid, int threads) {
  // findHeightRange reads the first sample, so an empty grid has to leave here.
  if (grid.size() == 0) return {};
  const HeightRange range = findHeightRange(grid.samples(), threads);
  ByteBuffer bytes(grid.size());
  normaliseAndQuantise(grid.samples(), range, bytes.bytes(), threads);
  return bytes;
}

bool writeRaw(ByteSink& sink, std::span<const std::uint8_t> bytes) {
  return sink.write(std::as_bytes(bytes));
}

ExportStatus writeFile(const std::string& path, const std::function<bool(ByteSink&)>& write) {
  FileSink file(path);
  if (!file.isOpen()) return ExportStatus::openFailed;
  const bool wrote = write(file);
  // Closed even after a failed write, and its result counts too: buffered bytes may fail only at
  // this point.
  const bool closed = file.close();
  return wrote && closed ? ExportStatus::written : ExportStatus::writeFailed;
}

ExportStatus exportHeightmap(HeightGrid& grid, const std::string& outputFile, int threads) {
  ByteBuffer bytes;
  try {
    bytes = encodeRaw8(grid, threads);
  } catch (const std::bad_alloc&) {
    return ExportStatus::outOfMemory;
  }
  return writeFile(outputFile, [&](ByteSink& sink) { return writeRaw(sink, bytes.bytes()); });
}

}  // namespace morvane
