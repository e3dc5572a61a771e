#pragma once
// Relief at every scale: the map as the sum of several wave fields, each an
// octave of half the feature size of the one before and 2^-H times its
// amplitude (H the roughness). One octave is the plain map, to the bit.
//
// Octave k (from 0) has the feature size L / 2^k, L the run's (its
// --feature-size, or the length its passes give by the feature-size rule),
// and the seed of the run for k = 0, seed + k x 0x9E3779B9 modulo 2^32 for
// k > 0 (a run without a seed counts as seed 1). An octave whose features
// span 32 nodes or more is solved on a grid coarser by the largest power of
// two s that leaves them 16 nodes or more (C = (W - 1) / s + 1 nodes along
// a side of W, rounded up; W / s, rounded, around a ring), with the passes
// of the rule for L / (2^k s) nodes, and brought to the map's grid by
// field/upsample's Catmull-Rom spline; the others are solved on the map's
// grid. The first octave of a run given by its passes is solved with those
// passes on the map's grid.
//
// Each octave is divided by its standard deviation (its mean and variance
// summed in double, along each row and then over the rows in order) and
// added, in order, with its weight 2^-kH: map = float(map + w_k v_k / s_k)
// at every node. A wrapped map wraps on every grid; a free edge solves each
// octave with its own margin (one coarse node more on every side for the
// spline); an island is the pinned sum, shaped once at the end into a round
// island whose coast the relief draws (field/island.hpp).
//
// The warp (an amount A in map nodes, 0 for none): two more fields, planned
// as octaves N and N + 1 of the first octave's feature size (their seeds
// stepped on as theirs), each divided by its standard deviation and scaled
// by A, displace where every octave is sampled: map node (x, y) takes each
// octave at (x + dx, y + dy), by field/upsample's warped spline. So shapes
// stop being round; a map of one octave and a warp is its one field,
// warped.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <morvane/generation.hpp>

#include "driver/edges.hpp"
#include "driver/execution.hpp"
#include "export/height_range.hpp"

namespace morvane {

inline constexpr std::int32_t kMostOctaves = 16;
inline constexpr double kDefaultRoughness = 0.8;
inline constexpr double kMostRoughness = 2.0;  // from 0
// Octaves finer than this many nodes are refused: their features would be
// the grid's own.
inline constexpr double kFinestOctave = 2.0;

struct Octaves {
  std::int32_t count = 1;
  double roughness = kDefaultRoughness;
  // The first octave's feature size in nodes; with `byPasses`, the length
  // the run's passes give, and its passes are the run's.
  double length = 0.0;
  bool byPasses = false;
  double warp = 0.0;  // in map nodes; 0: none

  // Whether the map is more than the plain field.
  bool stacked() const { return count > 1 || warp > 0.0; }
};

// One octave as it is solved.
struct OctavePlan {
  GenerationParameters parameters;  // the grid it is solved on, its passes and seed
  std::int32_t scale = 1;           // s: 1 on the map's grid
  double weight = 1.0;              // 2^-kH
};

// The octaves of a run of `parameters` (the map's own), then with a warp its
// two fields, or why they cannot be made.
// The most octaves a first feature size of `length` nodes takes: its
// finest is no finer than kFinestOctave (at least 1, at most kMostOctaves).
std::int32_t mostOctaves(double length);

std::variant<std::vector<OctavePlan>, std::string> planOctaves(const GenerationParameters& parameters, EdgeMode edge,
                                                             const Octaves& octaves);

// The feature size the passes of `parameters` give by the rule, or nothing
// without damping.
std::optional<double> featureSizeOfPasses(const GenerationParameters& parameters);

// Where the octaves are summed: the whole map on this process (this
// class), or a band of its rows on each process of a team, which shares
// what the sum needs of the whole map. Every process solves the coarse
// octaves whole; an octave on the map's grid each process solves for its
// band. Every call but the rows' is collective in a team.
class OctaveRows {
 public:
  explicit OctaveRows(std::int32_t mapHeight) : first_(0), end_(mapHeight) {}
  OctaveRows(std::int32_t firstRow, std::int32_t endRow) : first_(firstRow), end_(endRow) {}
  virtual ~OctaveRows() = default;

  // The map's rows summed here: firstRow() .. endRow() - 1.
  std::int32_t firstRow() const { return first_; }
  std::int32_t endRow() const { return end_; }

  // This process's rows of an octave on the map's grid: generateEdgedField's
  // field of `parameters`, `edge` and `margin`, rows firstRow() .. endRow() - 1.
  virtual EdgedField solveOnMapGrid(const GenerationParameters& parameters, EdgeMode edge, std::int32_t margin,
                                    const ExecutionOptions& execution);
  // Whether `field` is ok on every process; where not, a failed one's
  // status and message are the field's.
  virtual bool agree(EdgedField& field);
  // The sum of every row's sum of a field on the map's grid, given this
  // process's, in the map's row order.
  virtual double sumOfRows(std::span<const double> rowSums);
  // The lowest and highest of the map's heights, given this process's.
  virtual HeightRange rangeOf(const HeightGrid& rows, int threads);
  // A field on the map's grid whole, given this process's rows of it.
  virtual HeightGrid whole(HeightGrid rows);

 private:
  std::int32_t first_;
  std::int32_t end_;
};

// The summed map with its edge (for one octave, generateEdgedField's
// field): its rows `rows` names, WIDTH wide, the same bits whichever
// process sums which rows.
EdgedField generateOctaves(const GenerationParameters& parameters, EdgeMode edge, std::int32_t margin,
                           const Octaves& octaves, const ExecutionOptions& execution, OctaveRows& rows);
// The whole map.
EdgedField generateOctaves(const GenerationParameters& parameters, EdgeMode edge, std::int32_t margin,
                           const Octaves& octaves, const ExecutionOptions& execution);

}  // namespace morvane
