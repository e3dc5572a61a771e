/*
 * Turns PNG bytes in memory into header fields and samples through libpng. The path overload loads
 * the file and hands its bytes to the span overload, which owns the buffers that decode fills
 * while libpng pulls input through readData. An error inside libpng jumps back into decode, which
 * frees the reader and returns false, so callers get nullopt and no partial image.
 */
#include "png_reader.hpp"

#include <png.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace morvane::testing {
namespace {

struct Input {
  std::span<const std::byte> bytes;
  std::size_t offset = 0;
};

void readData(png_structp png, png_bytep out, std::size_t length) {
  auto* in = static_cast<Input*>(png_get_io_ptr(png));
  // The offset never passes the size, so the subtraction cannot wrap: with 10 bytes, offset 8 and
  // length 4, 2 < 4 stops the read.
  if (in->bytes.size() - in->offset < length) png_error(png, "truncated");
  std::memcpy(out, in->bytes.data() + in->offset, length);
  in->offset += length;
}

[[noreturn]] void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

// Only trivially destructible locals here: libpng longjmps back on errors.
bool decode(Input& in, DecodedPng& out, std::vector<png_bytep>& rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &in, readData);
  // Lifts libpng's default limit of 1,000,000 pixels a side, which would reject larger images.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.bitDepth = png_get_bit_depth(png, info);
  out.colourType = png_get_color_type(png, info);
  out.hasGamma = png_get_valid(png, info, PNG_INFO_gAMA) != 0;
  out.hasColourSpace = png_get_valid(png, info, PNG_INFO_sRGB | PNG_INFO_iCCP | PNG_INFO_cHRM) != 0;
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  out.samples.resize(rowBytes * out.height);
  rows.resize(out.height);
  // The row pointers aim into samples, so it must have its final size first.
  for (std::size_t y = 0; y < out.height; ++y) rows[y] = out.samples.data() + y * rowBytes;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

std::optional<DecodedPng> decodePng(std::span<const std::byte> file) {
  Input in{file};
  DecodedPng out;
  std::vector<png_bytep> rows;
  if (!decode(in, out, rows)) return std::nullopt;
  return out;
}

// A file that cannot be opened yields no bytes, so the first read fails and the result is nullopt.
std::optional<DecodedPng> decodePng(const std::string& file) {
  std::ifstream stream(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  return decodePng(std::as_bytes(std::span(bytes)));
}

}  // namespace morvane::testing
