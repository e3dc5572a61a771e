#pragma once
// Writers emit bytes into a sink, so encoding is tested in memory and only
// FileSink knows about files.

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace morvane {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Returns false when the bytes could not all be written.
  virtual bool write(std::span<const std::byte> bytes) = 0;
};

class MemorySink final : public ByteSink {
 public:
  bool write(std::span<const std::byte> bytes) override;
  const std::vector<std::byte>& bytes() const { return bytes_; }

 private:
  std::vector<std::byte> bytes_;
};

// A file opened for binary writing, created or truncated.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(const std::string& path);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  bool isOpen() const { return file_ != nullptr; }
  bool write(std::span<const std::byte> bytes) override;
  // Flushes and closes; false when a write or the close failed (a full disk
  // shows up only here, when buffered bytes reach the device).
  bool close();

 private:
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

}  // namespace morvane
