#pragma once
// The heightmap formats, one row each: what the format is (its names, the
// samples it stores and how), and its writers, for the whole map in one
// place and band by band when the map's rows are spread over a team of
// processes. Everything that needs a fact about a format reads it here:
// the names and extensions of the command line, the ENVI header, the
// metadata, the writers. Adding a format is adding its row and its writer.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <morvane/byte_sink.hpp>
#include <morvane/height_grid.hpp>
#include <morvane/heightmap_format.hpp>

#include "team/team.hpp"

namespace morvane {

// This process's rows of a normalised map: rows firstRow ..
// firstRow + rows.height() - 1 of a mapWidth x mapHeight map (none when
// rows.height() is 0).
struct MapBand {
  const HeightGrid& rows;
  std::int32_t firstRow = 0;
  std::int32_t mapWidth = 0;
  std::int32_t mapHeight = 0;
};

// The whole file into `sink`; false when the sink failed.
using MapWriter = bool (*)(ByteSink& sink, const HeightGrid& normalised, int threads,
                           const HeightmapOptions& options);
// This process's part of the file, at its place in `file` (collective):
// the pieces of every process together are the MapWriter's bytes. False
// when this process's part failed; the others' parts are theirs to report.
using BandWriter = bool (*)(const Team& team, SharedFile& file, const MapBand& band, int threads,
                            const HeightmapOptions& options);

struct FormatRow {
  HeightmapFormat format;
  std::string_view name;                       // as --format takes it
  std::string_view family;                     // the kind of file ("png" for png8 and png16)
  std::array<std::string_view, 3> extensions;  // lower case, no dot; "" for none
  // Of `extensions`, those that stand for headerless samples of any depth
  // (".raw", ".bin"): this format unless --format names another headerless one.
  std::array<std::string_view, 2> genericExtensions{};
  std::string_view sampleType;  // "uint8", "uint16" or "float32"
  std::string_view byteOrder;   // of multi-byte samples; "" for 8-bit ones
  std::string_view container;   // what holds the samples, as the docs' table says ("PNG", "GeoTIFF")
  std::string_view readBy;      // the tools that import it, as the docs' table says
  // Headerless: the size must be told beside the file (the ENVI header).
  bool headerless = false;
  std::string_view enviDataType{};  // headerless formats: the ENVI data type
  double levels = 0.0;            // integer samples: the largest; 0 for heights in metres
  bool heightsInFile = false;     // the file tells the heights in metres (with --height-range)
  // Where GDAL finds the file's place on the ground: in the file (GeoTIFF's
  // keys), in the ENVI header (headerless formats), or in a world file of
  // this extension and an .aux.xml beside it; "" with neither (exr).
  bool placedInFile = false;
  std::string_view worldFile{};
  MapWriter writeMap = nullptr;
  BandWriter writeBand = nullptr;  // null: the format needs the whole map in one place
  // The rows a band must start at a multiple of, so that each process's
  // part of the file is its own.
  std::int32_t (*bandRows)(std::int32_t width, std::int32_t height) = nullptr;
};

// Every format, in the order the programs list them.
std::span<const FormatRow> formatTable();
const FormatRow& formatRow(HeightmapFormat format);

// The extension of a path's file name, lower case, without the dot; empty
// for a name without one (".hidden" has none).
std::string fileExtension(std::string_view path);

// The format an output's extension names (in any case); nothing for a name
// without one the table knows.
std::optional<HeightmapFormat> formatFromExtension(std::string_view path);

// Whether a file of `format` may have the name `path`: its extension names
// no format, or one of the same family, or is generic raw (".raw", ".bin")
// for a headerless format.
bool formatFitsName(HeightmapFormat format, std::string_view path);

// "raw8, r16 and r32": the formats whose row `holds`, as the messages list
// them, `last` before the last one.
std::string formatNamesWhere(bool (*holds)(const FormatRow& row), std::string_view last = " and ");

}  // namespace morvane
