#pragma once
// The map sizes game engines import, and the cutting of a large map into
// tiles that share their edge samples, as Unreal's World Partition and
// Unity's multi-tile terrains take them. Pure: sizes in, sizes or reasons out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

enum class EngineTarget { unreal, unity };

// "unreal" or "unity"; nothing for any other name.
std::optional<EngineTarget> engineTargetFromName(std::string_view name);

// Why a map or tile of width x height samples cannot be imported by the
// engine, naming the nearest sizes it can; nothing when it can. Unreal
// takes sides of quads per section (7, 15, 31, 63, 127 or 255) x sections
// per component (1 or 2) x components + 1, the components square and of
// one size, their count along each side up to 32 (so rectangles whose sides
// share a component size); Unity square sides of 2^n + 1 from 33 to 4097.
std::optional<std::string> checkEngineSize(EngineTarget target, std::int64_t width,
                                           std::int64_t height);

// The sides an engine takes, ascending.
std::vector<std::int64_t> engineSides(EngineTarget target);

struct TileGrid {
  std::int32_t columns = 1;
  std::int32_t rows = 1;
};

// The side of each of `count` tiles along a side of `samples` that share one
// sample with each neighbour: (samples - 1) / count + 1, or why it does not
// divide exactly, naming the nearest sides that do.
struct TileSide {
  std::int64_t side = 0;
  std::string problem;  // empty when `side` is good
};
TileSide tileSide(std::int64_t samples, std::int32_t count, const char* axis);

// Where tile (column i, row j) of OUTPUT goes: STEM_x{i}_y{j}.EXT.
std::string tilePath(const std::string& outputFile, std::int32_t column, std::int32_t row);

}  // namespace morvane
