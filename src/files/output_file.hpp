#pragma once
// The one place where outputs are opened, written, closed and renamed.
//
// An output is written to a temporary file beside its target and renamed
// over the target only when the caller commits it, so a failed or
// interrupted run (a write error, a full disk, a file-size limit, SIGINT,
// SIGTERM, SIGHUP, SIGPIPE) leaves an existing target byte for byte as it
// was and no temporary behind. What callers rely on is kept:
// - an existing target keeps its permission bits (and, where allowed, its
//   owner); a symbolic link stays a link and the file it names is replaced,
//   a dangling one included;
// - a target that is not a regular file (a FIFO, a device) is written
//   directly;
// - a name of one of this process's own descriptors (/dev/stdout,
//   /dev/stderr, /dev/fd/N, /proc/self/fd/N) is written through that
//   descriptor as it is, never by name: appending where it was opened for
//   appending, at its offset otherwise, streaming to a pipe or a terminal;
//   a closed descriptor fails the open (standard output that was closed
//   when the program started, see holdStandardDescriptors, included);
// - an existing file this process may not write is refused, as is a
//   directory, and a link that a world-writable sticky directory holds for
//   another user (as the kernel's protected_symlinks refuses it).
//
// Temporaries have short names of their own, ".morvane-HOST-PID-XXXXXX", so
// every name a target may have works, and an output finds and removes the
// temporaries that a process of this machine left in its directory when it
// was killed. Where no temporary can be made beside an existing target (a
// directory this process may not add to, or out of inodes), the bytes go to
// a temporary in $TMPDIR (or /tmp) and are copied over the target, in place,
// only at the commit; writesInPlace() says so, for a warning.
//
// Durability: finish() flushes (and closes a target written directly; a
// temporary is closed by the commit, its lock held until then); with `sync` it also fsyncs the
// data before the rename, and the commit fsyncs each directory after it.
// Without `sync` a crash of the machine (not of the process) soon after a
// run may leave an output empty or old; the file system decides.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <morvane/byte_sink.hpp>

namespace morvane {

struct OutputOptions {
  bool sync = false;  // fsync before the rename, and the directory after
  // The ending signals caught (installOutputSignalHandlers), as a program
  // wants; a host with handlers of its own (Python's KeyboardInterrupt)
  // keeps them, and a temporary of a process killed by a signal is then
  // removed by a later output in its directory.
  bool catchSignals = true;
};

class OutputFile final : public ByteSink {
 public:
  // Opens the output for `target`; check isOpen() and error().
  explicit OutputFile(std::string target, OutputOptions options = {});
  // An output that removes `target` as part of its set, when it exists (a
  // sidecar an earlier run left that this run's map must not keep): moved
  // aside at the commit, put back if the set fails, gone once it is whole.
  // Nothing is written to it.
  static std::unique_ptr<OutputFile> removal(std::string target, OutputOptions options = {});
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
  // What failed, in words: the system's reason for error(), or why this
  // program refused.
  std::string reason() const;
  // The target is written in place at the commit (see above).
  bool writesInPlace() const { return inPlace_; }
  // Its commit could not take turns with other processes: this process
  // may write its directory but not read it, so cannot lock it.
  bool committedWithoutTurns() const { return unlocked_; }

  bool write(std::span<const std::byte> bytes) override;
  // Flushes (and with `sync`, fsyncs) and closes a target written
  // directly; a temporary is closed by the commit, whose failure its close
  // may then be. False when a write, the sync or the close failed (a full
  // disk may show up only here).
  bool finish();
  // commitOutputs for this output alone.
  bool commit();

 private:
  class Writeback;
  friend struct OutputCommit;
  struct Removal {};
  OutputFile(std::string target, OutputOptions options, Removal);

  void openDirectly();
  void openDescriptor(int descriptor);
  void discard();
  void closeFile();  // fclose, its failure recorded
  void fail(int error, std::string refusal = {});

  std::string target_;
  OutputOptions options_;
  std::string destination_;  // what the temporary is renamed to: the target, links resolved
  std::string temporary_;    // empty when writing the target directly
  std::FILE* file_ = nullptr;
  int error_ = 0;
  std::string refusal_;  // why this program refused, when the system's reason is not it
  bool opened_ = false;
  bool finished_ = false;
  bool committed_ = false;
  bool inPlace_ = false;
  bool unlocked_ = false;
  bool removing_ = false;  // a removal that has a file to remove
  int cleanupSlot_ = -1;
  bool replacing_ = false;                 // an existing file, through a temporary
  std::unique_ptr<Writeback> writeback_;  // once replacing_ has written kWritebackStep
  std::uint64_t written_ = 0;
  std::uint64_t handedOver_ = 0;  // bytes flushed to the file and passed to writeback_
};

// Replaces the targets of finished outputs as one set: the directory holds
// either every old file or every new one. While it runs, the ending signals
// wait: one that comes puts back what was done (the run was told to stop)
// and then ends the process; the renames are
// checked possible first; the old files are kept under temporary names
// until every rename has succeeded, and put back if one fails. Two
// processes committing into the same directory take turns (an advisory
// lock on it), so each set is whole and the last one wins. Returns the
// output that failed (with its error), or null when all are in place.
//
// With `holdSignalsAfter`, the ending signals stay held once the commit has
// begun, for a program that ends soon after: a signal during the commit
// still puts the old set back (the run then reports it), and one after it
// no longer ends the process, whose exit status then says what happened to
// the files.
OutputFile* commitOutputs(std::span<OutputFile* const> outputs, bool holdSignalsAfter = false);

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
// files still to be made, the same place once links (dangling ones too)
// and dot segments are resolved; nothing when all are different.
std::optional<std::pair<std::size_t, std::size_t>> firstSameFile(const std::vector<std::string>& paths);

// Opens `target`, lets `write` fill it, finishes and commits it.
WriteResult writeFile(const std::string& target, const std::function<bool(ByteSink&)>& write);

// Descriptors 0, 1 and 2 that are closed are opened on /dev/null, so that
// no file the program (or a library) opens takes their number; a program
// calls this first thing. Whether descriptor 1 was closed is remembered:
// an output to standard output then fails to open.
void holdStandardDescriptors();

// The signals that end a run part-way are caught from here on, so that no
// temporary outlives the process; a program calls this first thing. Outputs
// install them too.
void installOutputSignalHandlers();

}  // namespace morvane
