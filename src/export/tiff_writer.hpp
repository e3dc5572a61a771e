#pragma once
// GeoTIFF heightmaps, through libtiff: Float32 heights in metres (tiff32) or
// UInt16 samples (tiff16), in internal tiles of 256 x 256 deflated with the
// horizontal predictor, the tiles compressed on every thread and handed to
// libtiff raw. Georeferenced by tags written directly (no PROJ): pixel size,
// the model point of node (0, 0) as PixelIsPoint, and a projected CRS by
// EPSG code when one is given; tiff16 carries its height scale as GDAL's
// band offset and scale. BigTIFF when the file may pass 4 GiB.

#include <optional>

#include <morvane/byte_sink.hpp>
#include <morvane/height_grid.hpp>
#include <morvane/heightmap_format.hpp>

namespace morvane {

// `bits` 32 (Float32, heights in metres) or 16 (UInt16, quantised as r16).
// False when the sink failed or the field is empty.
bool writeGeoTiff(ByteSink& sink, const HeightGrid& normalised, int bits,
                  const HeightmapOptions& geo, int threads = 1);

}  // namespace morvane
