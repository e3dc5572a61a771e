/*
 * Writes one process's rows of a raw map at their final place in a shared file, computed from
 * format, map size and first row alone.
 */
#include "export/sample_bands.hpp"

#include <morvane/raw_writers.hpp>

#include <string>

#include "export/raw_writers.hpp"

namespace morvane {

bool writeSampleBand(const Team& team, SharedFile& file, const MapBand& band, HeightmapFormat format,
                     int threads, const HeightmapOptions& options) {
  const int bytesPerSample = format == HeightmapFormat::raw8 ? 1 : format == HeightmapFormat::r32 ? 4 : 2;
  const std::uint64_t rowBytes = std::uint64_t(band.mapWidth) * static_cast<std::uint64_t>(bytesPerSample);
  bool ok = true;
  std::uint64_t head = 0;
  if (format == HeightmapFormat::pgm16) {
    const std::string header = pgmHeader(band.mapWidth, band.mapHeight);
    // Each process needs this length for its offset, though only the lead writes the header.
    head = header.size();
    if (team.lead()) ok = file.writeAt(0, std::as_bytes(std::span(header)));
  }
  // Checked after the header, so a lead without rows still writes it.
  if (band.rows.size() == 0) return ok;
  // In a 1025 x 1025 pgm16 map the header takes 19 bytes and a row 2050, so row 512 starts at 19 +
  // 512 * 2050 = 1049619.
  const auto sink = file.at(head + std::uint64_t(band.firstRow) * rowBytes);
  switch (format) {
    case HeightmapFormat::raw8:
      return ok && writeRaw8(*sink, band.rows, threads);
    case HeightmapFormat::r16:
      return ok && writeR16(*sink, band.rows, threads);
    case HeightmapFormat::r32:
      return ok && writeR32(*sink, band.rows, threads, options.heights.value_or(HeightScale{}));
    case HeightmapFormat::pgm16:
      return ok && writePgm16Samples(*sink, band.rows, threads);
    default:
      return false;
  }
}

}  // namespace morvane
