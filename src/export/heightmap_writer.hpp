#pragma once
// One normalised field written in any of the heightmap formats.

#include "morvane/export/byte_sink.hpp"
#include "morvane/export/heightmap_formats.hpp"
#include "morvane/field/height_grid.hpp"

namespace morvane {

// False when the sink failed, or for a PNG of an empty field.
bool writeHeightmap(ByteSink& sink, const HeightGrid& normalised, HeightmapFormat format,
                    int threads = 1);

}  // namespace morvane
