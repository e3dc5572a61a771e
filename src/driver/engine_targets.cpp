/*
 * Decides whether an engine takes a map of a given size and, when a map is cut up, how large each
 * tile is and where it is written. The accepted sides are generated as a sorted list, which serves
 * both the yes-or-no search and the nearest sizes named in a refusal. An empty optional or an
 * empty problem text means the size is good.
 */
#include "driver/engine_targets.hpp"

#include <algorithm>
#include <set>
#include <string_view>

namespace morvane {
namespace {

constexpr std::int64_t kUnrealQuads[] = {7, 15, 31, 63, 127, 255};
constexpr std::int64_t kUnrealMaxComponents = 32;

// Needs `sides` ascending and `side` absent from it. The neighbours below and above are named, or
// just one past either end: for Unity, 1000 gives "513 or 1025", 20 gives "33" and 5000 gives
// "4097".
std::string nearest(const std::vector<std::int64_t>& sides, std::int64_t side) {
  const auto above = std::lower_bound(sides.begin(), sides.end(), side);
  std::string names;
  if (above != sides.begin()) names = std::to_string(*(above - 1));
  if (above != sides.end()) {
    if (!names.empty()) names += " or ";
    names += std::to_string(*above);
  }
  return names;
}

}  // namespace

std::optional<EngineTarget> engineTargetFromName(std::string_view name) {
  if (name == "unreal") return EngineTarget::unreal;
  if (name == "unity") return EngineTarget::unity;
  return std::nullopt;
}

std::vector<std::int64_t> engineSides(EngineTarget target) {
  // A set, because different combinations reach the same side: 7 x 2 x 1 + 1 and 7 x 1 x 2 + 1 are
  // both 15. It also leaves the sides in the ascending order the binary searches need.
  std::set<std::int64_t> sides;
  if (target == EngineTarget::unreal) {
    for (const std::int64_t quads : kUnrealQuads) {
      for (std::int64_t sections = 1; sections <= 2; ++sections) {
        for (std::int64_t components = 1; components <= kUnrealMaxComponents; ++components) {
          sides.insert(quads * sections * components + 1);
        }
      }
    }
  } else {
    for (std::int64_t side = 32; side <= 4096; side *= 2) sides.insert(side + 1);
  }
  return {sides.begin(), sides.end()};
}

std::optional<std::string> checkEngineSize(EngineTarget target, std::int64_t width,
                                           std::int64_t height) {
  const char* engine = target == EngineTarget::unreal ? "Unreal" : "Unity";
  const std::vector<std::int64_t> sides = engineSides(target);
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  if (target == EngineTarget::unreal && width != height) {
    // Unreal's components are square, their count along X and Y its own:
    // both sides are one component size times a count, plus 1.
    for (const std::int64_t quads : kUnrealQuads) {
      for (std::int64_t sections = 1; sections <= 2; ++sections) {
        const std::int64_t component = quads * sections;
        // A side of 1 has to be refused by itself, since 0 divides by every component. 1009 x 505
        // passes with components of 63 quads, 16 by 8 of them.
        const auto fits = [&](std::int64_t side) {
          return side > 1 && (side - 1) % component == 0 && (side - 1) / component <= kUnrealMaxComponents;
        };
        if (fits(width) && fits(height)) return std::nullopt;
      }
    }
    // A side that is wrong by itself is reported first, width before height. The message after the
    // loop is left for sides that are each good but share no component, such as 8 x 16.
    for (const std::int64_t side : {width, height}) {
      if (!std::binary_search(sides.begin(), sides.end(), side)) {
        return std::string(engine) + " cannot import a side of " + std::to_string(side) +
               "; the nearest it takes are " + nearest(sides, side);
      }
    }
    return std::string(engine) + " cannot import " + size +
           ": no size of its components divides both sides (each side is a component's quads times their "
           "count, plus 1)";
  }
  if (width != height) {
    return std::string(engine) + " imports square heightmaps, not " + size;
  }
  if (std::binary_search(sides.begin(), sides.end(), width)) return std::nullopt;
  return std::string(engine) + " cannot import a side of " + std::to_string(width) +
         "; the nearest it takes are " + nearest(sides, width);
}

TileSide tileSide(std::int64_t samples, std::int32_t count, const char* axis) {
  if ((samples - 1) % count == 0) return {(samples - 1) / count + 1, {}};
  // Sides of count * k + 1 samples divide into `count` tiles sharing edges.
  const std::int64_t below = (samples - 1) / count * count + 1;
  // 1024 samples in 4 tiles: 1023 / 4 rounds down to 255, so the neighbours are 1021 and 1025.
  const std::int64_t above = below + count;
  std::string problem = std::to_string(count) + " tiles sharing their edges need a " + axis +
                        " of " + std::to_string(count) + " k + 1 samples, such as ";
  // With fewer steps than tiles the lower size is a single sample, so it is left out: 3 samples in
  // 4 tiles suggest 5 alone.
  if (below > 1) problem += std::to_string(below) + " or ";
  problem += std::to_string(above) + ", not " + std::to_string(samples);
  return {0, problem};
}

std::string tilePath(const std::string& outputFile, std::int32_t column, std::int32_t row) {
  const std::size_t slash = outputFile.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = outputFile.find_last_of('.');
  // A dot in a directory name, or one that starts the file name, begins no extension; the suffix
  // then goes at the very end.
  if (dot == std::string::npos || dot <= nameStart) dot = outputFile.size();
  return outputFile.substr(0, dot) + "_x" + std::to_string(column) + "_y" + std::to_string(row) +
         outputFile.substr(dot);
}

}  // namespace morvane
