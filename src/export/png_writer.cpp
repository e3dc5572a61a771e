#include "export/png_writer.hpp"

#include <morvane/preview.hpp>

#include <png.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/progress.hpp"
#include "export/quantise.hpp"

namespace morvane {
namespace {

// The bytes of row y, ready to encode; valid until the next call.
using RowSource = std::function<const std::uint8_t*(std::uint32_t y)>;

void writeData(png_structp png, png_bytep data, std::size_t length) {
  auto* sink = static_cast<ByteSink*>(png_get_io_ptr(png));
  if (!sink->write({reinterpret_cast<const std::byte*>(data), length})) png_error(png, "write failed");
}

void flushData(png_structp) {}

// libpng's default handlers print to stderr; failures are reported by the
// caller instead.
[[noreturn]] void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp back to the setjmp below. Nothing in this
// frame or in the callbacks above has a destructor to skip; the row source
// runs only from here, never from inside libpng.
bool encodePng(ByteSink& sink, std::uint32_t width, std::uint32_t height, int bitDepth,
               int colourType, const RowSource& rowAt, StageProgress& progress) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, writeData, flushData);
  // The default limit of a million pixels a side is for readers; maps may be wider.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  // Measured on a solved 2048 x 2048 map: the Sub filter with run-length
  // matching writes 16-bit maps twice as fast as zlib's default matching,
  // for 0.3 % more bytes.
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_RLE);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, width, height, bitDepth, colourType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(png, rowAt(y));
    progress.add(1);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool writeGrayPng(ByteSink& sink, const HeightGrid& normalised, int bitDepth) {
  if (normalised.size() == 0 || (bitDepth != 8 && bitDepth != 16)) return false;
  const std::size_t width = static_cast<std::size_t>(normalised.width());
  const std::size_t bytesPerSample = bitDepth == 16 ? 2 : 1;
  std::vector<std::uint8_t> row(width * bytesPerSample);
  StageProgress progress("writing", normalised.height());
  const RowSource rowAt = [&](std::uint32_t y) {
    const float* samples = normalised.data() + std::size_t{y} * width;
    std::uint8_t* out = row.data();
    if (bitDepth == 8) {
      for (std::size_t x = 0; x < width; ++x) out[x] = quantiseSample(samples[x]);
    } else {
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint16_t q = quantiseSample16(samples[x]);
        out[2 * x] = static_cast<std::uint8_t>(q >> 8);
        out[2 * x + 1] = static_cast<std::uint8_t>(q & 0xFF);
      }
    }
    return out;
  };
  return encodePng(sink, static_cast<std::uint32_t>(normalised.width()),
                   static_cast<std::uint32_t>(normalised.height()), bitDepth, PNG_COLOR_TYPE_GRAY,
                   rowAt, progress);
}

bool writeRgbPng(ByteSink& sink, const RgbImage& image) {
  if (image.width <= 0 || image.height <= 0) return false;
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 3;
  StageProgress progress("writing", image.height);
  // The pixels are already rows of RGB bytes: libpng reads them in place.
  const RowSource rowAt = [&](std::uint32_t y) { return image.pixels.data() + std::size_t{y} * rowBytes; };
  return encodePng(sink, static_cast<std::uint32_t>(image.width),
                   static_cast<std::uint32_t>(image.height), 8, PNG_COLOR_TYPE_RGB, rowAt, progress);
}

}  // namespace morvane
