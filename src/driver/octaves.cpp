#include "driver/octaves.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

#include "base/progress.hpp"
#include "base/text.hpp"
#include "base/worker_pool.hpp"
#include "driver/free_edge.hpp"
#include "driver/size_check.hpp"
#include "export/height_range.hpp"
#include "field/island.hpp"
#include "field/upsample.hpp"

namespace morvane {
namespace {

// An octave's features span at least this many nodes of its grid.
constexpr double kCoarseNodes = 16.0;
// The smallest side of a coarse grid.
constexpr std::int32_t kSmallestCoarseSide = 4;

// 2^e by additions and products alone, so that every machine's library
// gives the same weights: 2^n exactly times the Taylor series of
// exp(f ln 2) for the rest f in [-0.5, 0.5], summed from its smallest term.
double powerOfTwo(double e) {
  const double n = std::round(e);
  const double x = (e - n) * 0.69314718055994530942;
  double terms[24];
  double term = 1.0;
  for (int k = 0; k < 24; ++k) {
    terms[k] = term;
    term = term * x / static_cast<double>(k + 1);
  }
  double sum = 0.0;
  for (int k = 23; k >= 0; --k) sum += terms[k];
  return std::ldexp(sum, static_cast<int>(n));
}

// The passes of the feature-size rule for `length` nodes of a grid, at
// least one.
std::int32_t passesFor(double length, const GenerationParameters& p) {
  const double d = p.nodeDistance;
  const double passes = std::ceil(p.viscosity * (length * d) * (length * d) /
                                  (8.0 * p.waveSpeed * p.waveSpeed * p.timestep));
  if (!(passes < std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::max(passes, 1.0));
}

// A side of the grid an octave of scale s is solved on.
std::int32_t coarseSide(std::int32_t side, std::int32_t scale, bool ring) {
  if (scale == 1) return side;
  if (ring) return std::max(kSmallestCoarseSide, static_cast<std::int32_t>(std::lround(double(side) / scale)));
  return std::max(kSmallestCoarseSide, (side - 1 + scale - 1) / scale + 1);
}

// Each row of a field summed in double from its first node, of `term` of
// each node.
template <typename Term>
std::vector<double> rowSums(const HeightGrid& field, int threads, Term term) {
  const auto width = static_cast<std::size_t>(field.width());
  const auto height = static_cast<std::size_t>(field.height());
  std::vector<double> rows(height);
  parallelFor(height, 16, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t y = begin; y < end; ++y) {
      const float* row = field.data() + y * width;
      double sum = 0.0;
      for (std::size_t x = 0; x < width; ++x) sum += term(static_cast<double>(row[x]));
      rows[y] = sum;
    }
  });
  return rows;
}

// The standard deviation of a field of `nodes` nodes: its mean and
// variance, each the rows' sums summed in row order by `total`.
template <typename Total>
double deviation(const HeightGrid& field, double nodes, int threads, Total total) {
  if (!(nodes > 0.0)) return 0.0;
  const double mean = total(rowSums(field, threads, [](double v) { return v; })) / nodes;
  const double variance =
      total(rowSums(field, threads, [mean](double v) { return (v - mean) * (v - mean); })) / nodes;
  return std::sqrt(variance);
}

double inOrder(std::span<const double> rows) {
  double total = 0.0;
  for (const double r : rows) total += r;
  return total;
}

}  // namespace

std::optional<double> featureSizeOfPasses(const GenerationParameters& p) {
  const double mu = p.viscosity;
  const double c = p.waveSpeed;
  const double dt = p.timestep;
  const double d = p.nodeDistance;
  if (!(mu > 0.0) || !(c != 0.0) || !(dt > 0.0) || !(d > 0.0) || p.iterations <= 0) return std::nullopt;
  return 2.0 * std::sqrt(2.0 * c * c * static_cast<double>(p.iterations) * dt / mu) / d;
}

std::int32_t mostOctaves(double length) {
  std::int32_t most = 1;
  while (most < kMostOctaves && length / static_cast<double>(std::int64_t{1} << most) >= kFinestOctave) ++most;
  return most;
}

