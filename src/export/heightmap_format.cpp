#include <morvane/heightmap_format.hpp>

#include <array>
#include <utility>

namespace morvane {
namespace {

constexpr std::array<std::pair<std::string_view, HeightmapFormat>, 9> kNames{{
    {"raw8", HeightmapFormat::raw8},
    {"r16", HeightmapFormat::r16},
    {"png8", HeightmapFormat::png8},
    {"png16", HeightmapFormat::png16},
    {"pgm16", HeightmapFormat::pgm16},
    {"r32", HeightmapFormat::r32},
    {"tiff32", HeightmapFormat::tiff32},
    {"tiff16", HeightmapFormat::tiff16},
    {"exr", HeightmapFormat::exr},
}};

}  // namespace

std::optional<HeightmapFormat> formatFromName(std::string_view name) {
  for (const auto& [text, format] : kNames) {
    if (text == name) return format;
  }
  return std::nullopt;
}

std::string_view formatName(HeightmapFormat format) {
  for (const auto& [text, f] : kNames) {
    if (f == format) return text;
  }
  return "raw8";
}

}  // namespace morvane
