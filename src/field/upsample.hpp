#pragma once
// A coarse field brought to the map's grid and added to it: the octaves of
// a map whose large features are solved on coarser grids (driver/octaves).
//
// Node (x, y) of the map lies at (u, v) of the coarse field, u = x (C - 1)
// / (W - 1) on a line of W map and C coarse nodes, u = x C / W on a ring
// (both in double, in that order), and takes the Catmull-Rom spline through
// the 4 x 4 coarse nodes around it: along each of the four coarse rows
// j - 1 .. j + 2 in turn the weighted sum of its nodes i - 1 .. i + 2, then
// the weighted sum of those four, each sum in that order, the weights of
// catmullRomWeights. The map's node becomes its own value plus weight x
// that, in double, rounded to single. Each node's own place decides its
// arithmetic, so every thread count gives the same bits.
//
// Beyond the coarse field's sides: a pinned side holds 0 and reflects
// oddly (the node beyond is minus the one inside it); a ring continues from
// the opposite side; an extended field keeps one more row and column on
// every side than the map's extent, which its nodes beyond are.

#include <array>
#include <cstdint>

#include <morvane/height_grid.hpp>

namespace morvane {

// Clamped: beyond a side the side's own node (a free-edged field on the
// map's own grid, sampled at warped places).
enum class CoarseSides { pinned, ring, extended, clamped };

// The weights of p0 .. p3 at t in [0, 1] between p1 and p2.
std::array<double, 4> catmullRomWeights(double t);

// map += weight x (the coarse field at every map node), as above. With
// `extended` the coarse field is (C + 2) x (R + 2), its nodes 1 .. C and
// 1 .. R spanning the map. With `mapHeight` (not 0), `map` holds rows
// firstRow .. firstRow + map.height() - 1 of a map of mapHeight rows (a
// team's band), each node as the whole map's.
void addUpsampled(HeightGrid& map, const HeightGrid& coarse, CoarseSides sides, double weight, int threads,
                  std::int32_t firstRow = 0, std::int32_t mapHeight = 0);

// The same, node by node on one thread: the reference the fast path is
// tested against.
void referenceAddUpsampled(HeightGrid& map, const HeightGrid& coarse, CoarseSides sides, double weight);

// The same at warped places: map node (x, y) samples the field at
// (x + dx, y + dy), dx and dy that node's samples of `dx` and `dy` (in map
// nodes, the sums in double), each axis's place mapped to the field as
// above, a place beyond a line's side taken at its mirror image inside it
// (negated beyond a pinned side) and at the side beyond that, and its four
// taps beyond a side as above; each of the four rows' sums along x, then
// their sum, as above. A band (firstRow, mapHeight) as above, `dx` and `dy`
// the band's and `field` whole.
void addWarped(HeightGrid& map, const HeightGrid& field, CoarseSides sides, double weight, const HeightGrid& dx,
               const HeightGrid& dy, int threads, std::int32_t firstRow = 0, std::int32_t mapHeight = 0);
void referenceAddWarped(HeightGrid& map, const HeightGrid& field, CoarseSides sides, double weight,
                        const HeightGrid& dx, const HeightGrid& dy);

}  // namespace morvane
