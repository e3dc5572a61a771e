#pragma once
// The Morvane library in one include: generation, normalisation, byte sinks
// and the heightmap writers.
//
//   morvane::GenerationParameters p;      // every default of morvane
//   p.width = 512; p.height = 512; p.iterations = 200; p.seed = 7;
//   morvane::GeneratedField field = morvane::generateField(p);
//   morvane::HeightGrid& map = field.finalGrid();
//   morvane::normaliseField(map, 1);
//   morvane::MemorySink sink;
//   morvane::writeHeightmap(sink, map, morvane::HeightmapFormat::r16);
//
// morvane::core (no libpng) has everything here but heightmap_writer.hpp and
// preview.hpp; morvane::morvane has all of it.

#include <morvane/byte_sink.hpp>
#include <morvane/envi_header.hpp>
#include <morvane/erosion.hpp>
#include <morvane/generation.hpp>
#include <morvane/height_grid.hpp>
#include <morvane/heightmap_format.hpp>
#include <morvane/heightmap_writer.hpp>
#include <morvane/normalise.hpp>
#include <morvane/preview.hpp>
#include <morvane/raw_writers.hpp>
#include <morvane/version.hpp>
