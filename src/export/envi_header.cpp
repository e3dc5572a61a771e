#include <morvane/envi_header.hpp>

#include "export/number_text.hpp"

namespace morvane {

std::string enviHeader(std::int32_t width, std::int32_t height, HeightmapFormat format,
                       std::optional<HeightScale> scale) {
  // ENVI data types: 1 is an unsigned byte, 12 an unsigned 16-bit integer,
  // 4 a 32-bit float.
  const char* dataType = format == HeightmapFormat::r16 ? "12" : format == HeightmapFormat::r32 ? "4" : "1";
  std::string gain;
  if (scale && format != HeightmapFormat::r32) {
    const double levels = format == HeightmapFormat::r16 ? 65535.0 : 255.0;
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

std::string enviHeaderPath(const std::string& outputFile) { return outputFile + ".hdr"; }

}  // namespace morvane
