#pragma once
// The grayscale PNG encodings of a heightmap (the RGB preview's is declared
// in preview.hpp), compressed on `threads` threads. No gamma or colour-space
// chunk is written, so engines read the samples as plain numbers.

#include <cstdint>

#include <morvane/byte_sink.hpp>
#include <morvane/height_grid.hpp>

#include "team/team.hpp"
#include "export/formats.hpp"

namespace morvane {

// A normalised field as grayscale samples: bitDepth 8 (the raw8 bytes) or
// 16 (the r16 values, stored high byte first as PNG requires). False when
// the sink failed or the field is empty.
bool writeGrayPng(ByteSink& sink, const HeightGrid& normalised, int bitDepth, int threads = 1);

// The same file in pieces, for a map whose rows are spread over several
// processes: the head, then each band of rows (in order, from anywhere),
// then the tail with the Adler-32 of all rows combined in order. A band
// must start at a multiple of grayPngRowsPerBand (the rows deflated as one
// piece), and the band that ends the map ends the deflate stream; so cut,
// the pieces joined are writeGrayPng's bytes.
std::uint32_t grayPngRowsPerBand(std::int32_t width, std::int32_t height, int bitDepth);
bool writeGrayPngHead(ByteSink& sink, std::int32_t width, std::int32_t height, int bitDepth);

struct PngRowsWritten {
  bool ok = false;         // false when the sink failed
  std::uint32_t adler = 1;  // of the rows' filtered bytes
  std::uint64_t bytes = 0;  // how many filtered bytes that is
};

// `rows` are rows firstRow .. firstRow + rows.height() - 1 of a map of
// mapHeight rows.
PngRowsWritten writeGrayPngRows(ByteSink& sink, const HeightGrid& rows, std::int32_t mapHeight,
                                std::int32_t firstRow, int bitDepth, int threads);
std::uint32_t combineAdler(std::uint32_t first, std::uint32_t second, std::uint64_t secondBytes);
bool writePngTail(ByteSink& sink, std::uint32_t adler);

// This process's part of writeGrayPng's file of the whole map, from those
// pieces (collective): each process deflates its rows, their places follow
// from the sizes of the processes before, and the lead writes the head and
// the tail. A process that fails here still takes part in what follows,
// or the others would wait for it.
bool writeGrayPngBand(const Team& team, SharedFile& file, const MapBand& band, int bitDepth, int threads);

}  // namespace morvane
