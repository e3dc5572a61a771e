#pragma once
// A map's place on the ground in the files GDAL reads beside a map that
// cannot hold it: a world file (the spacing and where the centre of node
// (0, 0) lies, no CRS), GDAL's .aux.xml (the CRS), and the ENVI header's
// map info and coordinate system string. Numbers are the shortest plain
// decimals that read back to the same double.

#include <string>

#include <morvane/heightmap_format.hpp>

#include "export/crs.hpp"

namespace morvane {

// Six lines: the cell size across, 0, 0, the cell size down (negative:
// rows go south), then the centre of node (0, 0).
std::string worldFileText(const HeightmapOptions& place);

// <PAMDataset> with the CRS as WKT.
std::string auxXmlText(const Crs& crs);

// The map info line of an ENVI header, node (0, 0)'s centre at reference
// pixel (1.5, 1.5) in ENVI's convention, and with a CRS the coordinate
// system string.
std::string enviMapInfo(const HeightmapOptions& place, const Crs* crs);

// Where a map's world file goes: its name with the extension replaced by
// `extension` ("m.png" -> "m.pgw"), or added to a name without one.
std::string worldFilePath(const std::string& mapPath, std::string_view extension);

// Where a map's .aux.xml goes: "m.png" -> "m.png.aux.xml".
std::string auxXmlPath(const std::string& mapPath);

}  // namespace morvane
