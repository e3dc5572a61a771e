/*
 * Translates between formats and their names, and picks a format from a file path. Names must
 * match exactly, while extensions match in either case; an unknown name gives nullopt, but a path
 * falls back to raw8.
 */
#include "morvane/export/heightmap_formats.hpp"

#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace morvane {
namespace {

constexpr std::array<std::pair<std::string_view, HeightmapFormat>, 5> kNames{{
    {"raw8", HeightmapFormat::raw8},
    {"r16", HeightmapFormat::r16},
    {"png8", HeightmapFormat::png8},
    {"png16", HeightmapFormat::png16},
    {"pgm16", HeightmapFormat::pgm16},
}};

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  // tolower is undefined for negative values other than EOF, which a plain char can hold, hence
  // the cast.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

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

HeightmapFormat formatFromPath(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  // The directory is cut off first so that a dot in it is not taken for an extension:
  // "maps.png/field" gives raw8.
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = file.find_last_of('.');
  if (dot == std::string_view::npos) return HeightmapFormat::raw8;
  const std::string extension = lowerCase(file.substr(dot + 1));
  // The extension alone selects 16 bits; png8 is reached only by name.
  if (extension == "png") return HeightmapFormat::png16;
  if (extension == "r16") return HeightmapFormat::r16;
  if (extension == "pgm") return HeightmapFormat::pgm16;
  return HeightmapFormat::raw8;
}

}  // namespace morvane
