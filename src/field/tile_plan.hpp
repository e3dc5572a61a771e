#pragma once
// How the fast solver cuts the work: the interior into tiles, the passes
// into blocks that a tile advances at once while it sits in cache.
//
// Tiles are parallelograms of slope 1: during pass p of a block (p = 0, 1,
// ...) every inner tile boundary sits p nodes further up and left than its
// cut. A tile then reads only values that its left and upper neighbours
// have finished and overwrites only values nobody still needs, which makes
// the update legal in place with only the two grids (see tile_schedule.hpp
// for the order this requires).

#include <cstdint>
#include <vector>

namespace morvane {

struct TileGeometry {
  // 0 lets the plan choose for the grid and thread count. Tiles are made at
  // least passesPerBlock + 2 nodes wide and high.
  std::int32_t tileWidth = 0;
  std::int32_t tileHeight = 0;
  std::int32_t passesPerBlock = 0;
};

struct TilePlan {
  std::vector<std::int32_t> xCuts;  // column cuts: xCuts[0] = 1, back() = width - 1
  std::vector<std::int32_t> yCuts;  // row cuts: yCuts[0] = 1, back() = height - 1
  std::int32_t passesPerBlock = 1;
  int threads = 1;  // never more than there are tiles

  std::int32_t tilesX() const { return static_cast<std::int32_t>(xCuts.size()) - 1; }
  std::int32_t tilesY() const { return static_cast<std::int32_t>(yCuts.size()) - 1; }

  // Boundary b of `cuts` during pass p of a block: the grid's own borders
  // stay, inner cuts move back by p.
  static std::int32_t boundary(const std::vector<std::int32_t>& cuts, std::int32_t b,
                               std::int32_t p);
};

// The plan for a grid with an interior (width and height at least 3) and
// iterations >= 1.
TilePlan makeTilePlan(std::int32_t width, std::int32_t height, std::int32_t iterations,
                      int threads, const TileGeometry& geometry);

}  // namespace morvane
