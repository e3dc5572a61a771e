/*
 * Builds a tiled, deflated GeoTIFF in which libtiff decides only where things go. Tiles are cut
 * from the grid, differenced and deflated in parallel; their sizes alone go to the layout step,
 * which runs libtiff over a file held in memory and keeps the offsets and the bytes around the
 * tiles. One writer then streams these and the tiles front to back into a sink, the other lets
 * each process of a team write its own tiles at their offsets. Sizes, offsets and tiles share one
 * index, by rows of tiles from the top left, which every step relies on.
 */
#include "export/tiff_writer.hpp"

#include <geotiffio.h>
#include <tiffio.h>
#include <xtiffio.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/progress.hpp"
#include "base/worker_pool.hpp"
#include "export/crs.hpp"
#include "export/number_text.hpp"
#include "export/quantise.hpp"

namespace morvane {
namespace {

constexpr auto kTileSide = static_cast<std::uint32_t>(kTiffTileSide);
constexpr int kDeflateLevel = 6;  // GDAL's default for DEFLATE

// GDAL's tag, which neither libtiff nor libgeotiff knows; libgeotiff's
// extender (XTIFFInitialize) adds the GeoTIFF ones.
constexpr ttag_t kGdalMetadata = 42112;

// The counts of -1 and the final 0 (no count passed) let TIFFSetField take the NUL-terminated
// string as its only argument.
const TIFFFieldInfo kGdalFields[] = {
    {kGdalMetadata, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALMetadata")},
};

// The extender that was in place before extendTags, set once in layOutGeoTiff.
TIFFExtendProc gParentExtender = nullptr;

// libtiff keeps a single extender, so this one has to call the one it replaced; without that the
// GeoTIFF tags would be unknown and setting them would fail.
void extendTags(TIFF* tif) {
  TIFFMergeFieldInfo(tif, kGdalFields, sizeof kGdalFields / sizeof kGdalFields[0]);
  if (gParentExtender != nullptr) gParentExtender(tif);
}

// The GeoKeys: node (0, 0) a point, and with a code its CRS, geographic or
// projected as PROJ tells it. False for a code PROJ does not take, which
// the programs refuse before they get here.
bool setGeoKeys(TIFF* tif, const HeightmapOptions& geo) {
  GTIF* keys = GTIFNew(tif);
  if (keys == nullptr) return false;
  bool ok = true;
  // Without a code no model type is written, only the raster type below.
  if (geo.epsg) {
    const auto crs = crsFromEpsg(*geo.epsg);
    const Crs* found = std::get_if<Crs>(&crs);
    ok = found != nullptr;
    if (ok && found->geographic) {
      ok = GTIFKeySet(keys, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeGeographic) != 0 &&
           GTIFKeySet(keys, GeographicTypeGeoKey, TYPE_SHORT, 1, *geo.epsg) != 0;
    } else if (ok) {
      ok = GTIFKeySet(keys, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeProjected) != 0 &&
           GTIFKeySet(keys, ProjectedCSTypeGeoKey, TYPE_SHORT, 1, *geo.epsg) != 0;
    }
  }
  // GTIFWriteKeys turns the collected keys into tags of `tif`, so this has to come before the
  // directory is written. A failure falls through to GTIFFree instead of returning early.
  ok = ok && GTIFKeySet(keys, GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsPoint) != 0 &&
       GTIFWriteKeys(keys) != 0;
  GTIFFree(keys);
  return ok;
}

// libtiff seeks while it writes, so the file is laid out in memory, where
// the tiles are holes: libtiff is handed a stand-in buffer for each, whose
// writes are noted by place and size only, and the tiles' bytes go to the
// sink from wherever they are (another process's memory, in a distributed
// run). Everything else (header, directory, tag arrays) is kept, later
// writes over earlier ones as libtiff patches the header.
struct LaidOutFile {
  struct Write {
    std::uint64_t at;
    std::vector<std::uint8_t> bytes;  // empty for a tile
    std::uint64_t tileSize;
  };
  // Compared by address only; its contents never reach the output.
  const std::uint8_t* standIn = nullptr;
  std::vector<Write> writes;
  std::vector<std::uint64_t> tileOffsets;
  std::uint64_t at = 0;
  std::uint64_t size = 0;
};

tmsize_t readProc(thandle_t, void*, tmsize_t) { return 0; }
tmsize_t writeProc(thandle_t h, void* data, tmsize_t size) {
  auto* f = static_cast<LaidOutFile*>(h);
  const auto n = static_cast<std::uint64_t>(size);
  if (data == f->standIn) {
    f->writes.push_back({f->at, {}, n});
    f->tileOffsets.push_back(f->at);
  } else {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    f->writes.push_back({f->at, std::vector<std::uint8_t>(bytes, bytes + n), 0});
  }
  f->at += n;
  // A maximum, because patching the header at the start moves `at` back without shortening the
  // file.
  f->size = std::max(f->size, f->at);
  return size;
}
toff_t seekProc(thandle_t h, toff_t offset, int whence) {
  auto* f = static_cast<LaidOutFile*>(h);
  const std::uint64_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? f->size : 0;
  // Seeking past the end leaves `size` as it is; only a write extends the file.
  f->at = base + offset;
  return f->at;
}
// Nothing to release: the LaidOutFile belongs to layOutGeoTiff, which reads it after TIFFClose.
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return static_cast<LaidOutFile*>(h)->size; }
// 0 tells libtiff that the file can't be mapped, so it keeps to the procedures above.
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

// Silent: failures are reported by the caller.
void quietHandler(const char*, const char*, va_list) {}

// One tile's samples, in the file's (little-endian) byte order, with the
// predictor applied: horizontal differencing of 16-bit samples (2), or of
// the bytes of each row after sorting them most significant first (3, for
// floats), as the TIFF floating-point predictor defines it.
std::vector<std::uint8_t> predictedTile(const HeightGrid& grid, std::uint32_t firstRow, std::uint32_t height,
                                        int bits, const HeightScale& scale, std::uint32_t x0, std::uint32_t y0) {
  const std::size_t bytes = static_cast<std::size_t>(bits / 8);
  // TIFF tiles all have the full size, so those at the right and bottom borders are padded with
  // zeros. In a map 600 wide the third tile starts at column 512 and has 88 samples and 168 zeros
  // in each row.
  std::vector<std::uint8_t> out(std::size_t{kTileSide} * kTileSide * bytes, 0);
  std::vector<std::uint8_t> row(kTileSide * bytes);
  const auto width = static_cast<std::uint32_t>(grid.width());
  for (std::uint32_t ty = 0; ty < kTileSide; ++ty) {
    std::fill(row.begin(), row.end(), 0);
    const std::uint32_t y = y0 + ty;
    for (std::uint32_t tx = 0; tx < kTileSide && y < height && x0 + tx < width; ++tx) {
      // `grid` may hold only a band of the map, hence the subtraction. The loop tests y against
      // the map's height, not the band's, so the band must contain all of the tile's rows that the
      // map has.
      const float v = grid[std::size_t{y - firstRow} * width + x0 + tx];
      if (bits == 32) {
        const std::uint32_t b = std::bit_cast<std::uint32_t>(metresOf(v, scale));
        // Shifts rather than a memory copy, so the bytes come out low first on any host.
        for (std::size_t k = 0; k < 4; ++k) row[tx * 4 + k] = static_cast<std::uint8_t>(b >> (8 * k));
      } else {
        const std::uint16_t q = quantiseSample16(v);
        row[tx * 2] = static_cast<std::uint8_t>(q);
        row[tx * 2 + 1] = static_cast<std::uint8_t>(q >> 8);
      }
    }
    std::uint8_t* dest = out.data() + std::size_t{ty} * row.size();
    if (bits == 32) {
      // Byte planes, most significant first, then differences of bytes.
      for (std::size_t s = 0; s < kTileSide; ++s) {
        // For example 1.0f is 3F800000 in hex: sample s puts 3F at s, 80 at 256 + s, and 00 at 512
        // + s and 768 + s.
        for (std::size_t k = 0; k < 4; ++k) dest[(3 - k) * kTileSide + s] = row[s * 4 + k];
      }
      // Runs backwards because it works in place: dest[i - 1] must still be the plain byte when it
      // is subtracted. The differences run on across the borders between planes, and byte 0 stays
      // as it is.
      for (std::size_t i = row.size() - 1; i > 0; --i) dest[i] = static_cast<std::uint8_t>(dest[i] - dest[i - 1]);
    } else {
      // Starts again at 0 for each row, so a row's first sample is stored whole. Differences wrap
      // modulo 65536: samples 5, 3 become 5, 65534, and a reader's wrapping sum restores 3.
      std::uint16_t previous = 0;
      for (std::size_t s = 0; s < kTileSide; ++s) {
        const auto sample = static_cast<std::uint16_t>(row[2 * s] | row[2 * s + 1] << 8);
        const auto diff = static_cast<std::uint16_t>(sample - previous);
        previous = sample;
        dest[2 * s] = static_cast<std::uint8_t>(diff);
        dest[2 * s + 1] = static_cast<std::uint8_t>(diff >> 8);
      }
    }
  }
  return out;
}


}  // namespace

// Tile k of the result is the k-th of this band, not of the map. A zlib error leaves that tile
// empty and `ok` false, while running out of memory throws.
CompressedTiles compressTiffTiles(const HeightGrid& rows, std::int32_t firstRow, std::int32_t mapHeight, int bits,
                                  const HeightScale& scale, int threads) {
  CompressedTiles result;
  const auto width = static_cast<std::uint32_t>(rows.width());
  const std::uint32_t across = (width + kTileSide - 1) / kTileSide;
  const auto first = static_cast<std::uint32_t>(firstRow);
  const std::uint32_t end = first + static_cast<std::uint32_t>(rows.height());
  const std::uint32_t firstTileRow = first / kTileSide;
  // Rounded up, so that the map's last, partial row of tiles counts. Rows 256 to 599 of a map 600
  // wide give tile rows 1 and 2, three tiles across and so six tiles; k = 4 is then the tile at x0
  // = 256, y0 = 512.
  const std::uint32_t endTileRow = (end + kTileSide - 1) / kTileSide;
  const std::size_t count = std::size_t{across} * (endTileRow - firstTileRow);
  result.tiles.resize(count);
  StageProgress progress("compressing tiles", static_cast<std::int64_t>(count));
  std::atomic<bool> failed{false};
  // The slots exist before the threads start and each k writes only its own, so the tiles need no
  // lock.
  parallelFor(count, 1, threads, [&](std::size_t begin, std::size_t stop) {
    for (std::size_t k = begin; k < stop; ++k) {
      const auto x0 = static_cast<std::uint32_t>(k % across) * kTileSide;
      const auto y0 = (firstTileRow + static_cast<std::uint32_t>(k / across)) * kTileSide;
      const std::vector<std::uint8_t> raw =
          predictedTile(rows, first, static_cast<std::uint32_t>(mapHeight), bits, scale, x0, y0);
      std::vector<std::uint8_t>& tile = result.tiles[k];
      // The worst case for this input. compress2 takes `size` as the room available and sets it to
      // the length used.
      uLongf size = compressBound(static_cast<uLong>(raw.size()));
      tile.resize(size);
      const int compressed = compress2(tile.data(), &size, raw.data(), static_cast<uLong>(raw.size()), kDeflateLevel);
      // Thrown so that it reaches the caller just as a failed allocation of the vectors here
      // would.
      if (compressed == Z_MEM_ERROR) throw std::bad_alloc();
      if (compressed != Z_OK) {
        failed.store(true);
        tile.clear();
      } else {
        tile.resize(size);
        // Asks for the unused room back, since all tiles stay in memory until the last is
        // compressed.
        tile.shrink_to_fit();
      }
      progress.add(1);
    }
  });
  result.ok = !failed.load();
  return result;
}

TiffLayout layOutGeoTiff(std::int32_t mapWidth, std::int32_t mapHeight, int bits, const HeightmapOptions& geo,
                         std::span<const std::uint64_t> tileSizes) {
  TiffLayout layout;
  if (mapWidth <= 0 || mapHeight <= 0 || (bits != 16 && bits != 32)) return layout;
  // Must run just once: a second TIFFSetTagExtender would return extendTags itself as the parent,
  // and it would then call itself without end. XTIFFInitialize goes first so that its extender is
  // the one returned.
  static const bool registered = [] {
    XTIFFInitialize();
    gParentExtender = TIFFSetTagExtender(extendTags);
    return true;
  }();
  (void)registered;
  TIFFSetErrorHandler(quietHandler);
  TIFFSetWarningHandler(quietHandler);

  const auto width = static_cast<std::uint32_t>(mapWidth);
  const auto height = static_cast<std::uint32_t>(mapHeight);
  const std::uint32_t across = (width + kTileSide - 1) / kTileSide;
  const std::uint32_t down = (height + kTileSide - 1) / kTileSide;
  // Also catches a process of the team that failed and so sent no sizes.
  if (tileSizes.size() != std::size_t{across} * down) return layout;
  // Taken from the raw size, so the choice of format depends on the map's dimensions and sample
  // size, not on how well it compresses. With 16 bits a tile is 131072 bytes, and BigTIFF starts
  // at 28673 tiles.
  const std::uint64_t rawBytes = std::uint64_t{across} * down * kTileSide * kTileSide * static_cast<std::uint64_t>(bits / 8);
  // Deflated tiles are rarely larger than raw ones; past 3.5 GiB, BigTIFF.
  const bool big = rawBytes > (std::uint64_t{7} << 29);

  // libtiff passes each tile's buffer through to the file untouched.
  const std::uint64_t largest = tileSizes.empty() ? 1 : *std::max_element(tileSizes.begin(), tileSizes.end());
  // As long as the largest tile, because libtiff is told that many bytes can be read from it.
  const std::vector<std::uint8_t> standIn(static_cast<std::size_t>(std::max<std::uint64_t>(largest, 1)), 0);
  LaidOutFile file;
  file.standIn = standIn.data();
  TIFF* tif = TIFFClientOpen("morvane", big ? "w8" : "w", &file, readProc, writeProc, seekProc,
                             closeProc, sizeProc, mapProc, unmapProc);
  if (tif == nullptr) return layout;
  const HeightScale scale = geo.heights.value_or(HeightScale{});
  // The compression must be set before the predictor, a tag libtiff knows only once the codec is
  // chosen. As raw tiles bypass the codec, these tags merely describe what predictedTile and
  // compress2 did and must change along with them.
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
            TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
            TIFFSetField(tif, TIFFTAG_PREDICTOR, bits == 32 ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL) &&
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTileSide) && TIFFSetField(tif, TIFFTAG_TILELENGTH, kTileSide);
  // Node (0, 0) is a point at (originX, originY); rows go south.
  const double pixelScale[3] = {geo.cellSize, geo.cellSize, 0.0};
  // Ties raster point (0, 0) to the origin. With a cell size of 10 and the origin at (1000, 5000),
  // node (3, 2) lies at (1030, 4980).
  const double tiepoint[6] = {0.0, 0.0, 0.0, geo.originX, geo.originY, 0.0};
  ok = ok && TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, pixelScale) &&
       TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tiepoint) && setGeoKeys(tif, geo);
  // Readers compute offset + scale * sample: heights from 100 to 755.35 give a scale of about
  // 0.01, so sample 5000 means 150. Float tiles hold metres already and need no such tag.
  if (bits == 16 && geo.heights) {
    const std::string metadata = "<GDALMetadata><Item name=\"OFFSET\" sample=\"0\" role=\"offset\">" +
                                 shortestText(scale.low) + "</Item><Item name=\"SCALE\" sample=\"0\" role=\"scale\">" +
                                 shortestText((scale.high - scale.low) / 65535.0) + "</Item></GDALMetadata>";
    ok = ok && TIFFSetField(tif, kGdalMetadata, metadata.c_str());
  }
  // Written in tile order, which makes tileOffsets[t] the offset of tile t.
  for (std::size_t t = 0; ok && t < tileSizes.size(); ++t) {
    const auto size = static_cast<tmsize_t>(tileSizes[t]);
    ok = size > 0 && TIFFWriteRawTile(tif, static_cast<ttile_t>(t), const_cast<std::uint8_t*>(standIn.data()), size) == size;
  }
  // Writes the directory while its result can still be checked, as TIFFClose returns nothing.
  ok = ok && TIFFFlush(tif) == 1;
  TIFFClose(tif);
  if (!ok || file.tileOffsets.size() != tileSizes.size()) return layout;

  // The kept writes painted in order into the spans they cover; a tile
  // overlapped by any of them would be a fault of the layout.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  for (const auto& w : file.writes) {
    if (!w.bytes.empty()) spans.emplace_back(w.at, w.at + w.bytes.size());
  }
  std::sort(spans.begin(), spans.end());
  for (const auto& [begin, end] : spans) {
    // Touching spans are merged as well as overlapping ones. Header writes at 0 to 8 and 4 to 8
    // make one part of 8 bytes, and a directory at 1000 starts a second.
    if (!layout.parts.empty() && begin <= layout.parts.back().first + layout.parts.back().second.size()) {
      auto& last = layout.parts.back();
      last.second.resize(std::max<std::uint64_t>(last.second.size(), end - last.first));
    } else {
      layout.parts.emplace_back(begin, std::vector<std::uint8_t>(end - begin));
    }
  }
  // In the order of writing, not of offset, so that a patched header field keeps its last value.
  for (const auto& w : file.writes) {
    if (w.bytes.empty()) {
      for (const auto& [at, bytes] : layout.parts) {
        if (w.at < at + bytes.size() && at < w.at + w.tileSize) return {};
      }
      continue;
    }
    auto part = std::upper_bound(layout.parts.begin(), layout.parts.end(), w.at,
                                 [](std::uint64_t v, const auto& p) { return v < p.first; });
    // The step back is valid because each kept write lies within a part made from its own span, so
    // at least one part starts at or before it.
    --part;
    std::copy(w.bytes.begin(), w.bytes.end(), part->second.begin() + static_cast<std::ptrdiff_t>(w.at - part->first));
  }
  layout.tileOffsets = std::move(file.tileOffsets);
  layout.size = file.size;
  layout.ok = true;
  return layout;
}

