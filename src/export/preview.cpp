#include <morvane/preview.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "base/progress.hpp"
#include "base/worker_pool.hpp"

namespace morvane {
namespace {

struct RampStop {
  double height;
  double r, g, b;
};

// By rank: the sea's nodes over the water's third of the ramp, the land's
// from the beach up, snow on the highest few percent.
constexpr double kWaterTop = 0.33;  // where the ramp's water ends
constexpr double kBeach = 0.34;     // where its land starts
constexpr double kLowland = 0.37;   // the land of a map without a sea starts at grass
constexpr std::array<RampStop, 9> kRamp{{
    {0.00, 15, 35, 100},    // deep water
    {0.33, 60, 125, 190},   // shallow water
    {0.34, 215, 200, 150},  // sand
    {0.37, 110, 160, 70},   // grass
    {0.60, 50, 110, 45},    // forest
    {0.80, 95, 90, 60},     // high ground
    {0.90, 135, 120, 105},  // rock
    {0.95, 230, 230, 230},  // snow
    {1.00, 255, 255, 255},
}};

std::array<double, 3> rampColour(double h) {
  h = std::clamp(h, 0.0, 1.0);
  std::size_t i = 1;
  while (i + 1 < kRamp.size() && h > kRamp[i].height) ++i;
  const RampStop& a = kRamp[i - 1];
  const RampStop& b = kRamp[i];
  const double t = (h - a.height) / (b.height - a.height);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

constexpr double kReliefShare = 0.05;
constexpr std::size_t kRankBins = 1 << 16;

// The source nodes that one picture pixel covers along an axis, and how much
// of each: pixel p spans [p * scale, (p + 1) * scale) in node units.
struct Footprint {
  std::size_t first = 0;
  std::vector<double> weights;  // of nodes first, first + 1, ...; they sum to 1
};

std::vector<Footprint> footprints(std::size_t nodes, std::size_t pixels) {
  const double scale = static_cast<double>(nodes) / static_cast<double>(pixels);
  std::vector<Footprint> out(pixels);
  for (std::size_t p = 0; p < pixels; ++p) {
    const double begin = static_cast<double>(p) * scale;
    const double end = p + 1 == pixels ? static_cast<double>(nodes) : static_cast<double>(p + 1) * scale;
    Footprint& f = out[p];
    f.first = static_cast<std::size_t>(begin);
    for (std::size_t n = f.first; n < nodes && static_cast<double>(n) < end; ++n) {
      const double covered = std::min(end, static_cast<double>(n + 1)) - std::max(begin, static_cast<double>(n));
      f.weights.push_back(covered / (end - begin));
    }
  }
  return out;
}

// The mean height under each pixel, each node weighted by the part of it
// the pixel covers, so any map scales to fit (a 1025-node side becomes 1024
// pixels, not 513).
std::vector<double> downsample(const HeightGrid& grid, std::int32_t width, std::int32_t height,
                               int threads) {
  const std::size_t gridWidth = static_cast<std::size_t>(grid.width());
  const std::vector<Footprint> columns = footprints(gridWidth, static_cast<std::size_t>(width));
  const std::vector<Footprint> rows =
      footprints(static_cast<std::size_t>(grid.height()), static_cast<std::size_t>(height));
  std::vector<double> heights(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  StageProgress progress("preview", height);
  parallelFor(rows.size(), 1, threads, [&](std::size_t begin, std::size_t end) {
    std::vector<double> line(gridWidth);
    for (std::size_t py = begin; py < end; ++py) {
      const Footprint& row = rows[py];
      std::fill(line.begin(), line.end(), 0.0);
      for (std::size_t k = 0; k < row.weights.size(); ++k) {
        const float* samples = grid.data() + (row.first + k) * gridWidth;
        for (std::size_t x = 0; x < gridWidth; ++x) {
          if (std::isfinite(samples[x])) line[x] += row.weights[k] * samples[x];
        }
      }
      double* out = &heights[py * static_cast<std::size_t>(width)];
      for (std::size_t px = 0; px < columns.size(); ++px) {
        const Footprint& column = columns[px];
        double sum = 0.0;
        for (std::size_t k = 0; k < column.weights.size(); ++k) sum += column.weights[k] * line[column.first + k];
        out[px] = sum;
      }
      progress.add(1);
    }
  });
  return heights;
}

}  // namespace

RgbImage renderPreview(const HeightGrid& normalised, int threads, bool seamless, std::optional<double> seaLevel) {
  RgbImage image;
  if (normalised.size() == 0) return image;
  const std::int32_t longer = std::max(normalised.width(), normalised.height());
  const double scale = std::max(1.0, static_cast<double>(longer) / kPreviewMaxSide);
  const auto fit = [&](std::int32_t side) {
    return std::clamp(static_cast<std::int32_t>(std::lround(side / scale)), 1, kPreviewMaxSide);
  };
  image.width = fit(normalised.width());
  image.height = fit(normalised.height());
  const std::vector<double> h = downsample(normalised, image.width, image.height, threads);
  image.pixels.resize(h.size() * 3);
  // Colours follow the rank of a height among all heights, not its value:
  // a few extreme nodes would otherwise squeeze most of the map into one
  // band of the ramp. Ranks come from a fine histogram of the heights.
  std::vector<std::uint32_t> below(kRankBins + 1, 0);
  const auto bin = [](double v) {
    return static_cast<std::size_t>(std::clamp(v, 0.0, 1.0) * (kRankBins - 1));
  };
  for (const double v : h) ++below[bin(v) + 1];
  for (std::size_t b = 1; b <= kRankBins; ++b) below[b] += below[b - 1];
  const double count = static_cast<double>(h.size());
  const auto rank = [&](double v) {
    const std::size_t b = bin(v);
    return (below[b] + 0.5 * (below[b + 1] - below[b])) / count;
  };
  // The pixels at or below the sea, by the bins: the water's ranks among
  // them, the land's among the rest.
  const double sea = seaLevel ? static_cast<double>(below[bin(*seaLevel) + 1]) : 0.0;
  const double land = count - sea;
  const auto place = [&](double v) {
    const double r = rank(v);
    if (!seaLevel) return kLowland + (1.0 - kLowland) * r;
    const double n = r * count;  // the pixels below, by rank
    if (sea > 0.0 && v <= *seaLevel) return kWaterTop * std::min(n / sea, 1.0);
    return land > 0.0 ? kBeach + (1.0 - kBeach) * std::clamp((n - sea) / land, 0.0, 1.0) : kBeach;
  };

  // Relief: the full height range rises over kReliefShare of the picture's longer
  // side, steep enough to show the ridges, flat enough not to saturate the
  // shading.
  const double relief = kReliefShare * std::max(image.width, image.height);
  // Towards the light: north-west (up and left in the picture), 45 degrees high.
  const double lx = -0.5, ly = -0.5, lz = std::sqrt(0.5);
  const auto at = [&](std::int32_t x, std::int32_t y) {
    if (seamless) {
      x = (x + image.width) % image.width;
      y = (y + image.height) % image.height;
    } else {
      x = std::clamp(x, 0, image.width - 1);
      y = std::clamp(y, 0, image.height - 1);
    }
    return h[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)];
  };
  parallelFor(static_cast<std::size_t>(image.height), 16, threads, [&](std::size_t begin, std::size_t end) {
    for (auto y = static_cast<std::int32_t>(begin); y < static_cast<std::int32_t>(end); ++y) {
      for (std::int32_t x = 0; x < image.width; ++x) {
        const double dx = (at(x + 1, y) - at(x - 1, y)) * 0.5 * relief;
        const double dy = (at(x, y + 1) - at(x, y - 1)) * 0.5 * relief;
        const double shade =
            std::max(0.0, (-dx * lx - dy * ly + lz) / std::sqrt(dx * dx + dy * dy + 1.0));
        const double light = 0.3 + 0.7 * shade / lz;  // flat ground at full colour
        const auto colour = rampColour(place(at(x, y)));
        std::uint8_t* out = &image.pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                                           static_cast<std::size_t>(x)) * 3];
        for (std::size_t c = 0; c < 3; ++c) {
          out[c] = static_cast<std::uint8_t>(std::clamp(colour[c] * light, 0.0, 255.0));
        }
      }
    }
  });
  return image;
}

}  // namespace morvane
