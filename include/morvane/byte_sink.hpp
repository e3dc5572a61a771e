#pragma once
// Writers emit bytes into a sink, so an encoding can go to memory, a file or
// anything else the caller provides, and is tested in memory.

#include <cstddef>
#include <span>
#include <vector>

namespace morvane {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Returns false when the bytes could not all be written; a writer stops
  // at the first false and reports it.
  virtual bool write(std::span<const std::byte> bytes) = 0;
};

// Collects every byte in memory.
class MemorySink final : public ByteSink {
 public:
  bool write(std::span<const std::byte> bytes) override;
  const std::vector<std::byte>& bytes() const { return bytes_; }

 private:
  std::vector<std::byte> bytes_;
};

}  // namespace morvane
