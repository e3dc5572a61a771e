/*
 * Holds one constant table of heightmap formats and answers lookups in it by enum value, file name
 * or predicate. Small adapters at the top give writers with differing parameters the shared
 * function-pointer signatures of a row, fixing the bit depth or format as a template argument.
 * Callers take a row and call its writer pointers, while the name functions reduce a path to a
 * lower-case extension and match it against the rows. The table never changes, so the lookups
 * share no mutable state and need no order of calls. Row order matters: it is the order of
 * listings, and the first row is the fallback of the enum lookup.
 */
#include "export/formats.hpp"

#include <morvane/raw_writers.hpp>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "export/exr_writer.hpp"
#include "export/png_writer.hpp"
#include "export/sample_bands.hpp"
#include "export/tiff_writer.hpp"

namespace morvane {
namespace {

// A multiple of 1 lets a band start at whichever row it likes. The exr row names it too, though
// its null writeBand means the format is not written in bands.
std::int32_t anyRow(std::int32_t, std::int32_t) { return 1; }

// bandRows has no parameter for the depth, so the template fixes it: pngRows<8> and pngRows<16>
// are two distinct functions of the required type.
template <int BitDepth>
std::int32_t pngRows(std::int32_t width, std::int32_t height) {
  return static_cast<std::int32_t>(grayPngRowsPerBand(width, height, BitDepth));
}

// Bands start on a tile boundary whatever the map's size, so no tile's rows are split between two
// processes.
std::int32_t tiffTileRows(std::int32_t, std::int32_t) { return kTiffTileSide; }

// BandWriter carries no format, so each row using this shared writer passes its own as the
// template argument.
template <HeightmapFormat Format>
bool sampleBand(const Team& team, SharedFile& file, const MapBand& band, int threads, const HeightmapOptions& o) {
  return writeSampleBand(team, file, band, Format, threads, o);
}

// The options are left unnamed because the PNG writer takes none: its rows leave heightsInFile and
// placedInFile false.
template <int BitDepth>
bool pngMap(ByteSink& sink, const HeightGrid& map, int threads, const HeightmapOptions&) {
  return writeGrayPng(sink, map, BitDepth, threads);
}

template <int BitDepth>
bool pngBand(const Team& team, SharedFile& file, const MapBand& band, int threads, const HeightmapOptions&) {
  return writeGrayPngBand(team, file, band, BitDepth, threads);
}

template <int Bits>
bool tiffMap(ByteSink& sink, const HeightGrid& map, int threads, const HeightmapOptions& o) {
  // The options go before the thread count here, the reverse of MapWriter's order.
  return writeGeoTiff(sink, map, Bits, o, threads);
}

template <int Bits>
bool tiffBand(const Team& team, SharedFile& file, const MapBand& band, int threads, const HeightmapOptions& o) {
  return writeGeoTiffBand(team, file, band, Bits, o, threads);
}

// GDAL's PNG driver reads NAME.pgw, its PNM driver NAME.wld only.
// ENVI data types: 1 is an unsigned byte, 12 an unsigned 16-bit integer, 4 a
// 32-bit float. The TIFF formats are written little-endian ("II"), EXR
// files are little-endian throughout, PNG and PGM samples big-endian.
constexpr FormatRow kFormats[] = {
    {.format = HeightmapFormat::raw8,
     .name = "raw8",
     .family = "raw8",
     .extensions = {"raw", "r8", "bin"},
     .genericExtensions = {"raw", "bin"},
     .sampleType = "uint8",
     .byteOrder = "",
     .container = "none (`--header`: ENVI)",
     .readBy = "morvane's own file; GDAL with the header",
     .headerless = true,
     .enviDataType = "1",
     .levels = 255.0,
     .writeMap = [](ByteSink& s, const HeightGrid& m, int t, const HeightmapOptions&) { return writeRaw8(s, m, t); },
     .writeBand = sampleBand<HeightmapFormat::raw8>,
     .bandRows = anyRow},
    {.format = HeightmapFormat::r16,
     .name = "r16",
     .family = "r16",
     .extensions = {"r16"},
     .sampleType = "uint16",
     .byteOrder = "little-endian",
     .container = "none (`--header`: ENVI)",
     .readBy = "Unity, Godot, Unreal",
     .headerless = true,
     .enviDataType = "12",
     .levels = 65535.0,
     .writeMap = [](ByteSink& s, const HeightGrid& m, int t, const HeightmapOptions&) { return writeR16(s, m, t); },
     .writeBand = sampleBand<HeightmapFormat::r16>,
     .bandRows = anyRow},
    {.format = HeightmapFormat::png8,
     .name = "png8",
     .family = "png",
     .extensions = {},
     .sampleType = "uint8",
     .byteOrder = "",
     .container = "PNG",
     .readBy = "image tools",
     .levels = 255.0,
     .worldFile = "pgw",
     .writeMap = pngMap<8>,
     .writeBand = pngBand<8>,
     .bandRows = pngRows<8>},
    {.format = HeightmapFormat::png16,
     .name = "png16",
     .family = "png",
     .extensions = {"png"},
     .sampleType = "uint16",
     .byteOrder = "big-endian",
     .container = "PNG",
     .readBy = "Unreal, World Machine, Gaea, GDAL",
     .levels = 65535.0,
     .worldFile = "pgw",
     .writeMap = pngMap<16>,
     .writeBand = pngBand<16>,
     .bandRows = pngRows<16>},
    {.format = HeightmapFormat::pgm16,
     .name = "pgm16",
     .family = "pgm",
     .extensions = {"pgm"},
     .sampleType = "uint16",
     .byteOrder = "big-endian",
     .container = "PGM (P5)",
     .readBy = "L3DT, netpbm, GIMP, GDAL",
     .levels = 65535.0,
     .worldFile = "wld",
     .writeMap = [](ByteSink& s, const HeightGrid& m, int t, const HeightmapOptions&) { return writePgm16(s, m, t); },
     .writeBand = sampleBand<HeightmapFormat::pgm16>,
     .bandRows = anyRow},
    {.format = HeightmapFormat::r32,
     .name = "r32",
     .family = "r32",
     .extensions = {"r32"},
     .sampleType = "float32",
     .byteOrder = "little-endian",
     .container = "none (`--header`: ENVI)",
     .readBy = "Gaea, World Machine, Houdini, Godot",
     .headerless = true,
     .enviDataType = "4",
     .heightsInFile = true,
     .writeMap =
         [](ByteSink& s, const HeightGrid& m, int t, const HeightmapOptions& o) {
           // Without a height range the default HeightScale is used, as in the EXR writer.
           return writeR32(s, m, t, o.heights.value_or(HeightScale{}));
         },
     .writeBand = sampleBand<HeightmapFormat::r32>,
     .bandRows = anyRow},
    {.format = HeightmapFormat::tiff32,
     .name = "tiff32",
     .family = "tiff",
     .extensions = {"tif", "tiff"},
     .sampleType = "float32",
     .byteOrder = "little-endian",
     .container = "GeoTIFF",
     .readBy = "QGIS, GDAL",
     .heightsInFile = true,
     .placedInFile = true,
     .writeMap = tiffMap<32>,
     .writeBand = tiffBand<32>,
     .bandRows = tiffTileRows},
    // Its integer samples carry the heights by GDAL's scale and offset.
    {.format = HeightmapFormat::tiff16,
     .name = "tiff16",
     .family = "tiff",
     .extensions = {},
     .sampleType = "uint16",
     .byteOrder = "little-endian",
     .container = "GeoTIFF",
     .readBy = "QGIS, GDAL",
     .levels = 65535.0,
     .heightsInFile = true,
     .placedInFile = true,
     .writeMap = tiffMap<16>,
     .writeBand = tiffBand<16>,
     .bandRows = tiffTileRows},
    {.format = HeightmapFormat::exr,
     .name = "exr",
     .family = "exr",
     .extensions = {"exr"},
     .sampleType = "float32",
     .byteOrder = "little-endian",
     .container = "OpenEXR",
     .readBy = "Houdini, Blender, Gaea",
     .heightsInFile = true,
     .writeMap = [](ByteSink& s, const HeightGrid& m, int t, const HeightmapOptions& o) { return writeExr(s, m, o, t); },
     .writeBand = nullptr,
     .bandRows = anyRow},
};

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char matters: std::tolower is undefined for a negative char, which bytes
  // of a UTF-8 name can be.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

// The span views a static array, so it and the rows' string views stay valid for the whole run.
std::span<const FormatRow> formatTable() { return kFormats; }

// A linear search by the enum field, so rows may be reordered without matching the enum's values.
// A value with no row yields the first one, raw8, so the reference always refers to a row.
const FormatRow& formatRow(HeightmapFormat format) {
  for (const FormatRow& row : kFormats) {
    if (row.format == format) return row;
  }
  return kFormats[0];
}

std::string fileExtension(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  // The directory is cut off first, so that the dot in "maps.v2/terrain" is not taken for an
  // extension.
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = file.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  // Only the last dot counts: "out/Hill.v2.PNG" gives "png". A name ending in a dot gives the
  // empty string, like one without a dot.
  return lowerCase(file.substr(dot + 1));
}

// png8 and tiff16 list no extensions, so ".png" means png16 and ".tif" means tiff32; the other
// depths must be asked for by name.
std::optional<HeightmapFormat> formatFromExtension(std::string_view path) {
  const std::string extension = fileExtension(path);
  if (extension.empty()) return std::nullopt;
  for (const FormatRow& row : kFormats) {
    for (const std::string_view e : row.extensions) {
      // Unused slots of the fixed-size array are empty views and are passed over.
      if (!e.empty() && e == extension) return row.format;
    }
  }
  return std::nullopt;
}

bool formatFitsName(HeightmapFormat format, std::string_view path) {
  const auto implied = formatFromExtension(path);
  // The null check comes first, since the family is read through the optional. png8 fits "a.png"
  // although the extension implies png16, as both are of family "png".
  if (!implied || formatRow(*implied).family == formatRow(format).family) return true;
  // A generic raw name holds any headerless samples.
  const std::string extension = fileExtension(path);
  // The extension is not empty here, because a format was implied, so it cannot match an unused
  // slot. For "a.raw", r32 passes but tiff32 fails, not being headerless; for "a.r8", r32 fails,
  // as "r8" is not generic.
  const auto& generic = formatRow(*implied).genericExtensions;
  return formatRow(format).headerless && std::find(generic.begin(), generic.end(), extension) != generic.end();
}

std::string formatNamesWhere(bool (*holds)(const FormatRow& row), std::string_view last) {
  std::vector<std::string_view> names;
  for (const FormatRow& row : kFormats) {
    if (holds(row)) names.push_back(row.name);
  }
  std::string text;
  for (std::size_t k = 0; k < names.size(); ++k) {
    // The separator goes before each name but the first. Three names give "a, b and c" with the
    // default `last`, two give "a and b", one stands alone, and none leaves the text empty.
    if (k > 0) text += k + 1 == names.size() ? last : ", ";
    text += names[k];
  }
  return text;
}

}  // namespace morvane
