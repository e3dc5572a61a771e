#pragma once
// The ENVI header GDAL and QGIS read beside a headerless raw file (as
// OUTPUT.hdr): its size, one band, the sample type and byte order.

#include <cstdint>
#include <string>

#include <morvane/heightmap_format.hpp>

namespace morvane {

// The header text for a raw8 or r16 file of width x height nodes.
std::string enviHeader(std::int32_t width, std::int32_t height, HeightmapFormat format);

// Where the header of `outputFile` goes: the file's name with ".hdr" added.
std::string enviHeaderPath(const std::string& outputFile);

}  // namespace morvane