std::variant<std::vector<OctavePlan>, std::string> planOctaves(const GenerationParameters& p, EdgeMode edge,
                                                             const Octaves& octaves) {
  std::vector<OctavePlan> plans;
  if (!octaves.stacked()) {
    plans.push_back(OctavePlan{p, 1, 1.0});
    return plans;
  }
  const double finest = octaves.length / static_cast<double>(std::int64_t{1} << (octaves.count - 1));
  if (octaves.count > 1 && !(finest >= kFinestOctave)) {
    const std::int32_t most = mostOctaves(octaves.length);
    return "--octaves " + std::to_string(octaves.count) + ": the finest octave's features would be " +
           fixed(finest, 2) + " nodes, below " + fixed(kFinestOctave, 0) + "; a feature size of " +
           fixed(octaves.length, 1) + " takes at most " + std::to_string(most);
  }
  const bool ring = edge == EdgeMode::wrap;
  const std::uint32_t base = p.seed ? static_cast<std::uint32_t>(*p.seed) : 1u;
  const std::int32_t fields = octaves.count + (octaves.warp > 0.0 ? 2 : 0);
  for (std::int32_t k = 0; k < fields; ++k) {
    // The warp's fields: the first octave's size, their own seeds.
    const bool warpField = k >= octaves.count;
    OctavePlan plan;
    plan.parameters = p;
    plan.parameters.stencil = Stencil::nineNeighbours;
    if (k > 0) plan.parameters.seed = static_cast<std::int32_t>(base + static_cast<std::uint32_t>(k) * 0x9E3779B9u);
    plan.weight = warpField ? octaves.warp : powerOfTwo(-static_cast<double>(k) * octaves.roughness);
    if (k == 0 && octaves.byPasses) {
      plans.push_back(plan);
      continue;
    }
    const double length = warpField ? octaves.length : octaves.length / static_cast<double>(std::int64_t{1} << k);
    std::int32_t scale = 1;
    while (length / (2.0 * scale) >= kCoarseNodes &&
           coarseSide(p.width, 2 * scale, ring) > kSmallestCoarseSide &&
           coarseSide(p.height, 2 * scale, ring) > kSmallestCoarseSide) {
      scale *= 2;
    }
    plan.scale = scale;
    plan.parameters.width = coarseSide(p.width, scale, ring);
    plan.parameters.height = coarseSide(p.height, scale, ring);
    plan.parameters.iterations = passesFor(length / scale, p);
    plans.push_back(plan);
  }
  return plans;
}

EdgedField OctaveRows::solveOnMapGrid(const GenerationParameters& parameters, EdgeMode edge, std::int32_t margin,
                                      const ExecutionOptions& execution) {
  return generateEdgedField(parameters, edge, margin, execution);
}

bool OctaveRows::agree(EdgedField& field) { return field.ok(); }

double OctaveRows::sumOfRows(std::span<const double> rowSums) { return inOrder(rowSums); }

HeightRange OctaveRows::rangeOf(const HeightGrid& rows, int threads) {
  return findHeightRange(rows.samples(), threads);
}

HeightGrid OctaveRows::whole(HeightGrid rows) { return rows; }

EdgedField generateOctaves(const GenerationParameters& p, EdgeMode edge, std::int32_t margin, const Octaves& octaves,
                           const ExecutionOptions& execution) {
  OctaveRows whole(p.height);
  return generateOctaves(p, edge, margin, octaves, execution, whole);
}

