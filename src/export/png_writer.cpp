// PNG written here rather than through libpng, so that it compresses on
// every thread: the image is cut into bands of rows, each band filtered and
// deflated on its own (a raw deflate stream ended on a byte boundary with a
// sync flush, the last one with the final block), and the bands, joined in
// order, make one zlib stream whose Adler-32 is combined from theirs, as
// parallel gzip tools do. Each band goes out as one IDAT chunk, its CRC
// computed on the band's thread too.

#include "export/png_writer.hpp"

#include <morvane/preview.hpp>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <vector>

#include "base/progress.hpp"
#include "base/worker_pool.hpp"
#include "export/literal_deflate.hpp"
#include "export/quantise.hpp"

namespace morvane {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature{137, 'P', 'N', 'G', 13, 10, 26, 10};
constexpr std::uint8_t kGray = 0;
constexpr std::uint8_t kRgb = 2;
constexpr std::uint8_t kSubFilter = 1;
// Filtered bytes per band: small enough for a band per thread to stay
// cached, large enough that each band's restart of the compressor (no
// back-references into the band before) costs little.
constexpr std::size_t kBandBytes = std::size_t{256} << 10;
// Bands compressed at once before they are written in order.
constexpr std::size_t kBandsPerThread = 2;

// Fills the unfiltered bytes of row y.
using RowFiller = std::function<void(std::uint32_t y, std::uint8_t* row)>;

void putBigEndian(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t chunkCrc(const char (&type)[5], std::span<const std::uint8_t> data) {
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  // zlib reads a null buffer as "give me the initial value": IEND has none.
  if (!data.empty()) crc = crc32_z(crc, data.data(), data.size());
  return static_cast<std::uint32_t>(crc);
}

bool writeChunk(ByteSink& sink, const char (&type)[5], std::span<const std::uint8_t> data,
                std::uint32_t crc) {
  std::array<std::uint8_t, 8> head{};
  putBigEndian(head.data(), static_cast<std::uint32_t>(data.size()));
  std::copy(type, type + 4, head.begin() + 4);
  std::array<std::uint8_t, 4> tail{};
  putBigEndian(tail.data(), crc);
  return sink.write(std::as_bytes(std::span(head))) && sink.write(std::as_bytes(data)) &&
         sink.write(std::as_bytes(std::span(tail)));
}

bool writeChunk(ByteSink& sink, const char (&type)[5], std::span<const std::uint8_t> data) {
  return writeChunk(sink, type, data, chunkCrc(type, data));
}

struct Band {
  std::uint32_t firstRow = 0;
  std::uint32_t endRow = 0;
  std::vector<std::uint8_t> filtered;  // the rows with their filter bytes
  std::vector<std::uint8_t> deflated;  // its first deflatedSize bytes
  std::size_t deflatedSize = 0;
  uLong adler = 1;
  std::uint32_t crc = 0;  // of the band's IDAT chunk
  bool ok = false;

  std::span<const std::uint8_t> compressed() const { return std::span(deflated).first(deflatedSize); }
};

// Filters the band's rows with the Sub filter (each byte minus the byte one
// pixel to its left) and deflates them: 8-bit rows at level 1 with
// run-length matching, the fastest for heightmaps for a few more bytes than
// the default; 16-bit rows as literals alone (literal_deflate.hpp).
void compressBand(Band& band, std::size_t rowBytes, std::size_t pixelBytes, bool sixteenBit,
                  bool last, const RowFiller& fill) {
  band.ok = false;
  const std::size_t stride = rowBytes + 1;
  band.filtered.resize(stride * (band.endRow - band.firstRow));
  std::vector<std::uint8_t> raw(rowBytes);
  for (std::uint32_t y = band.firstRow; y < band.endRow; ++y) {
    fill(y, raw.data());
    std::uint8_t* out = band.filtered.data() + (y - band.firstRow) * stride;
    out[0] = kSubFilter;
    for (std::size_t i = 0; i < rowBytes; ++i) {
      out[1 + i] = static_cast<std::uint8_t>(raw[i] - (i >= pixelBytes ? raw[i - pixelBytes] : 0));
    }
  }
  band.adler = adler32_z(adler32(0, nullptr, 0), band.filtered.data(), band.filtered.size());

  // The buffers keep their size from band to band, so that only the first
  // band of each slot pays for clearing them.
  if (sixteenBit) {
    band.deflated.resize(std::max(band.deflated.size(), literalDeflateBound(band.filtered.size())));
    band.deflatedSize = deflateLiterals(band.filtered, last, band.deflated);
    band.ok = true;
  } else {
    z_stream z{};
    // zlib's only failure here is its memory: reported as every allocation is.
    if (const int init = deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_RLE); init != Z_OK) {
      if (init == Z_MEM_ERROR) throw std::bad_alloc();
      return;
    }
    // deflateBound covers the finished stream; a sync flush adds 5 bytes.
    const std::size_t bound = deflateBound(&z, static_cast<uLong>(band.filtered.size())) + 16;
    band.deflated.resize(std::max(band.deflated.size(), bound));
    z.next_in = band.filtered.data();
    z.avail_in = static_cast<uInt>(band.filtered.size());
    z.next_out = band.deflated.data();
    z.avail_out = static_cast<uInt>(bound);
    const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    band.ok = (last ? result == Z_STREAM_END : result == Z_OK) && z.avail_in == 0;
    band.deflatedSize = bound - z.avail_out;
    deflateEnd(&z);
  }
  band.crc = chunkCrc("IDAT", band.compressed());
}

struct PngShape {
  std::uint32_t width;
  std::uint32_t height;
  int bitDepth;
  std::uint8_t colourType;

