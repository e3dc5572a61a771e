/*
 * Holds the table that ties each heightmap format to its facts and writers, and the searches over
 * it. The writers differ in their parameters, so small templates and lambdas bring them to the two
 * function pointer types of a row. Callers find a row by its enum value or a format by a path's
 * extension, then call through the row's pointers. The table is constant, so threads can read it
 * without a lock.
 */
#include "export/formats.hpp"

#include <morvane/raw_writers.hpp>

#include <cctype>
#include <string>

#include "export/exr_writer.hpp"
#include "export/png_writer.hpp"
#include "export/sample_bands.hpp"
#include "export/tiff_writer.hpp"

namespace morvane {
namespace {

// Every row is a multiple of 1, so a band may start anywhere. exr has no band writer and only
// fills the slot with this.
std::int32_t anyRow(std::int32_t, std::int32_t) { return 1; }

// The bit depth is a template argument because bandRows passes only the two sides.
template <int BitDepth>
std::int32_t pngRows(std::int32_t width, std::int32_t height) {
  return static_cast<std::int32_t>(grayPngRowsPerBand(width, height, BitDepth));
}

// Bands start on tile boundaries whatever the map's size, so that no tile is split between two
// processes.
std::int32_t tiffTileRows(std::int32_t, std::int32_t) { return kTiffTileSide; }

// A BandWriter has no parameter for the format, so each format gets its own instantiation, whose
// address the table can hold.
template <HeightmapFormat Format>
bool sampleBand(const Team& team, SharedFile& file, const MapBand& band, int threads, const HeightmapOptions& o) {
  return writeSampleBand(team, file, band, Format, threads, o);
}

// The options stop here: writeGrayPng takes none, and the PNG rows name a world file for the place
// instead.
template <int BitDepth>
bool pngMap(ByteSink& sink, const HeightGrid& map, int threads, const HeightmapOptions&) {
  return writeGrayPng(sink, map, BitDepth, threads);
}

template <int BitDepth>
bool pngBand(const Team& team, SharedFile& file, const MapBand& band, int threads, const HeightmapOptions&) {
  return writeGrayPngBand(team, file, band, BitDepth, threads);
}

// Unlike the PNG adapters this passes the options on, because a GeoTIFF carries its place in the
// file.
template <int Bits>
bool tiffMap(ByteSink& sink, const HeightGrid& map, int threads, const HeightmapOptions& o) {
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
    {HeightmapFormat::raw8, "raw8", "raw8", {"raw", "r8", "bin"}, "uint8", "", true, "1", 255.0, false, "",
     [](ByteSink& s, const HeightGrid& m, int t, const HeightmapOptions&) { return writeRaw8(s, m, t); },
     sampleBand<HeightmapFormat::raw8>, anyRow},
    {HeightmapFormat::r16, "r16", "r16", {"r16"}, "uint16", "little-endian", true, "12", 65535.0, false, "",
     [](ByteSink& s, const HeightGrid& m, int t, const HeightmapOptions&) { return writeR16(s, m, t); },
     sampleBand<HeightmapFormat::r16>, anyRow},
    {HeightmapFormat::png8, "png8", "png", {}, "uint8", "", false, "", 255.0, false, "pgw", pngMap<8>, pngBand<8>, pngRows<8>},
    {HeightmapFormat::png16, "png16", "png", {"png"}, "uint16", "big-endian", false, "", 65535.0, false, "pgw", pngMap<16>, pngBand<16>,
     pngRows<16>},
    {HeightmapFormat::pgm16, "pgm16", "pgm", {"pgm"}, "uint16", "big-endian", false, "", 65535.0, false, "wld",
     [](ByteSink& s, const HeightGrid& m, int t, const HeightmapOptions&) { return writePgm16(s, m, t); },
     sampleBand<HeightmapFormat::pgm16>, anyRow},
    {HeightmapFormat::r32, "r32", "r32", {"r32"}, "float32", "little-endian", true, "4", 0.0, false, "",
     [](ByteSink& s, const HeightGrid& m, int t, const HeightmapOptions& o) {
       // Float samples hold heights, so a scale is needed even without a height range; the default
       // HeightScale then stands in.
       return writeR32(s, m, t, o.heights.value_or(HeightScale{}));
     },
     sampleBand<HeightmapFormat::r32>, anyRow},
    {HeightmapFormat::tiff32, "tiff32", "tiff", {"tif", "tiff"}, "float32", "little-endian", false, "", 0.0, true, "", tiffMap<32>,
     tiffBand<32>, tiffTileRows},
    {HeightmapFormat::tiff16, "tiff16", "tiff", {}, "uint16", "little-endian", false, "", 65535.0, true, "", tiffMap<16>,
     tiffBand<16>, tiffTileRows},
    {HeightmapFormat::exr, "exr", "exr", {"exr"}, "float32", "little-endian", false, "", 0.0, false, "",
     [](ByteSink& s, const HeightGrid& m, int t, const HeightmapOptions& o) { return writeExr(s, m, o, t); },
     nullptr, anyRow},
};

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  // std::tolower is undefined for negative values other than EOF, and a plain char may be
  // negative, hence the cast to unsigned char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

std::span<const FormatRow> formatTable() { return kFormats; }

const FormatRow& formatRow(HeightmapFormat format) {
  for (const FormatRow& row : kFormats) {
    if (row.format == format) return row;
  }
  // A value without a row gets the raw8 row, so the returned reference is valid for any argument.
  return kFormats[0];
}

std::string fileExtension(std::string_view path) {
  // Only the name after the last slash counts, so the dot in "run.1/map" starts no extension.
  const std::size_t slash = path.find_last_of('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = file.find_last_of('.');
  // "map." passes this test and still gives an empty extension, as nothing follows its dot.
  if (dot == std::string_view::npos || dot == 0) return {};
  return lowerCase(file.substr(dot + 1));
}

// "A.TIF" gives tiff32 and "a.png" gives png16. png8 and tiff16 list no extensions, so they are
// never returned here.
std::optional<HeightmapFormat> formatFromExtension(std::string_view path) {
  const std::string extension = fileExtension(path);
  if (extension.empty()) return std::nullopt;
  for (const FormatRow& row : kFormats) {
    for (const std::string_view e : row.extensions) {
      // A row with fewer than three extensions is padded with empty entries, which are skipped.
      if (!e.empty() && e == extension) return row.format;
    }
  }
  return std::nullopt;
}

}  // namespace morvane
