#pragma once
// The writers that need nothing beyond the standard library (morvane::core).
// Each takes a normalised field (see normalise.hpp) and streams it into a
// sink a slice at a time, so a large map needs no second full-size buffer.
// Samples are truncated: byte = v * 255, 16-bit = v * 65535, from the float
// field itself (so 16 bits hold 256 times the detail of 8); a not-a-number
// or an infinity is stored as 0. They return false when the sink failed.

#include <cstdint>
#include <string>

#include <morvane/byte_sink.hpp>
#include <morvane/height_grid.hpp>
#include <morvane/heightmap_format.hpp>

namespace morvane {

// One byte per node, headerless, row by row: morvane's raw file.
bool writeRaw8(ByteSink& sink, const HeightGrid& normalised, int threads = 1);

// Two bytes per node, low byte first, headerless.
bool writeR16(ByteSink& sink, const HeightGrid& normalised, int threads = 1);

// Binary PGM: "P5\n<width> <height>\n65535\n", then two bytes per node, high
// byte first.
std::string pgmHeader(std::int32_t width, std::int32_t height);
bool writePgm16(ByteSink& sink, const HeightGrid& normalised, int threads = 1);

// Four bytes per node, IEEE 754 single precision, little-endian, headerless:
// float(low + v * (high - low)) computed in double, where a normalised v
// that is not finite counts as 0, as the quantisers count it.
bool writeR32(ByteSink& sink, const HeightGrid& normalised, int threads = 1,
              HeightScale scale = {});

}  // namespace morvane
