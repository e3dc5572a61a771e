#pragma once
// The ENVI header GDAL and QGIS read beside a headerless raw file (as
// OUTPUT.hdr): its size, one band, the sample type and byte order.

#include <cstdint>
#include <optional>
#include <string>

#include <morvane/heightmap_format.hpp>

namespace morvane {

// The header text for a raw8, r16 or r32 file of width x height nodes. With
// a height scale, an integer file also says what its samples stand for
// (metres = data offset values + data gain values x sample, which GDAL
// reports as the band's offset and scale); an r32 file holds metres.
std::string enviHeader(std::int32_t width, std::int32_t height, HeightmapFormat format,
                       std::optional<HeightScale> scale = std::nullopt);

// The same with the map's place on the ground: `place.heights` as the
// scale above, and a map info line (node (0, 0)'s centre at `place.originX`,
// `place.originY`, `place.cellSize` apart), and with `place.epsg` the CRS
// as GDAL reads it (coordinate system string). Throws std::invalid_argument
// for a code that is not a geographic or projected CRS.
std::string enviHeader(std::int32_t width, std::int32_t height, HeightmapFormat format,
                       const HeightmapOptions& place);

// Where the header of `outputFile` goes: the file's name with ".hdr" added.
std::string enviHeaderPath(const std::string& outputFile);

}  // namespace morvane