bool writeGeoTiff(ByteSink& sink, const HeightGrid& normalised, int bits,
                  const HeightmapOptions& geo, int threads) {
  if (normalised.size() == 0 || (bits != 16 && bits != 32)) return false;
  const CompressedTiles tiles =
      compressTiffTiles(normalised, 0, normalised.height(), bits, geo.heights.value_or(HeightScale{}), threads);
  if (!tiles.ok) return false;
  std::vector<std::uint64_t> sizes;
  for (const auto& tile : tiles.tiles) sizes.push_back(tile.size());
  const TiffLayout layout = layOutGeoTiff(normalised.width(), normalised.height(), bits, geo, sizes);
  if (!layout.ok) return false;
  // Parts and tiles in the order of the file; the byte libtiff skips to
  // start the directory on a word boundary is 0, as in a file with a hole.
  StageProgress progress("writing", static_cast<std::int64_t>(layout.size));
  constexpr std::array<std::uint8_t, 8> kZeros{};
  std::uint64_t at = 0;
  std::size_t part = 0;
  std::size_t tile = 0;
  // `at` is the number of bytes sent so far. Parts and tiles both ascend by offset, so one cursor
  // for each is enough.
  while (at < layout.size) {
    std::span<const std::uint8_t> next;
    if (part < layout.parts.size() && layout.parts[part].first == at) {
      next = layout.parts[part++].second;
    } else if (tile < layout.tileOffsets.size() && layout.tileOffsets[tile] == at) {
      next = tiles.tiles[tile++];
    } else {
      // A gap runs to the nearest start still to come and is filled at most 8 zeros at a time: 20
      // bytes take 8, 8 and 4.
      std::uint64_t start = layout.size;
      if (part < layout.parts.size()) start = std::min(start, layout.parts[part].first);
      if (tile < layout.tileOffsets.size()) start = std::min(start, layout.tileOffsets[tile]);
      // A start already passed could never be reached, so the write fails here.
      if (start <= at) return false;
      next = std::span(kZeros).first(static_cast<std::size_t>(std::min<std::uint64_t>(start - at, kZeros.size())));
    }
    if (!sink.write(std::as_bytes(next))) return false;
    at += next.size();
    progress.add(static_cast<std::int64_t>(next.size()));
  }
  return true;
}

