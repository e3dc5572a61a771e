#include <morvane/envi_header.hpp>

#include "export/formats.hpp"
#include "export/number_text.hpp"

namespace morvane {

std::string enviHeader(std::int32_t width, std::int32_t height, HeightmapFormat format,
                       std::optional<HeightScale> scale) {
  const FormatRow& row = formatRow(format);
  const std::string dataType(row.enviDataType.empty() ? "1" : row.enviDataType);
  std::string gain;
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

std::string enviHeaderPath(const std::string& outputFile) { return outputFile + ".hdr"; }

}  // namespace morvane