EdgedField generateOctaves(const GenerationParameters& p, EdgeMode edge, std::int32_t margin, const Octaves& octaves,
                           const ExecutionOptions& execution, OctaveRows& rows) {
  EdgedField out;
  if (!octaves.stacked()) {
    out = rows.solveOnMapGrid(p, edge, margin, execution);
    rows.agree(out);
    return out;
  }
  auto planned = planOctaves(p, edge, octaves);
  if (const auto* problem = std::get_if<std::string>(&planned)) {
    out.status = GenerationStatus::sizeRejected;
    out.message = *problem;
    return out;
  }
  const int threads = execution.solver.threads;
  const std::int32_t first = rows.firstRow();
  const std::int32_t bandHeight = rows.endRow() - rows.firstRow();
  // A grid of zeros the size of this process's rows, or the run's
  // out-of-memory failure (agreed with the team).
  const auto zeroed = [&](HeightGrid& grid) {
    EdgedField made;
    try {
      grid = HeightGrid(p.width, bandHeight);
      std::fill(grid.samples().begin(), grid.samples().end(), 0.0f);
    } catch (const std::bad_alloc&) {
      made.status = GenerationStatus::outOfMemory;
      made.message = outOfMemoryText(p.width, p.height);
    }
    if (rows.agree(made)) return true;
    out = std::move(made);
    return false;
  };
  if (!zeroed(out.heights)) return out;
  // An island is the pinned sum, shaped once.
  const EdgeMode solvedEdge = edge == EdgeMode::island ? EdgeMode::pinned : edge;
  const std::vector<OctavePlan>& plans = std::get<std::vector<OctavePlan>>(planned);
  // With a warp, its two fields first: the displacements, in map nodes.
  HeightGrid warp[2];
  const bool warped = octaves.warp > 0.0;
  const std::size_t sumOf = warped ? plans.size() - 2 : plans.size();
  std::vector<std::size_t> order;
  if (warped) order = {plans.size() - 2, plans.size() - 1};
  for (std::size_t k = 0; k < sumOf; ++k) order.push_back(k);
  const double mapNodes = static_cast<double>(p.width) * static_cast<double>(p.height);
  for (const std::size_t at : order) {
    const OctavePlan& plan = plans[at];
    const bool warpField = at >= sumOf;
    // Told to the progress: "octave 3 of 7", or the warp's "warp 1 of 2".
    const ProgressPart part(warpField ? "warp" : "octave",
                            static_cast<std::int64_t>(warpField ? at - sumOf + 1 : at + 1),
                            static_cast<std::int64_t>(warpField ? 2 : sumOf));
    HeightGrid* into = &out.heights;
    if (warpField) {
      into = &warp[at - sumOf];
      if (!zeroed(*into)) return out;
    }
    GenerationParameters q = plan.parameters;
    // A free edge's coarse field reaches one node beyond the map on every
    // side, for the spline.
    const bool coarse = plan.scale > 1;
    const bool extended = edge == EdgeMode::free && coarse;
    if (extended) {
      q.width += 2;
      q.height += 2;
    }
    std::int32_t octaveMargin = 0;
    if (edge == EdgeMode::free) {
      const auto m = freeEdgeMargin(q);
      if (const auto* problem = std::get_if<std::string>(&m)) {
        out.status = GenerationStatus::sizeRejected;
        out.message = *problem;
        return out;
      }
      octaveMargin = std::get<std::int32_t>(m);
    }
    // A coarse octave whole on every process; one on the map's grid, its rows.
    EdgedField field = coarse ? generateEdgedField(q, solvedEdge, octaveMargin, execution)
                              : rows.solveOnMapGrid(q, solvedEdge, octaveMargin, execution);
    // An octave's memory is the map's: the message names the size the user gave.
    if (field.status == GenerationStatus::outOfMemory && !field.message.empty()) {
      field.message = outOfMemoryText(p.width, p.height);
    }
    if (!rows.agree(field)) return field;
    const double spread =
        coarse ? deviation(field.heights, static_cast<double>(field.heights.size()), threads, inOrder)
               : deviation(field.heights, mapNodes, threads, [&](std::span<const double> r) { return rows.sumOfRows(r); });
    if (!(spread > 0.0) || !std::isfinite(spread)) continue;  // a flat octave adds nothing
    const double weight = plan.weight / spread;
    const CoarseSides sides = edge == EdgeMode::wrap ? CoarseSides::ring
                              : extended                ? CoarseSides::extended
                              : edge == EdgeMode::free  ? CoarseSides::clamped
                                                        : CoarseSides::pinned;
    if (warped && !warpField) {
      // The warped places may lie anywhere on the map: an octave on the
      // map's grid is needed whole.
      const HeightGrid sampled = coarse ? std::move(field.heights) : rows.whole(std::move(field.heights));
      addWarped(*into, sampled, sides, weight, warp[0], warp[1], threads, first, p.height);
    } else if (!coarse) {
      float* sum = into->data();
      const float* v = field.heights.data();
      parallelFor(into->size(), std::size_t{1} << 16, threads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          sum[i] = static_cast<float>(static_cast<double>(sum[i]) + weight * static_cast<double>(v[i]));
        }
      });
    } else {
      addUpsampled(*into, field.heights, sides, weight, threads, first, p.height);
    }
  }
  if (edge == EdgeMode::island) {
    const HeightRange range = rows.rangeOf(out.heights, threads);
    if (octaves.count > 1) {
      shapeRoundIsland(out.heights, range.lo, range.hi, threads, first, p.height);
    } else {
      shapeIsland(out.heights, first, p.height, range.lo, threads);
    }
  }
  return out;
}

}  // namespace morvane
