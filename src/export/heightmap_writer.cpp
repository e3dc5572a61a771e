#include <morvane/heightmap_writer.hpp>
#include <morvane/raw_writers.hpp>

#include "export/exr_writer.hpp"
#include "export/png_writer.hpp"
#include "export/tiff_writer.hpp"

namespace morvane {

bool writeHeightmap(ByteSink& sink, const HeightGrid& normalised, HeightmapFormat format,
                    int threads, const HeightmapOptions& options) {
  const HeightScale scale = options.heights.value_or(HeightScale{});
  switch (format) {
    case HeightmapFormat::raw8:
      return writeRaw8(sink, normalised, threads);
    case HeightmapFormat::r16:
      return writeR16(sink, normalised, threads);
    case HeightmapFormat::png8:
      return writeGrayPng(sink, normalised, 8, threads);
    case HeightmapFormat::png16:
      return writeGrayPng(sink, normalised, 16, threads);
    case HeightmapFormat::pgm16:
      return writePgm16(sink, normalised, threads);
    case HeightmapFormat::r32:
      return writeR32(sink, normalised, threads, scale);
    case HeightmapFormat::tiff32:
      return writeGeoTiff(sink, normalised, 32, options, threads);
    case HeightmapFormat::tiff16:
      return writeGeoTiff(sink, normalised, 16, options, threads);
    case HeightmapFormat::exr:
      return writeExr(sink, normalised, options, threads);
  }
  return false;
}

}  // namespace morvane
