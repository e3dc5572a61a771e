#pragma once
// PNG encodings, through libpng: the grayscale heightmap in 8 or 16 bits and
// the RGB preview. No gamma or colour-space chunk is written, so engines
// read the samples as plain numbers. Rows are encoded one at a time with
// fast compression settings. They return false when the sink failed or
// the image is empty (a PNG has at least one pixel).

#include "morvane/export/byte_sink.hpp"
#include "morvane/export/preview.hpp"
#include "morvane/field/height_grid.hpp"

namespace morvane {

// A normalised field as grayscale samples: bitDepth 8 (the raw8 bytes) or
// 16 (the r16 values, stored high byte first as PNG requires).
bool writeGrayPng(ByteSink& sink, const HeightGrid& normalised, int bitDepth);

bool writeRgbPng(ByteSink& sink, const RgbImage& image);

}  // namespace morvane
