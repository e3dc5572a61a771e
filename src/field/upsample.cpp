#include "field/upsample.hpp"

#include <algorithm>
#include <utility>
#include <cmath>
#include <cstddef>
#include <vector>

#include "base/worker_pool.hpp"

namespace morvane {

std::array<double, 4> catmullRomWeights(double t) {
  const double t2 = t * t;
  const double t3 = t2 * t;
  return {0.5 * (-t3 + 2.0 * t2 - t), 0.5 * (3.0 * t3 - 5.0 * t2 + 2.0), 0.5 * (-3.0 * t3 + 4.0 * t2 + t),
          0.5 * (t3 - t2)};
}

namespace {

// One axis of the spline: for each map node along it, the four coarse
// indices (into the stored field) and the sign of each (an odd reflection
// beyond a pinned side), and the weights.
struct AxisTaps {
  std::vector<std::array<std::int32_t, 4>> index;
  std::vector<std::array<double, 4>> weight;
};

// The taps of map place `x` (a node, or a warped place) along an axis of
// `mapNodes` map and `storedNodes` stored nodes.
void placeTaps(double x, std::int32_t mapNodes, std::int32_t storedNodes, CoarseSides sides,
               std::array<std::int32_t, 4>& at, std::array<double, 4>& w) {
  // The coarse nodes spanning the map, and where the first of them is stored.
  const std::int32_t coarse = sides == CoarseSides::extended ? storedNodes - 2 : storedNodes;
  const std::int32_t first = sides == CoarseSides::extended ? 1 : 0;
  {
    double u = 0.0;
    if (sides == CoarseSides::ring) {
      u = x * static_cast<double>(coarse) / static_cast<double>(mapNodes);
    } else if (mapNodes > 1) {
      u = x * static_cast<double>(coarse - 1) / static_cast<double>(mapNodes - 1);
    }
    // A warped place beyond a line's side is its mirror image inside it:
    // minus the field's there beyond a pinned side (which holds 0), the
    // field's own beyond another; what lies further still, at the side.
    double sign = 1.0;
    if (sides != CoarseSides::ring) {
      const double last = static_cast<double>(coarse - 1);
      if (u < 0.0) {
        u = -u;
        if (sides == CoarseSides::pinned) sign = -sign;
      } else if (u > last) {
        u = 2.0 * last - u;
        if (sides == CoarseSides::pinned) sign = -sign;
      }
      u = std::min(std::max(u, 0.0), last);
    }
    auto i = static_cast<std::int32_t>(std::floor(u));
    if (sides == CoarseSides::ring) i = ((i % coarse) + coarse) % coarse;
    double t = u - static_cast<double>(i);
    // The last node of a line lies on the coarse field's last node.
    if (sides == CoarseSides::ring) t = u - std::floor(u);
    if (sides != CoarseSides::ring && i >= coarse - 1) {
      i = coarse - 2;
      t = 1.0;
    }
    if (sides != CoarseSides::ring && i < 0) {
      i = 0;
      t = 0.0;
    }
    if (coarse == 1) {
      i = 0;
      t = 0.0;
    }
    w = catmullRomWeights(t);
    if (sign < 0.0) {
      for (double& weight : w) weight = -weight;
    }
    for (int k = 0; k < 4; ++k) {
      std::int32_t c = i - 1 + k;
      if (sides == CoarseSides::ring) {
        c = ((c % coarse) + coarse) % coarse;
      } else if (sides == CoarseSides::pinned) {
        // Beyond a pinned side (which holds 0): minus the node inside it.
        if (c < 0) {
          c = -c;
          w[static_cast<std::size_t>(k)] = -w[static_cast<std::size_t>(k)];
        } else if (c > coarse - 1) {
          c = 2 * (coarse - 1) - c;
          w[static_cast<std::size_t>(k)] = -w[static_cast<std::size_t>(k)];
        }
        c = std::max(0, std::min(c, coarse - 1));
      } else if (sides == CoarseSides::clamped) {
        c = std::max(0, std::min(c, coarse - 1));
      } else {
        c = std::max(-1, std::min(c, coarse));
      }
      at[static_cast<std::size_t>(k)] = c + first;
    }
  }
}

AxisTaps axisTaps(std::int32_t mapNodes, std::int32_t storedNodes, CoarseSides sides) {
  AxisTaps taps;
  const auto n = static_cast<std::size_t>(mapNodes);
  taps.index.resize(n);
  taps.weight.resize(n);
  for (std::int32_t x = 0; x < mapNodes; ++x) {
    placeTaps(static_cast<double>(x), mapNodes, storedNodes, sides, taps.index[static_cast<std::size_t>(x)],
              taps.weight[static_cast<std::size_t>(x)]);
  }
  return taps;
}

// The spline at map row y, column x, from the rows' sums along x.
double combine(const std::array<double, 4>& rows, const std::array<double, 4>& w) {
  return w[0] * rows[0] + w[1] * rows[1] + w[2] * rows[2] + w[3] * rows[3];
}

double alongRow(const float* row, const std::array<std::int32_t, 4>& at, const std::array<double, 4>& w) {
  return w[0] * static_cast<double>(row[at[0]]) + w[1] * static_cast<double>(row[at[1]]) +
         w[2] * static_cast<double>(row[at[2]]) + w[3] * static_cast<double>(row[at[3]]);
}

void addRow(float* out, double weight, const std::vector<double> (&rows)[4], const std::array<double, 4>& w,
            std::int32_t width) {
  for (std::int32_t x = 0; x < width; ++x) {
    const auto k = static_cast<std::size_t>(x);
    const double v = combine({rows[0][k], rows[1][k], rows[2][k], rows[3][k]}, w);
    out[x] = static_cast<float>(static_cast<double>(out[x]) + weight * v);
  }
}

// The field at the warped place of map node (x, y).
double warpedValue(const HeightGrid& field, CoarseSides sides, std::int32_t mapWidth, std::int32_t mapHeight,
                   double x, double y) {
  std::array<std::int32_t, 4> ax{};
  std::array<double, 4> wx{};
  std::array<std::int32_t, 4> ay{};
  std::array<double, 4> wy{};
  placeTaps(x, mapWidth, field.width(), sides, ax, wx);
  placeTaps(y, mapHeight, field.height(), sides, ay, wy);
  const auto stride = static_cast<std::size_t>(field.width());
  std::array<double, 4> rows{};
  for (std::size_t k = 0; k < 4; ++k) rows[k] = alongRow(field.data() + static_cast<std::size_t>(ay[k]) * stride, ax, wx);
  return combine(rows, wy);
}

}  // namespace

void addWarped(HeightGrid& map, const HeightGrid& field, CoarseSides sides, double weight, const HeightGrid& dx,
               const HeightGrid& dy, int threads, std::int32_t firstRow, std::int32_t mapHeight) {
  const std::int32_t width = map.width();
  if (map.size() == 0 || field.size() == 0) return;
  if (mapHeight == 0) mapHeight = map.height();
  parallelFor(static_cast<std::size_t>(map.height()), 16, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t y = begin; y < end; ++y) {
      for (std::int32_t x = 0; x < width; ++x) {
        const std::size_t i = y * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
        const double v = warpedValue(field, sides, width, mapHeight, static_cast<double>(x) + dx[i],
                                     static_cast<double>(firstRow + static_cast<std::int32_t>(y)) + dy[i]);
        map[i] = static_cast<float>(static_cast<double>(map[i]) + weight * v);
      }
    }
  });
}

