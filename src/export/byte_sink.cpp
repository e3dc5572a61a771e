/*
 * Appends each span in call order; running out of memory throws.
 */
#include <morvane/byte_sink.hpp>

namespace morvane {

bool MemorySink::write(std::span<const std::byte> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return true;
}

}  // namespace morvane
