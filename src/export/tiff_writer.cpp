#include "export/tiff_writer.hpp"

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/progress.hpp"
#include "base/worker_pool.hpp"
#include "export/number_text.hpp"
#include "export/quantise.hpp"

namespace morvane {
namespace {

constexpr std::uint32_t kTileSide = 256;
constexpr int kDeflateLevel = 6;  // GDAL's default for DEFLATE

// GeoTIFF and GDAL tags libtiff does not know by itself.
constexpr ttag_t kModelPixelScale = 33550;
constexpr ttag_t kModelTiepoint = 33922;
constexpr ttag_t kGeoKeyDirectory = 34735;
constexpr ttag_t kGdalMetadata = 42112;

const TIFFFieldInfo kGeoFields[] = {
    {kModelPixelScale, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ModelPixelScale")},
    {kModelTiepoint, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ModelTiepoint")},
    {kGeoKeyDirectory, -1, -1, TIFF_SHORT, FIELD_CUSTOM, 1, 1, const_cast<char*>("GeoKeyDirectory")},
    {kGdalMetadata, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALMetadata")},
};

TIFFExtendProc gParentExtender = nullptr;

void extendTags(TIFF* tif) {
  TIFFMergeFieldInfo(tif, kGeoFields, sizeof kGeoFields / sizeof kGeoFields[0]);
  if (gParentExtender != nullptr) gParentExtender(tif);
}

// libtiff seeks while it writes, so the file is built in memory and then
// handed to the sink.
struct MemoryFile {
  std::vector<std::uint8_t> bytes;
  std::uint64_t at = 0;
};

tmsize_t readProc(thandle_t, void*, tmsize_t) { return 0; }
tmsize_t writeProc(thandle_t h, void* data, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  const std::uint64_t end = f->at + static_cast<std::uint64_t>(size);
  if (end > f->bytes.size()) f->bytes.resize(end);
  std::memcpy(f->bytes.data() + f->at, data, static_cast<std::size_t>(size));
  f->at = end;
  return size;
}
toff_t seekProc(thandle_t h, toff_t offset, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  const std::uint64_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? f->bytes.size() : 0;
  f->at = base + offset;
  return f->at;
}
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

// Silent: failures are reported by the caller.
void quietHandler(const char*, const char*, va_list) {}

// One tile's samples, in the file's (little-endian) byte order, with the
// predictor applied: horizontal differencing of 16-bit samples (2), or of
// the bytes of each row after sorting them most significant first (3, for
// floats), as the TIFF floating-point predictor defines it.
std::vector<std::uint8_t> predictedTile(const HeightGrid& grid, int bits, const HeightScale& scale,
                                        std::uint32_t x0, std::uint32_t y0) {
  const std::size_t bytes = static_cast<std::size_t>(bits / 8);
  std::vector<std::uint8_t> out(std::size_t{kTileSide} * kTileSide * bytes, 0);
  std::vector<std::uint8_t> row(kTileSide * bytes);
  const auto width = static_cast<std::uint32_t>(grid.width());
  const auto height = static_cast<std::uint32_t>(grid.height());
  for (std::uint32_t ty = 0; ty < kTileSide; ++ty) {
    std::fill(row.begin(), row.end(), 0);
    const std::uint32_t y = y0 + ty;
    for (std::uint32_t tx = 0; tx < kTileSide && y < height && x0 + tx < width; ++tx) {
      const float v = grid[std::size_t{y} * width + x0 + tx];
      if (bits == 32) {
        const std::uint32_t b = std::bit_cast<std::uint32_t>(metresOf(v, scale));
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
        for (std::size_t k = 0; k < 4; ++k) dest[(3 - k) * kTileSide + s] = row[s * 4 + k];
      }
      for (std::size_t i = row.size() - 1; i > 0; --i) dest[i] = static_cast<std::uint8_t>(dest[i] - dest[i - 1]);
    } else {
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

bool writeGeoTiff(ByteSink& sink, const HeightGrid& normalised, int bits,
                  const HeightmapOptions& geo, int threads) {
  if (normalised.size() == 0 || (bits != 16 && bits != 32)) return false;
  static const bool registered = [] {
    gParentExtender = TIFFSetTagExtender(extendTags);
    return true;
  }();
  (void)registered;
  TIFFSetErrorHandler(quietHandler);
  TIFFSetWarningHandler(quietHandler);

  const auto width = static_cast<std::uint32_t>(normalised.width());
  const auto height = static_cast<std::uint32_t>(normalised.height());
  const std::uint32_t across = (width + kTileSide - 1) / kTileSide;
  const std::uint32_t down = (height + kTileSide - 1) / kTileSide;
  const std::uint64_t rawBytes = std::uint64_t{across} * down * kTileSide * kTileSide * (bits / 8);
  // Deflated tiles are rarely larger than raw ones; past 3.5 GiB, BigTIFF.
  const bool big = rawBytes > (std::uint64_t{7} << 29);

  MemoryFile file;
  TIFF* tif = TIFFClientOpen("morvane", big ? "w8" : "w", &file, readProc, writeProc, seekProc,
                             closeProc, sizeProc, mapProc, unmapProc);
  if (tif == nullptr) return false;
  const HeightScale scale = geo.heights.value_or(HeightScale{});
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
  const double tiepoint[6] = {0.0, 0.0, 0.0, geo.originX, geo.originY, 0.0};
  std::vector<std::uint16_t> keys = {1, 1, 0, 0};
  if (geo.epsg) keys.insert(keys.end(), {1024, 0, 1, 1});  // GTModelTypeGeoKey: projected
  keys.insert(keys.end(), {1025, 0, 1, 2});                   // GTRasterTypeGeoKey: PixelIsPoint
  if (geo.epsg) keys.insert(keys.end(), {3072, 0, 1, static_cast<std::uint16_t>(*geo.epsg)});
  keys[3] = static_cast<std::uint16_t>((keys.size() - 4) / 4);
  ok = ok && TIFFSetField(tif, kModelPixelScale, 3, pixelScale) &&
       TIFFSetField(tif, kModelTiepoint, 6, tiepoint) &&
       TIFFSetField(tif, kGeoKeyDirectory, static_cast<int>(keys.size()), keys.data());
  if (bits == 16 && geo.heights) {
    const std::string metadata = "<GDALMetadata><Item name=\"OFFSET\" sample=\"0\" role=\"offset\">" +
                                 shortestText(scale.low) + "</Item><Item name=\"SCALE\" sample=\"0\" role=\"scale\">" +
                                 shortestText((scale.high - scale.low) / 65535.0) + "</Item></GDALMetadata>";
    ok = ok && TIFFSetField(tif, kGdalMetadata, metadata.c_str());
  }

  StageProgress progress("writing", std::int64_t{across} * down);
  const std::size_t tiles = std::size_t{across} * down;
  const std::size_t wave = std::max<std::size_t>(1, 4 * static_cast<std::size_t>(std::max(threads, 1)));
  std::vector<std::vector<std::uint8_t>> deflated;
  for (std::size_t first = 0; ok && first < tiles; first += wave) {
    const std::size_t count = std::min(wave, tiles - first);
    deflated.assign(count, {});
    parallelFor(count, 1, threads, [&](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) {
        const std::size_t t = first + k;
        const auto x0 = static_cast<std::uint32_t>(t % across) * kTileSide;
        const auto y0 = static_cast<std::uint32_t>(t / across) * kTileSide;
        const std::vector<std::uint8_t> raw = predictedTile(normalised, bits, scale, x0, y0);
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        deflated[k].resize(size);
        if (compress2(deflated[k].data(), &size, raw.data(), static_cast<uLong>(raw.size()), kDeflateLevel) != Z_OK) {
          deflated[k].clear();
        } else {
          deflated[k].resize(size);
        }
      }
    });
    for (std::size_t k = 0; ok && k < count; ++k) {
      ok = !deflated[k].empty() &&
           TIFFWriteRawTile(tif, static_cast<ttile_t>(first + k), deflated[k].data(),
                            static_cast<tmsize_t>(deflated[k].size())) == static_cast<tmsize_t>(deflated[k].size());
      progress.add(1);
    }
  }
  ok = ok && TIFFFlush(tif) == 1;
  TIFFClose(tif);
  return ok && sink.write(std::as_bytes(std::span(file.bytes)));
}

}  // namespace morvane
