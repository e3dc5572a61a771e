#pragma once
// Writers for the formats that need nothing beyond the standard library.
// Each takes a normalised field (see normaliseField) and streams it into a
// sink a slice at a time, so a large map needs no second full-size buffer.
// They return false when the sink failed.

#include <cstdint>
#include <string>

#include "morvane/export/byte_sink.hpp"
#include "morvane/field/height_grid.hpp"

namespace morvane {

// One byte per node, the same bytes as morvane's raw file.
bool writeRaw8(ByteSink& sink, const HeightGrid& normalised, int threads = 1);

// Two bytes per node, low byte first.
bool writeR16(ByteSink& sink, const HeightGrid& normalised, int threads = 1);

// "P5\n<width> <height>\n65535\n", then two bytes per node, high byte first.
std::string pgmHeader(std::int32_t width, std::int32_t height);
bool writePgm16(ByteSink& sink, const HeightGrid& normalised, int threads = 1);

}  // namespace morvane
