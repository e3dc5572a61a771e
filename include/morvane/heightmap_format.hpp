#pragma once
// The file formats a heightmap can be written in, and their names
// (morvane::formats).

#include <optional>
#include <string_view>

namespace morvane {

enum class HeightmapFormat {
  raw8,   // one byte per node, headerless: morvane's own output
  r16,    // 16-bit little-endian, headerless (Unity RAW, Godot, Unreal r16)
  png8,   // 8-bit grayscale PNG
  png16,  // 16-bit grayscale PNG (Unreal, World Machine, Gaea)
  pgm16,  // binary PGM (P5), maxval 65535, big-endian as the format requires
  r32,    // 32-bit float little-endian, headerless (Gaea, World Machine, Houdini, Godot)
  tiff32, // GeoTIFF, Float32 heights (GDAL, QGIS)
  tiff16, // GeoTIFF, UInt16 samples
  exr,    // OpenEXR, one FLOAT channel Y (Houdini, Blender, Gaea, Godot)
};

// The heights, in metres, that the normalised 0 and 1 stand for: float
// formats store low + v * (high - low); integer formats store v and carry
// the scale beside it where the format has a place for it.
struct HeightScale {
  double low = 0.0;
  double high = 1.0;
};

// What a file may say about the map beyond its samples.
struct HeightmapOptions {
  std::optional<HeightScale> heights;  // none: the normalised 0..1 (r32, tiff32, exr store v)
  double cellSize = 1.0;               // between nodes, both ways, in the CRS's units
  double originX = 0.0;                // where the centre of node (0, 0) lies
  double originY = 0.0;
  // GeoTIFF (and the ENVI header's enviHeader with a place): a geographic or
  // projected CRS by its EPSG code, as PROJ's database describes it.
  std::optional<int> epsg;
};

// A format by the name --format takes ("raw8", "r16", "png8", "png16",
// "pgm16", "r32", "tiff32", "tiff16" or "exr"); nothing for any other name.
std::optional<HeightmapFormat> formatFromName(std::string_view name);
std::string_view formatName(HeightmapFormat format);

// Headerless formats (raw8, r16 and r32), which need their size told
// beside them.
bool isRawFormat(HeightmapFormat format);

}  // namespace morvane
