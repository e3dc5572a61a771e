#include "export/heightmap_export.hpp"

#include <new>

#include "export/height_range.hpp"
#include "export/quantise.hpp"

namespace morvane {

std::vector<std::uint8_t> encodeRaw8(HeightGrid& grid) {
  if (grid.size() == 0) return {};
  const HeightRange range = findHeightRange(grid.samples());
  normaliseInPlace(grid.samples(), range);
  std::vector<std::uint8_t> bytes(grid.size());
  quantiseToBytes(grid.samples(), bytes);
  return bytes;
}

bool writeRaw(ByteSink& sink, std::span<const std::uint8_t> bytes) {
  return sink.write(std::as_bytes(bytes));
}

ExportStatus exportHeightmap(HeightGrid& grid, const std::string& outputFile) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = encodeRaw8(grid);
  } catch (const std::bad_alloc&) {
    return ExportStatus::outOfMemory;
  }
  FileSink file(outputFile);
  if (!file.isOpen()) return ExportStatus::openFailed;
  const bool wrote = writeRaw(file, bytes);
  const bool closed = file.close();
  return wrote && closed ? ExportStatus::written : ExportStatus::writeFailed;
}

}  // namespace morvane