void referenceAddWarped(HeightGrid& map, const HeightGrid& field, CoarseSides sides, double weight,
                        const HeightGrid& dx, const HeightGrid& dy) {
  const std::int32_t width = map.width();
  const std::int32_t height = map.height();
  if (map.size() == 0 || field.size() == 0) return;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
      const double px = static_cast<double>(x) + static_cast<double>(dx[i]);
      const double py = static_cast<double>(y) + static_cast<double>(dy[i]);
      map[i] = static_cast<float>(static_cast<double>(map[i]) + weight * warpedValue(field, sides, width, height, px, py));
    }
  }
}

namespace {

// Both axes' taps of a map from a coarse field.
struct Spline {
  AxisTaps across;
  AxisTaps down;
  std::size_t stride;  // of the coarse field's rows
};

Spline splineOf(const HeightGrid& map, std::int32_t mapHeight, const HeightGrid& coarse, CoarseSides sides) {
  return {axisTaps(map.width(), coarse.width(), sides), axisTaps(mapHeight, coarse.height(), sides),
          static_cast<std::size_t>(coarse.width())};
}

}  // namespace

void addUpsampled(HeightGrid& map, const HeightGrid& coarse, CoarseSides sides, double weight, int threads,
                  std::int32_t firstRow, std::int32_t mapHeight) {
  const std::int32_t width = map.width();
  const std::int32_t height = map.height();
  if (map.size() == 0 || coarse.size() == 0) return;
  if (mapHeight == 0) mapHeight = height;
  // Named, not bound: clang 14 lambdas cannot capture structured bindings.
  const Spline spline = splineOf(map, mapHeight, coarse, sides);
  const AxisTaps& across = spline.across;
  const AxisTaps& down = spline.down;
  const std::size_t stride = spline.stride;
  parallelFor(static_cast<std::size_t>(height), 16, threads, [&](std::size_t begin, std::size_t end) {
    // The four coarse rows along x, kept while map rows share them.
    std::vector<double> rows[4];
    std::array<std::int32_t, 4> held{-1, -1, -1, -1};
    for (auto& r : rows) r.resize(static_cast<std::size_t>(width));
    for (std::size_t y = begin; y < end; ++y) {
      const std::size_t mapRow = y + static_cast<std::size_t>(firstRow);
      const std::array<std::int32_t, 4>& at = down.index[mapRow];
      for (int k = 0; k < 4; ++k) {
        const auto slot = static_cast<std::size_t>(k);
        if (held[slot] == at[slot]) continue;
        // A row already made for another tap (the map has moved on by one
        // coarse row) moves to this one's slot instead of being made again.
        bool moved = false;
        for (std::size_t other = slot + 1; other < 4 && !moved; ++other) {
          if (held[other] != at[slot]) continue;
          std::swap(rows[slot], rows[other]);
          std::swap(held[slot], held[other]);
          moved = true;
        }
        if (moved) continue;
        const float* source = coarse.data() + static_cast<std::size_t>(at[static_cast<std::size_t>(k)]) * stride;
        std::vector<double>& row = rows[k];
        for (std::int32_t x = 0; x < width; ++x) {
          const auto i = static_cast<std::size_t>(x);
          row[i] = alongRow(source, across.index[i], across.weight[i]);
        }
        held[static_cast<std::size_t>(k)] = at[static_cast<std::size_t>(k)];
      }
      addRow(map.data() + y * static_cast<std::size_t>(width), weight, rows, down.weight[mapRow], width);
    }
  });
}

void referenceAddUpsampled(HeightGrid& map, const HeightGrid& coarse, CoarseSides sides, double weight) {
  const std::int32_t width = map.width();
  const std::int32_t height = map.height();
  if (map.size() == 0 || coarse.size() == 0) return;
  const Spline spline = splineOf(map, height, coarse, sides);
  const AxisTaps& across = spline.across;
  const AxisTaps& down = spline.down;
  const std::size_t stride = spline.stride;
  for (std::int32_t y = 0; y < height; ++y) {
    const auto j = static_cast<std::size_t>(y);
    for (std::int32_t x = 0; x < width; ++x) {
      const auto i = static_cast<std::size_t>(x);
      std::array<double, 4> rows{};
      for (std::size_t k = 0; k < 4; ++k) {
        rows[k] = alongRow(coarse.data() + static_cast<std::size_t>(down.index[j][k]) * stride, across.index[i],
                           across.weight[i]);
      }
      float& out = map[j * static_cast<std::size_t>(width) + i];
      out = static_cast<float>(static_cast<double>(out) + weight * combine(rows, down.weight[j]));
    }
  }
}

}  // namespace morvane
