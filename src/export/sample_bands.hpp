#pragma once
// The band writer of the formats whose samples lie in the file one after
// the other, row by row: raw8, r16, r32 and pgm16 (whose header the lead
// writes before them).

#include <morvane/heightmap_format.hpp>

#include "team/team.hpp"
#include "export/formats.hpp"

namespace morvane {

// `format` one of raw8, r16, r32 and pgm16.
bool writeSampleBand(const Team& team, SharedFile& file, const MapBand& band, HeightmapFormat format,
                     int threads, const HeightmapOptions& options);

}  // namespace morvane
