#include "driver/octaves.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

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

// The mean and the standard deviation of a field: each row summed in
// double from its first node, then the rows in order.
double deviation(const HeightGrid& field, int threads) {
  const auto width = static_cast<std::size_t>(field.width());
  const auto height = static_cast<std::size_t>(field.height());
  if (width == 0 || height == 0) return 0.0;
  std::vector<double> rows(height);
  const auto sumRows = [&](auto term) {
    parallelFor(height, 16, threads, [&](std::size_t begin, std::size_t end) {
      for (std::size_t y = begin; y < end; ++y) {
        const float* row = field.data() + y * width;
        double sum = 0.0;
        for (std::size_t x = 0; x < width; ++x) sum += term(static_cast<double>(row[x]));
        rows[y] = sum;
      }
    });
    double total = 0.0;
    for (const double r : rows) total += r;
    return total / static_cast<double>(width * height);
  };
  const double mean = sumRows([](double v) { return v; });
  const double variance = sumRows([mean](double v) { return (v - mean) * (v - mean); });
  return std::sqrt(variance);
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

std::variant<std::vector<OctavePlan>, std::string> planOctaves(const GenerationParameters& p, EdgeMode edge,
                                                             const Octaves& octaves) {
  std::vector<OctavePlan> plans;
  if (!octaves.stacked()) {
    plans.push_back(OctavePlan{p, 1, 1.0});
    return plans;
  }
  const double finest = octaves.length / static_cast<double>(std::int64_t{1} << (octaves.count - 1));
  if (octaves.count > 1 && !(finest >= kFinestOctave)) {
    std::int32_t most = 1;
    while (most < kMostOctaves && octaves.length / static_cast<double>(std::int64_t{1} << most) >= kFinestOctave) {
      ++most;
    }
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

EdgedField generateOctaves(const GenerationParameters& p, EdgeMode edge, std::int32_t margin, const Octaves& octaves,
                           const ExecutionOptions& execution) {
  if (!octaves.stacked()) return generateEdgedField(p, edge, margin, execution);
  EdgedField out;
  auto planned = planOctaves(p, edge, octaves);
  if (const auto* problem = std::get_if<std::string>(&planned)) {
    out.status = GenerationStatus::sizeRejected;
    out.message = *problem;
    return out;
  }
  const int threads = execution.solver.threads;
  // A map-sized grid of zeros, or the run's out-of-memory failure.
  const auto zeroed = [&](HeightGrid& grid) {
    try {
      grid = HeightGrid(p.width, p.height);
    } catch (const std::bad_alloc&) {
      out = EdgedField();
      out.status = GenerationStatus::outOfMemory;
      out.message = outOfMemoryText(p.width, p.height);
      return false;
    }
    std::fill(grid.samples().begin(), grid.samples().end(), 0.0f);
    return true;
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
  for (const std::size_t at : order) {
    const OctavePlan& plan = plans[at];
    const bool warpField = at >= sumOf;
    HeightGrid* into = &out.heights;
    if (warpField) {
      into = &warp[at - sumOf];
      if (!zeroed(*into)) return out;
    }
    GenerationParameters q = plan.parameters;
    // A free edge's coarse field reaches one node beyond the map on every
    // side, for the spline.
    const bool extended = edge == EdgeMode::free && plan.scale > 1;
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
    EdgedField field = generateEdgedField(q, solvedEdge, octaveMargin, execution);
    if (!field.ok()) return field;
    const double spread = deviation(field.heights, threads);
    if (!(spread > 0.0) || !std::isfinite(spread)) continue;  // a flat octave adds nothing
    const double weight = plan.weight / spread;
    const CoarseSides sides = edge == EdgeMode::wrap ? CoarseSides::ring
                              : extended                ? CoarseSides::extended
                              : edge == EdgeMode::free  ? CoarseSides::clamped
                                                        : CoarseSides::pinned;
    if (warped && !warpField) {
      addWarped(*into, field.heights, sides, weight, warp[0], warp[1], threads);
    } else if (plan.scale == 1) {
      float* sum = into->data();
      const float* v = field.heights.data();
      parallelFor(into->size(), std::size_t{1} << 16, threads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          sum[i] = static_cast<float>(static_cast<double>(sum[i]) + weight * static_cast<double>(v[i]));
        }
      });
    } else {
      addUpsampled(*into, field.heights, sides, weight, threads);
    }
  }
  if (edge == EdgeMode::island && out.heights.size() > 0 && octaves.count == 1) {
    shapeIsland(out.heights, 0, p.height, findHeightRange(out.heights.samples(), threads).lo, threads);
  } else if (edge == EdgeMode::island && out.heights.size() > 0) {
    const auto range = findHeightRange(out.heights.samples(), threads);
    shapeRoundIsland(out.heights, range.lo, range.hi, threads);
    shapeIsland(out.heights, 0, p.height, findHeightRange(out.heights.samples(), threads).lo, threads,
                kRoundIslandRampDivisor);
  }
  return out;
}

}  // namespace morvane
