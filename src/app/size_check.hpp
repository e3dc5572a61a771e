#pragma once
// Which grid sizes a run can take, decided before anything is allocated or
// the output file is touched.

#include <cstdint>
#include <optional>
#include <string>

namespace morvane {

// Bytes a run holds at its peak: two grids of single-precision samples and
// the export's byte buffer.
inline constexpr std::uint64_t kBytesPerNode = 2 * sizeof(float) + 1;

// The machine's physical memory in bytes, or 0 when it cannot be told.
std::uint64_t physicalMemoryBytes();

// Returns the reason a width x height run is refused, as one line without a
// newline, or nothing when it may go ahead. A side of 0 is always accepted
// (an empty map), whatever the other side is. `physicalMemory` 0 means unknown.
std::optional<std::string> checkGridSize(std::int32_t width, std::int32_t height,
                                         std::uint64_t physicalMemory);

}  // namespace morvane