  std::size_t pixelBytes() const { return (colourType == kRgb ? 3 : 1) * static_cast<std::size_t>(bitDepth / 8); }
  std::size_t rowBytes() const { return std::size_t{width} * pixelBytes(); }
  std::uint32_t rowsPerBand() const {
    return static_cast<std::uint32_t>(std::clamp<std::size_t>(kBandBytes / (rowBytes() + 1), 1, std::max(height, 1u)));
  }
};

bool writeHead(ByteSink& sink, const PngShape& shape) {
  std::array<std::uint8_t, 13> header{};
  putBigEndian(header.data(), shape.width);
  putBigEndian(header.data() + 4, shape.height);
  header[8] = static_cast<std::uint8_t>(shape.bitDepth);
  header[9] = shape.colourType;  // compression, filter method and interlace stay 0
  if (!sink.write(std::as_bytes(std::span(kSignature))) || !writeChunk(sink, "IHDR", header)) return false;
  // The zlib header: deflate with a 32 KiB window, fastest level, no dictionary.
  constexpr std::array<std::uint8_t, 2> kZlibHeader{0x78, 0x01};
  return writeChunk(sink, "IDAT", kZlibHeader);
}

// Rows [firstRow, endRow) as IDAT chunks, one per band; firstRow is where a
// band starts, and the band that ends the image ends the deflate stream.
PngRowsWritten writeRows(ByteSink& sink, const PngShape& shape, std::uint32_t firstRow,
                         std::uint32_t endRow, int threads, const RowFiller& fill) {
  PngRowsWritten result;
  result.adler = static_cast<std::uint32_t>(adler32(0, nullptr, 0));
  const std::size_t rowBytes = shape.rowBytes();
  const std::uint32_t rowsPerBand = shape.rowsPerBand();
  StageProgress progress("writing", endRow - firstRow);
  const std::size_t bandCount = (std::size_t{endRow - firstRow} + rowsPerBand - 1) / rowsPerBand;
  const std::size_t wave = std::max<std::size_t>(1, kBandsPerThread * static_cast<std::size_t>(std::max(threads, 1)));
  std::vector<Band> bands(std::min(wave, bandCount));
  for (std::size_t first = 0; first < bandCount; first += wave) {
    const std::size_t count = std::min(wave, bandCount - first);
    parallelFor(count, 1, threads, [&](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) {
        Band& band = bands[k];
        band.firstRow = firstRow + static_cast<std::uint32_t>((first + k) * rowsPerBand);
        band.endRow = std::min(endRow, band.firstRow + rowsPerBand);
        compressBand(band, rowBytes, shape.pixelBytes(), shape.bitDepth == 16, band.endRow == shape.height, fill);
      }
    });
    for (const Band& band : std::span(bands).first(count)) {
      if (!band.ok || !writeChunk(sink, "IDAT", band.compressed(), band.crc)) return result;
      const std::uint64_t length = std::uint64_t{band.endRow - band.firstRow} * (rowBytes + 1);
      result.adler = combineAdler(result.adler, static_cast<std::uint32_t>(band.adler), length);
      result.bytes += length;
      progress.add(band.endRow - band.firstRow);
    }
  }
  result.ok = true;
  return result;
}

bool encodePng(ByteSink& sink, const PngShape& shape, int threads, const RowFiller& fill) {
  if (!writeHead(sink, shape)) return false;
  const PngRowsWritten rows = writeRows(sink, shape, 0, shape.height, threads, fill);
  return rows.ok && writePngTail(sink, rows.adler);
}