bool writeGeoTiffBand(const Team& team, SharedFile& file, const MapBand& band, int bits,
                      const HeightmapOptions& geo, int threads) {
  // Starts as a success with no tiles, which is the right result for a process that has no rows.
  CompressedTiles tiles{true, {}};
  try {
    if (band.rows.size() > 0) {
      tiles = compressTiffTiles(band.rows, band.firstRow, band.mapHeight, bits, geo.heights.value_or(HeightScale{}),
                                threads);
    }
  } catch (const std::bad_alloc&) {
    // Sets `ok` to false but doesn't return: the gather, broadcast and sum below are collective,
    // and leaving early would keep the other processes waiting.
    tiles = {};
  }
  std::vector<std::uint64_t> sizes;
  for (const auto& tile : tiles.tiles) sizes.push_back(tile.size());
  const std::vector<std::uint64_t> allSizes = team.gatherToLead(std::span<const std::uint64_t>(sizes));
  TiffLayout layout;
  try {
    if (team.lead()) layout = layOutGeoTiff(band.mapWidth, band.mapHeight, bits, geo, allSizes);
  } catch (const std::bad_alloc&) {
    layout = {};
  }
  // An empty list tells the others that the layout failed.
  const std::vector<std::uint64_t> offsets =
      team.broadcast(layout.ok ? layout.tileOffsets : std::vector<std::uint64_t>{});
  // Asked for before the test below, so that a failing process takes part in this sum too.
  const std::uint64_t firstTile = team.sumBefore(sizes.size());
  if (!tiles.ok || offsets.size() < firstTile + sizes.size()) return false;
  bool ok = true;
  // Only the lead has any parts; elsewhere `layout` is still empty.
  for (const auto& [at, bytes] : layout.parts) ok = ok && file.writeAt(at, std::as_bytes(std::span(bytes)));
  for (std::size_t t = 0; ok && t < tiles.tiles.size(); ++t) {
    // The layout has no overlaps between tiles and parts, so the processes can write in any order.
    ok = file.writeAt(offsets[firstTile + t], std::as_bytes(std::span(tiles.tiles[t])));
  }
  return ok;
}

}  // namespace morvane
