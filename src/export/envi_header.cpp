#include <morvane/envi_header.hpp>

namespace morvane {

std::string enviHeader(std::int32_t width, std::int32_t height, HeightmapFormat format) {
  // ENVI data types: 1 is an unsigned byte, 12 an unsigned 16-bit integer.
  const char* dataType = format == HeightmapFormat::r16 ? "12" : "1";
  return std::string("ENVI\n") +
         "description = {Morvane heightmap}\n"
         "samples = " + std::to_string(width) + "\n" +
         "lines = " + std::to_string(height) + "\n" +
         "bands = 1\n"
         "header offset = 0\n"
         "file type = ENVI Standard\n"
         "data type = " + dataType + "\n" +
         "interleave = bsq\n"
         "byte order = 0\n";
}

std::string enviHeaderPath(const std::string& outputFile) { return outputFile + ".hdr"; }

}  // namespace morvane
