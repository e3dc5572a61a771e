#pragma once
// How much memory the machine has, for refusing maps that cannot fit before
// anything is allocated.

#include <cstdint>

namespace morvane {

// The machine's physical memory in bytes, or 0 when it cannot be told.
std::uint64_t physicalMemoryBytes();

}  // namespace morvane
