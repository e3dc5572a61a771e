#pragma once
// How much memory the machine has, for refusing maps that cannot fit before
// anything is allocated.

#include <cstddef>
#include <cstdint>

namespace morvane {

// The machine's physical memory in bytes, or 0 when it cannot be told.
std::uint64_t physicalMemoryBytes();

// Asks for the 2 MiB pages of [data, data + bytes) to be huge pages where
// the system grants them on request (transparent huge pages in "madvise"
// mode), before the memory is first touched: an 8192 x 8192 map otherwise
// takes 131,000 page faults on its two grids, whose threads then queue for
// the kernel's memory lock. Only whole aligned 2 MiB pages inside the range
// are affected; a refusal changes nothing but the speed.
void adviseHugePages(void* data, std::size_t bytes);

}  // namespace morvane
