#pragma once
// The samples of writePgm16 without the header: for a band of rows written
// where it lies in the file.

#include <morvane/byte_sink.hpp>
#include <morvane/height_grid.hpp>

namespace morvane {

bool writePgm16Samples(ByteSink& sink, const HeightGrid& normalised, int threads);

}  // namespace morvane
