#pragma once
// Decodes a PNG with libpng exactly as stored (no conversions), so tests can
// check the header fields and every sample a writer produced.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace morvane::testing {

struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 0;
  int colourType = 0;  // PNG_COLOR_TYPE_*
  bool hasGamma = false;
  bool hasColourSpace = false;  // sRGB, iCCP or cHRM
  std::vector<std::uint8_t> samples;  // rows as stored, 16-bit values high byte first
};

std::optional<DecodedPng> decodePng(std::span<const std::byte> file);
std::optional<DecodedPng> decodePng(const std::string& file);

}  // namespace morvane::testing
