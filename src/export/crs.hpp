#pragma once
// Coordinate reference systems by their EPSG code, as PROJ's database
// describes them: whether the map's cell size and origin are in degrees
// (geographic) or in the projection's units (projected), its name, and the
// WKT that GDAL reads beside a PNG, a PGM or a raw file.

#include <string>
#include <variant>

namespace morvane {

struct Crs {
  int epsg = 0;
  bool geographic = false;  // a geographic 2D CRS; otherwise projected
  std::string name;         // "WGS 84 / UTM zone 33N"
  std::string wkt;          // WKT1 as GDAL writes it, on one line
};

// The CRS of an EPSG code, or why a map cannot take it, a sentence without
// a capital or full stop ("EPSG has no CRS 99999", "EPSG:4978 (WGS 84) is a
// geocentric CRS, not a geographic or projected one"). Thread-safe; each
// code is looked up once per process.
std::variant<Crs, std::string> crsFromEpsg(int code);

}  // namespace morvane
