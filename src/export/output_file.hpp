#pragma once
// The one place where outputs are opened, written, closed and renamed.
//
// An output is written to a temporary file beside its target and renamed
// over the target only when the caller commits it, so a failed or
// interrupted run (a write error, a full disk, a file-size limit, SIGINT,
// SIGTERM, SIGHUP) leaves an existing target byte for byte as it was and no
// temporary behind. What callers rely on is kept:
// - an existing target keeps its permission bits (and, where allowed, its
//   owner); a symbolic link stays a link and the file it names is replaced;
// - a target that is not a regular file (a FIFO, /dev/stdout, a device) is
//   written directly, as is a writable target in a directory where no
//   temporary can be made;
// - an existing file this process may not write is refused, as is a
//   directory.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <morvane/byte_sink.hpp>

namespace morvane {

class OutputFile final : public ByteSink {
 public:
  // Opens the output for `target`; check isOpen() and error().
  explicit OutputFile(std::string target);
  // Removes the temporary unless it was committed.
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool isOpen() const { return opened_; }
  const std::string& target() const { return target_; }
  // The file the bytes go to until the commit: the temporary, or the target
  // itself when it is written directly. Another process may open it too.
  const std::string& writtenPath() const { return temporary_.empty() ? destination_ : temporary_; }
  // The errno of the first failure, 0 when there was none.
  int error() const { return error_; }

  bool write(std::span<const std::byte> bytes) override;
  // Flushes, syncs and closes; false when a write or the close failed (a
  // full disk shows up only here, when buffered bytes reach the device).
  bool finish();
  // Renames the finished temporary over the target; false when that failed.
  // A direct write needs no rename.
  bool commit();

 private:
  class Writeback;

  void openDirectly();
  void discard();

  std::string target_;
  std::string destination_;  // what the temporary is renamed to: the target, links resolved
  std::string temporary_;    // empty when writing the target directly
  std::FILE* file_ = nullptr;
  int error_ = 0;
  bool opened_ = false;
  bool finished_ = false;
  bool committed_ = false;
  int cleanupSlot_ = -1;
  bool replacing_ = false;                 // an existing file, through a temporary
  std::unique_ptr<Writeback> writeback_;  // once replacing_ has written kWritebackStep
  std::uint64_t written_ = 0;
  std::uint64_t handedOver_ = 0;  // bytes flushed to the file and passed to writeback_
};

enum class WriteStatus {
  written,
  openFailed,   // the output could not be opened; nothing was written
  writeFailed,  // a write, the close or the rename failed; the target is as it was
};

struct WriteResult {
  WriteStatus status = WriteStatus::written;
  int error = 0;  // errno of the failure
};

// The first two of `paths` (in the order of the list) that name one file:
// the same existing file under any names (./, links, hard links), or, for
// files still to be made, the same place once links and dot segments are
// resolved; nothing when all are different.
std::optional<std::pair<std::size_t, std::size_t>> firstSameFile(const std::vector<std::string>& paths);

// Opens `target`, lets `write` fill it, finishes and commits it.
WriteResult writeFile(const std::string& target, const std::function<bool(ByteSink&)>& write);

}  // namespace morvane
