/*
 * Builds the text of an ENVI header. One overload writes the sizes, the sample type and the
 * scaling of integer samples; the other resolves the EPSG code, then appends the map's place to
 * that same text.
 */
#include <morvane/envi_header.hpp>

#include <stdexcept>

#include "export/formats.hpp"
#include "export/georeference.hpp"
#include "export/number_text.hpp"

namespace morvane {

std::string enviHeader(std::int32_t width, std::int32_t height, HeightmapFormat format,
                       std::optional<HeightScale> scale) {
  const FormatRow& row = formatRow(format);
  const std::string dataType(row.enviDataType.empty() ? "1" : row.enviDataType);
  std::string gain;
  // Integer samples run from 0 to levels, so a height is low + sample * gain: 0 to 1000 m in raw8
  // gives a gain of 1000 / 255. Rows with levels 0 store heights already and would divide by zero
  // here.
  if (scale && row.levels != 0.0) {
    const double levels = row.levels;
    gain = "data gain values = {" + shortestText((scale->high - scale->low) / levels) + "}\n" +
           "data offset values = {" + shortestText(scale->low) + "}\n";
  }
  return std::string("ENVI\n") +
         "description = {Morvane heightmap}\n"
         "samples = " + std::to_string(width) + "\n" +
         "lines = " + std::to_string(height) + "\n" +
         "bands = 1\n"
         "header offset = 0\n"
         "file type = ENVI Standard\n"
         "data type = " + dataType + "\n" +
         "interleave = bsq\n"
         "byte order = 0\n" + gain;
}

std::string enviHeader(std::int32_t width, std::int32_t height, HeightmapFormat format,
                       const HeightmapOptions& place) {
  std::optional<Crs> crs;
  if (place.epsg) {
    auto found = crsFromEpsg(*place.epsg);
    // The lookup's own sentence becomes the exception's message.
    if (const auto* problem = std::get_if<std::string>(&found)) throw std::invalid_argument(*problem);
    crs = std::get<Crs>(std::move(found));
  }
  return enviHeader(width, height, format, place.heights) + enviMapInfo(place, crs ? &*crs : nullptr);
}

std::string enviHeaderPath(const std::string& outputFile) { return outputFile + ".hdr"; }

}  // namespace morvane
