#pragma once
// The file formats a heightmap can be written in, and their names.

#include <optional>
#include <string_view>

namespace morvane {

enum class HeightmapFormat {
  raw8,   // one byte per node, headerless: morvane's own output
  r16,    // 16-bit little-endian, headerless (Unity RAW, Godot, Unreal r16)
  png8,   // 8-bit grayscale PNG
  png16,  // 16-bit grayscale PNG (Unreal, World Machine, Gaea)
  pgm16,  // binary PGM (P5), maxval 65535, big-endian as the format requires
};

// "raw8", "r16", "png8", "png16" or "pgm16"; nothing for any other name.
std::optional<HeightmapFormat> formatFromName(std::string_view name);
std::string_view formatName(HeightmapFormat format);

// Headerless formats, which need their size told beside them.
constexpr bool isRawFormat(HeightmapFormat format) {
  return format == HeightmapFormat::raw8 || format == HeightmapFormat::r16;
}

// Formats written through libpng (morvane::morvane, not morvane::core).
constexpr bool isPngFormat(HeightmapFormat format) {
  return format == HeightmapFormat::png8 || format == HeightmapFormat::png16;
}

}  // namespace morvane
