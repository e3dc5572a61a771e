#pragma once
// Which grid sizes a run can take, decided before anything is allocated or
// an output is touched, and the lines that refuse the others.

#include <cstdint>
#include <optional>
#include <string>

#include "base/memory.hpp"

namespace morvane {

// Bytes a run may hold at its peak: two grids of single-precision samples
// and one byte per node for an export buffer.
inline constexpr std::uint64_t kBytesPerNode = 2 * sizeof(float) + 1;

// Returns the reason a width x height run is refused, a sentence without a
// capital or a full stop that each program words into its own line ("map
// size -4 x 6 is invalid: ..."), or nothing when it may go ahead. A side of 0 is always accepted
// (an empty map), whatever the other side is. `physicalMemory` 0 means unknown.
std::optional<std::string> checkGridSize(std::int32_t width, std::int32_t height,
                                         std::uint64_t physicalMemory);

// The reason for a map whose grids could not be allocated, worded as above.
std::string outOfMemoryText(std::int32_t width, std::int32_t height);

}  // namespace morvane
