#pragma once
// GeoTIFF heightmaps, through libtiff: Float32 heights in metres (tiff32) or
// UInt16 samples (tiff16), in internal tiles of 256 x 256 deflated with the
// horizontal predictor, the tiles compressed on every thread and handed to
// libtiff raw. Georeferenced by tags written directly (no PROJ): pixel size,
// the model point of node (0, 0) as PixelIsPoint, and a projected CRS by
// EPSG code when one is given; tiff16 carries its height scale as GDAL's
// band offset and scale. BigTIFF when the file may pass 4 GiB.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <morvane/byte_sink.hpp>
#include <morvane/height_grid.hpp>
#include <morvane/heightmap_format.hpp>

#include "team/team.hpp"
#include "export/formats.hpp"

namespace morvane {

// `bits` 32 (Float32, heights in metres) or 16 (UInt16, quantised as r16).
// False when the sink failed or the field is empty.
bool writeGeoTiff(ByteSink& sink, const HeightGrid& normalised, int bits,
                  const HeightmapOptions& geo, int threads = 1);

// The same file in pieces, for a map whose rows are spread over several
// processes: each compresses the tiles of its rows (which must start and,
// but for the map's last, end at a multiple of kTiffTileSide), one lays
// out the file from every tile's size, and each writes its tiles at the
// offsets the layout gives. So cut, the pieces are writeGeoTiff's bytes.
inline constexpr std::int32_t kTiffTileSide = 256;

struct CompressedTiles {
  bool ok = false;
  std::vector<std::vector<std::uint8_t>> tiles;  // row by row of tiles, left to right
};
// `rows` are rows firstRow .. firstRow + rows.height() - 1 of a map of
// mapHeight rows.
CompressedTiles compressTiffTiles(const HeightGrid& rows, std::int32_t firstRow, std::int32_t mapHeight, int bits,
                                  const HeightScale& scale, int threads);

struct TiffLayout {
  bool ok = false;
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> parts;  // offset, bytes: all but the tiles
  std::vector<std::uint64_t> tileOffsets;                                   // every tile's, in tile order
  std::uint64_t size = 0;                                                   // of the whole file
};
TiffLayout layOutGeoTiff(std::int32_t mapWidth, std::int32_t mapHeight, int bits, const HeightmapOptions& geo,
                         std::span<const std::uint64_t> tileSizes);

// This process's part of writeGeoTiff's file of the whole map, from those
// pieces (collective): each process compresses the tiles of its rows, the
// lead lays out the file from every tile's size and writes all but the
// tiles, and each process writes its tiles where the layout puts them. A
// process that fails here still takes part; too few tile sizes make the
// layout fail on the lead, and so every process.
bool writeGeoTiffBand(const Team& team, SharedFile& file, const MapBand& band, int bits,
                      const HeightmapOptions& geo, int threads);

}  // namespace morvane
