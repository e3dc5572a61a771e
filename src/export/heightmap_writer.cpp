/*
 * Hands the field to the writeMap of the format's table row and returns its result unchanged.
 */
#include <morvane/heightmap_writer.hpp>

#include "export/formats.hpp"

namespace morvane {

bool writeHeightmap(ByteSink& sink, const HeightGrid& normalised, HeightmapFormat format, int threads,
                    const HeightmapOptions& options) {
  return formatRow(format).writeMap(sink, normalised, threads, options);
}

}  // namespace morvane
