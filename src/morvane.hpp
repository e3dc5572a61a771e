#pragma once
// The Morvane library in one include: parameters and their conversions, the
// generation of the final field, normalisation and the heightmap writers.
//
//   morvane::GenerationParameters p;      // every default of morvane
//   p.width = 512; p.height = 512; p.iterations = 200; p.seed = 7;
//   morvane::GeneratedField field = morvane::generateField(p);
//   morvane::HeightGrid& map = field.grids[field.final];
//   morvane::normaliseField(map, 1);
//   morvane::MemorySink sink;
//   morvane::writeHeightmap(sink, map, morvane::HeightmapFormat::r16);

#include "morvane/app/command_line.hpp"
#include "morvane/app/conversions.hpp"
#include "morvane/app/run.hpp"
#include "morvane/export/byte_sink.hpp"
#include "morvane/export/envi_header.hpp"
#include "morvane/export/heightmap_formats.hpp"
#include "morvane/export/heightmap_writer.hpp"
#include "morvane/export/png_writer.hpp"
#include "morvane/export/preview.hpp"
#include "morvane/export/quantise.hpp"
#include "morvane/export/sample_writers.hpp"
#include "morvane/field/height_grid.hpp"
