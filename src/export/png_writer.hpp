#pragma once
// The grayscale PNG encodings of a heightmap, through libpng (the RGB
// preview's is declared in preview.hpp). Rows are encoded one at a time with
// fast compression settings.

#include <morvane/byte_sink.hpp>
#include <morvane/height_grid.hpp>

namespace morvane {

// A normalised field as grayscale samples: bitDepth 8 (the raw8 bytes) or
// 16 (the r16 values, stored high byte first as PNG requires). False when
// the sink failed or the field is empty.
bool writeGrayPng(ByteSink& sink, const HeightGrid& normalised, int bitDepth);

}  // namespace morvane
