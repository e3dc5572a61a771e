#include "field/tile_plan.hpp"

#include <algorithm>
#include <cstddef>

namespace morvane {
namespace {

// The default block and tile (docs/performance.md, the tile plan): a 256 x 64
// tile of both grids is 128 KiB, within the second-level cache.
constexpr std::int32_t kDefaultPassesPerBlock = 8;
constexpr std::int32_t kDefaultTileWidth = 256;
constexpr std::int32_t kDefaultTileHeight = 64;
// Enough tiles per thread that a slow core does not hold the others up and
// the wavefront of tiles fills and drains quickly, and no more, so that each
// tile still amortises its block of passes.
constexpr std::int64_t kTilesPerThread = 12;
// Tiles are made shorter before they are made narrower, down to 16 rows:
// long rows keep the kernel on whole vectors, and a 256 x 16 tile of both
// grids (32 KiB) stays in the first-level cache.
constexpr std::int32_t kShortestTile = 16;
// On many threads, grids up to kWidestWholeRowTile wide are cut into tiles of
// whole rows, kWholeRowTileHeight deep, in blocks of kWholeRowPassesPerBlock:
// the tiles three across that small grids got otherwise left the wavefront
// too little to overlap. Wider grids, and fewer threads, keep the tiles of
// the general rule, which were faster there.
constexpr std::int32_t kWidestWholeRowTile = 1024;
constexpr int kWholeRowThreads = 8;
constexpr std::int32_t kWholeRowTileHeight = 12;
constexpr std::int32_t kWholeRowPassesPerBlock = 6;
// Grids with at least kTilesPerThread tiles of 256 x kDeepTileHeight per
// thread advance kDeepPassesPerBlock passes at a time, so that each tile's
// grids are read from memory half as often; smaller grids would need
// narrower tiles for it, and gain nothing.
constexpr std::int32_t kDeepPassesPerBlock = 16;
constexpr std::int32_t kDeepTileHeight = 32;
// Rings of rows no wider than this are one tile across (makeGhostedTilePlan),
// in tiles of both grids of at most kRingTileBytes.
constexpr std::int32_t kWidestOneTileRing = 2048;
constexpr std::int64_t kRingTileBytes = 256 * 1024;

// Band boundaries along one axis of `size` nodes: cuts[0] = 1 and
// cuts.back() = size - 1, every band at least `minBand` wide (when the
// interior allows more than one band).
std::vector<std::int32_t> splitAxis(std::int32_t size, std::int32_t band, std::int32_t minBand) {
  const std::int64_t interior = size - 2;
  const std::int64_t bands = std::max<std::int64_t>(1, interior / std::max(band, minBand));
  std::vector<std::int32_t> cuts(static_cast<std::size_t>(bands + 1));
  for (std::int64_t b = 0; b <= bands; ++b) {
    cuts[static_cast<std::size_t>(b)] = static_cast<std::int32_t>(1 + interior * b / bands);
  }
  return cuts;
}

// A ring of n nodes cut into about `tiles` tiles for blocks of `passes`
// passes: the seam tile, which loses two nodes a pass, at least 2 * passes
// + 2 and centred on the wrap, so it is the only tile that crosses it; the
// others at least passes + 2, as along a line. Too short a ring is one tile,
// which computes the whole ring every pass.
std::vector<std::int32_t> ringCuts(std::int32_t n, std::int32_t tiles, std::int32_t passes) {
  const std::int64_t minBand = std::int64_t{passes} + 2;
  const std::int64_t minSeam = 2 * std::int64_t{passes} + 2;
  const std::int64_t count =
      n < minSeam + minBand ? 1 : std::min<std::int64_t>(tiles, 1 + (n - minSeam) / minBand);
  if (count <= 1) return {0, n};
  const std::int64_t seam = std::max<std::int64_t>(minSeam, n / count);
  const std::int64_t rest = n - seam;
  const std::int64_t others = count - 1;
  std::vector<std::int32_t> cuts(static_cast<std::size_t>(count + 1));
  cuts[0] = static_cast<std::int32_t>(-(seam / 2));
  for (std::int64_t t = 0; t <= others; ++t) {
    cuts[static_cast<std::size_t>(t + 1)] = static_cast<std::int32_t>(seam - seam / 2 + rest * t / others);
  }
  return cuts;
}

}  // namespace

std::int32_t TilePlan::boundary(const std::vector<std::int32_t>& cuts, std::int32_t b,
                                std::int32_t p, std::int32_t q, Beyond low, Beyond high, std::int32_t meeting) {
  if (low == Beyond::ring) {
    // Boundaries up to the meeting tile's first move back, toward the seam
    // tile before them; the rest, and the wrap itself, move forward.
    const auto tiles = static_cast<std::int32_t>(cuts.size()) - 1;
    const std::int32_t cut = cuts[static_cast<std::size_t>(b)];
    if (tiles == 1) return cut;
    return b == 0 || b > tiles / 2 ? cut + p : cut - p;
  }
  const std::int32_t first = cuts.front() + (low == Beyond::ghost ? q : 0);
  const std::int32_t last = cuts.back() - (high == Beyond::ghost ? q : 0);
  if (b == 0) return first;
  if (b + 1 == static_cast<std::int32_t>(cuts.size())) return last;
  // A ghost edge moving inward may pass inner cuts: the tiles it passes
  // have nothing left to compute.
  const std::int32_t cut = cuts[static_cast<std::size_t>(b)];
  return std::clamp(b <= meeting ? cut - p : cut + p, first, std::max(first, last));
}

TilePlan makeTilePlan(std::int32_t width, std::int32_t height, std::int32_t iterations,
                      int threads, const TileGeometry& geometry) {
  TilePlan plan;
  threads = std::max(threads, 1);
  const bool chosenShape = geometry.tileWidth <= 0 && geometry.tileHeight <= 0;
  const bool wholeRows = chosenShape && threads >= kWholeRowThreads && width - 2 <= kWidestWholeRowTile;
  // Deep blocks where the grid has enough of their tiles for every thread
  // without cutting them smaller; asked-for blocks of that depth take their
  // tiles too (a distributed band's, ghosted_band.cpp).
  const auto tilesOf = [&](std::int32_t tileWidth, std::int32_t tileHeight, std::int32_t minBand) {
    return std::max<std::int64_t>(1, (width - 2) / std::max(tileWidth, minBand)) *
           std::max<std::int64_t>(1, (height - 2) / std::max(tileHeight, minBand));
  };
  const bool deepBlocks = chosenShape && !wholeRows &&
                          (geometry.passesPerBlock <= 0 || geometry.passesPerBlock == kDeepPassesPerBlock) &&
                          threads > 1 &&
                          iterations >= kDeepPassesPerBlock &&
                          tilesOf(kDefaultTileWidth, kDeepTileHeight, kDeepPassesPerBlock + 2) >=
                              kTilesPerThread * threads;
  plan.passesPerBlock = geometry.passesPerBlock > 0 ? geometry.passesPerBlock
                        : wholeRows                 ? std::min(iterations, kWholeRowPassesPerBlock)
                        : deepBlocks                ? kDeepPassesPerBlock
                                                    : std::min(iterations, kDefaultPassesPerBlock);
  const std::int32_t minBand = plan.passesPerBlock + 2;
  std::int32_t tileWidth = geometry.tileWidth > 0 ? geometry.tileWidth : kDefaultTileWidth;
  std::int32_t tileHeight = geometry.tileHeight > 0 ? geometry.tileHeight
                            : deepBlocks            ? kDeepTileHeight
                                                    : kDefaultTileHeight;
  if (wholeRows) {
    tileWidth = width;
    tileHeight = std::max(kWholeRowTileHeight, minBand);
  }
  const auto tileCount = [&] { return tilesOf(tileWidth, tileHeight, minBand); };
  // Smaller tiles for small grids, until every thread has several; one
  // thread runs the tiles in order and keeps them large.
  if (chosenShape && !wholeRows && threads > 1) {
    const std::int32_t shortest = std::max(kShortestTile, minBand);
    while (tileCount() < kTilesPerThread * threads) {
      if (tileHeight / 2 >= shortest) {
        tileHeight /= 2;
      } else if (tileWidth / 2 >= minBand) {
        tileWidth /= 2;
      } else {
        break;
      }
    }
  }
  plan.xCuts = splitAxis(width, tileWidth, minBand);
  plan.yCuts = splitAxis(height, tileHeight, minBand);
  plan.threads = static_cast<int>(
      std::min<std::int64_t>(threads, std::int64_t{plan.tilesX()} * plan.tilesY()));
  return plan;
}

TilePlan makeGhostedTilePlan(std::int32_t width, std::int32_t height, std::int32_t ghost,
                             int threads, const TileGeometry& geometry, BeyondSides beyond) {
  // The stored grid: the interior, and on each side its ghosts or its one
  // pinned row or column. It is tiled as a whole, ghosts and all, as
  // makeTilePlan tiles a grid: tiles that held their side's ghosts on top of
  // their share of the interior were several times the others' size (with
  // ghosts 64 deep, 80 rows against 16), and the wavefront waited on them.
  // A ring is tiled as a pinned map of the same side would be.
  const auto depth = [&](Beyond e) { return e == Beyond::ghost ? ghost : e == Beyond::ring ? 0 : 1; };
  const std::int32_t storedWidth = width + depth(beyond.left) + depth(beyond.right);
  const std::int32_t storedHeight = height + depth(beyond.top) + depth(beyond.bottom);
  // Rings of rows cut one tile across keep blocks of the default depth, not
  // the whole-row tiles' shallower ones, which were slower on a ring. Wider
  // rings take the deep blocks of large grids.
  TileGeometry shape = geometry;
  if (beyond.left == Beyond::ring && width <= kWidestOneTileRing && shape.passesPerBlock <= 0) {
    shape.passesPerBlock = std::min(std::max(ghost, 1), kDefaultPassesPerBlock);
  }
  TilePlan plan = makeTilePlan(storedWidth, storedHeight, std::max(ghost, 1), threads, shape);
  plan.beyond = beyond;
  if (beyond.left == Beyond::ring && geometry.tileWidth <= 0 && geometry.tileHeight <= 0 &&
      width <= kWidestOneTileRing) {
    // Rows wrapped whole, as one column of tiles that many rows deep: a
    // ring several tiles across ran well behind the pinned map of the same
    // size, one tile across kept up with it. Short rows are kept to a tile
    // of both grids within the second-level cache; the rows are cut as the
    // pinned plan cuts them, down to 16 rows a tile, until each thread has
    // several.
    const std::int32_t minBand = plan.passesPerBlock + 2;
    const std::int32_t shortest = std::max(kShortestTile, minBand);
    const std::int64_t wanted = threads > 1 ? kTilesPerThread * threads : 1;
    const std::int64_t fitting = std::max<std::int64_t>(
        shortest, std::min<std::int64_t>(kDefaultTileHeight, kRingTileBytes / (2 * std::int64_t{sizeof(float)} * width)));
    const auto rows = static_cast<std::int32_t>(std::clamp<std::int64_t>(height / wanted, shortest, fitting));
    plan.xCuts = {0, width};
    plan.yCuts = splitAxis(storedHeight, rows, minBand);
  }
  if (beyond.left == Beyond::ring) plan.xCuts = ringCuts(width, plan.tilesX(), plan.passesPerBlock);
  if (beyond.top == Beyond::ring) plan.yCuts = ringCuts(height, plan.tilesY(), plan.passesPerBlock);
  plan.threads = static_cast<int>(
      std::min<std::int64_t>(std::max(threads, 1), std::int64_t{plan.tilesX()} * plan.tilesY()));
  return plan;
}

}  // namespace morvane