RowFiller grayFiller(const HeightGrid& rows, std::uint32_t firstRow, int bitDepth) {
  const std::size_t width = static_cast<std::size_t>(rows.width());
  return [&rows, firstRow, bitDepth, width](std::uint32_t y, std::uint8_t* out) {
    const float* samples = rows.data() + std::size_t{y - firstRow} * width;
    if (bitDepth == 8) {
      for (std::size_t x = 0; x < width; ++x) out[x] = quantiseSample(samples[x]);
    } else {
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint16_t q = quantiseSample16(samples[x]);
        out[2 * x] = static_cast<std::uint8_t>(q >> 8);
        out[2 * x + 1] = static_cast<std::uint8_t>(q & 0xFF);
      }
    }
  };
}

PngShape grayShape(std::int32_t width, std::int32_t height, int bitDepth) {
  return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), bitDepth, kGray};
}

}  // namespace

bool writeGrayPng(ByteSink& sink, const HeightGrid& normalised, int bitDepth, int threads) {
  if (normalised.size() == 0 || (bitDepth != 8 && bitDepth != 16)) return false;
  return encodePng(sink, grayShape(normalised.width(), normalised.height(), bitDepth), threads,
                   grayFiller(normalised, 0, bitDepth));
}

std::uint32_t grayPngRowsPerBand(std::int32_t width, std::int32_t height, int bitDepth) {
  return grayShape(width, height, bitDepth).rowsPerBand();
}

bool writeGrayPngHead(ByteSink& sink, std::int32_t width, std::int32_t height, int bitDepth) {
  return writeHead(sink, grayShape(width, height, bitDepth));
}

PngRowsWritten writeGrayPngRows(ByteSink& sink, const HeightGrid& rows, std::int32_t mapHeight,
                                std::int32_t firstRow, int bitDepth, int threads) {
  const auto first = static_cast<std::uint32_t>(firstRow);
  return writeRows(sink, grayShape(rows.width(), mapHeight, bitDepth), first,
                   first + static_cast<std::uint32_t>(rows.height()), threads, grayFiller(rows, first, bitDepth));
}

std::uint32_t combineAdler(std::uint32_t first, std::uint32_t second, std::uint64_t secondBytes) {
  return static_cast<std::uint32_t>(adler32_combine64(first, second, static_cast<z_off64_t>(secondBytes)));
}

bool writePngTail(ByteSink& sink, std::uint32_t adler) {
  std::array<std::uint8_t, 4> trailer{};
  putBigEndian(trailer.data(), adler);
  return writeChunk(sink, "IDAT", trailer) && writeChunk(sink, "IEND", {});
}

bool writeRgbPng(ByteSink& sink, const RgbImage& image, int threads) {
  if (image.width <= 0 || image.height <= 0) return false;
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 3;
  const RowFiller fill = [&](std::uint32_t y, std::uint8_t* out) {
    std::copy_n(image.pixels.data() + std::size_t{y} * rowBytes, rowBytes, out);
  };
  return encodePng(sink, {static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height), 8, kRgb},
                   threads, fill);
}

bool writeGrayPngBand(const Team& team, SharedFile& file, const MapBand& band, int bitDepth, int threads) {
  MemorySink head;
  writeGrayPngHead(head, band.mapWidth, band.mapHeight, bitDepth);
  MemorySink mine;
  PngRowsWritten written{true, 1, 0};
  try {
    if (band.rows.size() > 0) {
      written = writeGrayPngRows(mine, band.rows, band.mapHeight, band.firstRow, bitDepth, threads);
    }
  } catch (const std::bad_alloc&) {
    written.ok = false;
  }
  const std::uint64_t before = team.sumBefore(mine.bytes().size());
  const std::uint64_t total = team.sum(mine.bytes().size());
  const std::vector<std::uint64_t> adlers = team.gatherToLead(written.adler);
  const std::vector<std::uint64_t> lengths = team.gatherToLead(written.bytes);
  bool ok = written.ok && file.writeAt(head.bytes().size() + before, mine.bytes());
  if (team.lead()) {
    std::uint32_t adler = 1;
    for (std::size_t r = 0; r < adlers.size(); ++r) {
      adler = combineAdler(adler, static_cast<std::uint32_t>(adlers[r]), lengths[r]);
    }
    MemorySink tail;
    writePngTail(tail, adler);
    ok = ok && file.writeAt(0, head.bytes()) && file.writeAt(head.bytes().size() + total, tail.bytes());
  }
  return ok;
}

}  // namespace morvane
