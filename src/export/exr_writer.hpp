#pragma once
// OpenEXR heightmaps: one FLOAT channel "Y" of heights (metres with a
// height range, otherwise the normalised 0..1; not finite as 0, as every
// float format stores it), lossless ZIP compression on every thread, for
// Houdini, Blender, Gaea and Godot.

#include <morvane/byte_sink.hpp>
#include <morvane/height_grid.hpp>
#include <morvane/heightmap_format.hpp>

namespace morvane {

// False when the sink failed or the field is empty.
bool writeExr(ByteSink& sink, const HeightGrid& normalised, const HeightmapOptions& options,
              int threads = 1);

}  // namespace morvane
