/*
 * Answers from a format's table row; formatFromName compares names exactly, case included, and
 * gives nullopt when no row matches.
 */
#include <morvane/heightmap_format.hpp>

#include "export/formats.hpp"

namespace morvane {

std::optional<HeightmapFormat> formatFromName(std::string_view name) {
  for (const FormatRow& row : formatTable()) {
    if (row.name == name) return row.format;
  }
  return std::nullopt;
}

std::string_view formatName(HeightmapFormat format) { return formatRow(format).name; }

bool isRawFormat(HeightmapFormat format) { return formatRow(format).headerless; }

}  // namespace morvane
