#pragma once
// One normalised field written in any of the heightmap formats
// (morvane::morvane: the PNG formats need zlib, the GeoTIFF ones libtiff,
// EXR OpenEXR).

#include <morvane/byte_sink.hpp>
#include <morvane/heightmap_format.hpp>
#include <morvane/height_grid.hpp>

namespace morvane {

// False when the sink failed, or for a PNG of an empty field (a PNG has at
// least one pixel). PNG rows are 8-bit bytes or 16-bit samples high byte
// first, with no gamma chunk, so engines read them as plain numbers; a PNG
// is compressed on `threads` threads.
// `options` sets what a float format stores and a GeoTIFF's georeference.
bool writeHeightmap(ByteSink& sink, const HeightGrid& normalised, HeightmapFormat format,
                    int threads = 1, const HeightmapOptions& options = {});

}  // namespace morvane
