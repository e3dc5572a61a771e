/*
 * Turns a file's writes at given offsets into a sequential sink whose offset advances only after a
 * successful write; the sink holds a reference, so the file must outlive it.
 */
#include "files/shared_file.hpp"

namespace morvane {
namespace {

class OffsetSink final : public ByteSink {
 public:
  OffsetSink(SharedFile& file, std::uint64_t offset) : file_(file), offset_(offset) {}
  bool write(std::span<const std::byte> bytes) override {
    if (!file_.writeAt(offset_, bytes)) return false;
    offset_ += bytes.size();
    return true;
  }

 private:
  SharedFile& file_;
  std::uint64_t offset_;
};

}  // namespace

std::unique_ptr<ByteSink> SharedFile::at(std::uint64_t offset) {
  return std::make_unique<OffsetSink>(*this, offset);
}

}  // namespace morvane
