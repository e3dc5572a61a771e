#pragma once
// One file, which exists, written by every process of a team at its own
// offsets (Team::openShared opens it): the parts of a map that each process
// writes of it, at their places.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <morvane/byte_sink.hpp>

namespace morvane {

// One file, which exists, written by every process at its own offsets.
class SharedFile {
 public:
  virtual ~SharedFile() = default;
  // What failed, empty when nothing did.
  virtual const std::string& error() const = 0;
  // This process's write (not collective); false with error() on failure.
  virtual bool writeAt(std::uint64_t offset, std::span<const std::byte> bytes) = 0;
  // Collective; false (with error()) when closing failed here.
  virtual bool close() = 0;
  // A sink that writes from `offset` on, one write after the other.
  std::unique_ptr<ByteSink> at(std::uint64_t offset);
};

}  // namespace morvane
