#pragma once
// The grayscale PNG encodings of a heightmap (the RGB preview's is declared
// in preview.hpp), compressed on `threads` threads. No gamma or colour-space
// chunk is written, so engines read the samples as plain numbers.

#include <morvane/byte_sink.hpp>
#include <morvane/height_grid.hpp>

namespace morvane {

// A normalised field as grayscale samples: bitDepth 8 (the raw8 bytes) or
// 16 (the r16 values, stored high byte first as PNG requires). False when
// the sink failed or the field is empty.
bool writeGrayPng(ByteSink& sink, const HeightGrid& normalised, int bitDepth, int threads = 1);

}  // namespace morvane
