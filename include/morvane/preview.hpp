#pragma once
// A picture of a heightmap to look at (morvane::morvane, with zlib): a colour ramp by
// height (water, sand, grass, forest, rock, snow), shaded by a hillshade lit
// from the north-west, downsampled so that its longer side is at most
// kPreviewMaxSide pixels.

#include <cstdint>
#include <optional>
#include <vector>

#include <morvane/byte_sink.hpp>
#include <morvane/height_grid.hpp>

namespace morvane {

inline constexpr std::int32_t kPreviewMaxSide = 1024;

// 8-bit RGB pixels, row by row, three bytes per pixel.
struct RgbImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The preview of a normalised field, scaled to fit kPreviewMaxSide on its
// longer side (a map that fits is shown node for node). Each pixel averages
// the nodes it covers, weighted by the part of each it covers; values that
// are not finite count as 0. An empty field gives an empty image. A
// `seamless` map (GenerationParameters::wrap) is shaded across its edges as
// across any other node, so copies of the picture tile without a seam. The
// map is sea at and below `seaLevel` (a normalised height: an island's sea,
// a wrapped map's where its erosion's water left), painted as water by the
// depth's rank and the land above by its height's rank; without it the
// whole map is land.
RgbImage renderPreview(const HeightGrid& normalised, int threads = 1, bool seamless = false,
                       std::optional<double> seaLevel = std::nullopt);

// The image as an 8-bit RGB PNG, compressed on `threads` threads; false
// when the sink failed or the image is empty.
bool writeRgbPng(ByteSink& sink, const RgbImage& image, int threads = 1);

}  // namespace morvane
