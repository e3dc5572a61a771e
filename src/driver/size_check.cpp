/*
 * Turns the two sides of a grid into either nothing or a refusal text, testing in turn for an
 * empty map, a negative side, a byte count beyond the address space and one beyond the machine's
 * memory.
 */
#include "driver/size_check.hpp"

#include <limits>

namespace morvane {

std::optional<std::string> checkGridSize(std::int32_t width, std::int32_t height,
                                         std::uint64_t physicalMemory) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  if (width == 0 || height == 0) return std::nullopt;
  if (width < 0 || height < 0) {
    return "map size " + size + " is invalid: width and height must not be negative";
  }
  // Both sides are below 2^31, so the node count fits 62 bits; the byte count
  // may not fit 64 bits.
  const std::uint64_t nodes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  // Dividing the limit keeps this test from overflowing, and once it passes the product below is
  // exact. At 9 bytes a node, 65536 x 65536 needs 38654705664 bytes.
  const std::uint64_t limit = std::numeric_limits<std::size_t>::max() / kBytesPerNode;
  if (nodes > limit) {
    return "map size " + size + " is too large: its memory cannot be addressed";
  }
  const std::uint64_t bytes = nodes * kBytesPerNode;
  if (physicalMemory != 0 && bytes > physicalMemory) {
    return "map size " + size + " is too large: it needs " + std::to_string(bytes) +
           " bytes of memory and this machine has " + std::to_string(physicalMemory);
  }
  return std::nullopt;
}

std::string outOfMemoryText(std::int32_t width, std::int32_t height) {
  return "map size " + std::to_string(width) + " x " + std::to_string(height) +
         " is too large: its memory could not be allocated";
}

}  // namespace morvane
