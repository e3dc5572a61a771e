#pragma once
// How the fast solver cuts the work: the interior into tiles, the passes
// into blocks that a tile advances at once while it sits in cache.
//
// Tiles are parallelograms of slope 1: during pass p of a block (p = 0, 1,
// ...) every inner tile boundary sits p nodes further up and left than its
// cut. A tile then reads only values that its left and upper neighbours
// have finished and overwrites only values nobody still needs, which makes
// the update legal in place with only the two grids (see tile_schedule.hpp
// for the order this requires). Below a meeting row (meetingRow) the rows
// are the mirror image: boundaries sit p nodes further down, and a tile
// reads what its lower neighbour has finished.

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

// What lies beyond each side of the planned region. Pinned: the grid's
// border row or column, fixed values, so that edge stays. Ghost: copies of
// the rows or columns the side continues into (a wrapped map's opposite
// edge, a neighbour's rows in a distributed run), as deep as the passes run
// between refreshes; that edge moves one node inward with every pass since
// the refresh, so each pass computes only what its inputs still determine,
// and once the passes are done everything inside the ghosts is exact.
//
// Ring: the side continues into the opposite side of the same region (both
// sides of the axis are rings); the stored grid keeps one padding row or
// column beyond each side, a copy of the opposite one, which the tiles
// write as they compute the nodes it copies.
enum class Beyond { pinned, ghost, ring };

struct BeyondSides {
  Beyond left = Beyond::pinned;
  Beyond right = Beyond::pinned;
  Beyond top = Beyond::pinned;
  Beyond bottom = Beyond::pinned;
};

struct TilePlan {
  // Column and row cuts. An axis in a line: cuts[0] = 1, back() = size - 1.
  // A ring of n nodes: cuts[0] <= 0, back() = cuts[0] + n, the seam tile
  // [cuts[0], cuts[1]) read modulo n.
  std::vector<std::int32_t> xCuts;
  std::vector<std::int32_t> yCuts;
  std::int32_t passesPerBlock = 1;
  int threads = 1;  // never more than there are tiles
  BeyondSides beyond;

  std::int32_t tilesX() const { return static_cast<std::int32_t>(xCuts.size()) - 1; }
  std::int32_t tilesY() const { return static_cast<std::int32_t>(yCuts.size()) - 1; }
  bool ringX() const { return beyond.left == Beyond::ring; }
  bool ringY() const { return beyond.top == Beyond::ring; }

  // The tile row the wave of rows meets in: rows follow each other from
  // both ends of the axis toward it. The last row, so that the wave runs
  // from top to bottom, unless the bottom is a ghost edge: then the wave
  // starts there too, and the rows sent from there are computed first
  // (from the middle tile row when the top is a ghost edge as well, from
  // the first when it is not). A band that received its neighbour's rows
  // at the top only as the neighbour's wave ended there fell behind it by
  // a band's sweep at every refresh, and the ranks below it by more.
  std::int32_t meetingRow() const {
    if (beyond.bottom != Beyond::ghost) return tilesY() - 1;
    return beyond.top == Beyond::ghost ? tilesY() / 2 : 0;
  }

  // Boundary b of the columns or rows during pass p of a block, pass q
  // since the ghosts were refreshed: inner cuts move back by p (rows below
  // the meeting row's move forward), pinned edges stay, ghost edges move
  // inward by q; on a ring, cuts move by p toward the seam.
  std::int32_t column(std::int32_t b, std::int32_t p, std::int32_t q) const {
    return boundary(xCuts, b, p, q, beyond.left, beyond.right, tilesX() - 1);
  }
  std::int32_t row(std::int32_t b, std::int32_t p, std::int32_t q) const {
    return boundary(yCuts, b, p, q, beyond.top, beyond.bottom, meetingRow());
  }

 private:
  static std::int32_t boundary(const std::vector<std::int32_t>& cuts, std::int32_t b,
                               std::int32_t p, std::int32_t q, Beyond low, Beyond high, std::int32_t meeting);
};

// The plan for a grid with an interior (width and height at least 3),
// pinned on every side, and iterations >= 1.
TilePlan makeTilePlan(std::int32_t width, std::int32_t height, std::int32_t iterations,
                      int threads, const TileGeometry& geometry);

// The plan for an interior of width x height nodes with `ghost` rows or
// columns around it on the sides `beyond` names as ghosts, one pinned row or
// column on the pinned sides, and a ring along an axis whose sides are
// rings (then the interior is the whole ring), for blocks of
// geometry.passesPerBlock passes (0: as makeTilePlan chooses for `ghost`
// passes) and `ghost` passes between refreshes. The stored grid, ghosts
// included, is tiled as makeTilePlan tiles a grid; as the ghost edges move
// inward, the tiles they pass are left with nothing to compute. Coordinates
// are the stored grid's along a line, the ring's own along a ring.
TilePlan makeGhostedTilePlan(std::int32_t width, std::int32_t height, std::int32_t ghost,
                             int threads, const TileGeometry& geometry, BeyondSides beyond);

}  // namespace morvane
