#include "export/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace morvane {
namespace {

// Bytes written between two hand-overs to the writeback.
constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;

// Temporaries that a signal must not leave behind. The handler may only
// read them, so each slot holds a pointer to a path owned by its OutputFile,
// published before the file can receive bytes and cleared before it goes.
// Enough for every file of the largest tiled run (64 x 64 tiles, each with a
// header and metadata, and a preview).
constexpr int kCleanupSlots = 1 << 14;
std::atomic<const char*> gTemporaries[kCleanupSlots];

extern "C" void removeTemporariesAndReraise(int signal) {
  for (std::atomic<const char*>& slot : gTemporaries) {
    const char* path = slot.load();
    if (path != nullptr) unlink(path);
  }
  // SA_RESETHAND restored the default action; the signal is blocked until
  // the handler returns, and then ends the process as it would have.
  std::raise(signal);
}

// The signals that end a run part-way: an interrupt, a termination, a
// closed terminal, and a file-size limit (its default action ends the
// process in the middle of a write). A signal the process was started with
// ignored (nohup, a shell that ignores SIGXFSZ) stays ignored.
void installCleanupHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
      struct sigaction old {};
      if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = removeTemporariesAndReraise;
      sigemptyset(&action.sa_mask);
      action.sa_flags = static_cast<int>(SA_RESETHAND);
      sigaction(signal, &action, nullptr);
    }
  });
}

int registerTemporary(const char* path) {
  installCleanupHandlers();
  for (int i = 0; i < kCleanupSlots; ++i) {
    const char* expected = nullptr;
    if (gTemporaries[i].compare_exchange_strong(expected, path)) return i;
  }
  return -1;  // more outputs than slots: this one is not removed on a signal
}

void unregisterTemporary(int slot) {
  if (slot >= 0) gTemporaries[slot].store(nullptr);
}

mode_t currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

WriteResult resultOf(const OutputFile& output, bool wrote) {
  if (!output.isOpen()) return {WriteStatus::openFailed, output.error()};
  if (!wrote || output.error() != 0) return {WriteStatus::writeFailed, output.error()};
  return {WriteStatus::written, 0};
}

}  // namespace

// Starts the kernel's writeback of the temporary's pages behind the writes,
// on a thread of its own, while an existing file is being replaced: a rename
// over an existing file makes the file system (ext4's auto_da_alloc) write
// the new file's pages back first, inside the rename, where the run waits
// for them. Only a hint to the kernel:
// it changes no byte and no failure, and a rename has less left to do.
class OutputFile::Writeback {
 public:
  explicit Writeback(int fd) : fd_(fd), thread_([this] { run(); }) {}

  ~Writeback() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  Writeback(const Writeback&) = delete;
  Writeback& operator=(const Writeback&) = delete;

  // Bytes [0, offset) of the file have reached the kernel.
  void upTo(std::uint64_t offset) {
    {
      const std::lock_guard lock(mutex_);
      target_ = offset;
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::uint64_t started = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || target_ > started; });
      if (stop_) return;  // what is left, the rename or the kernel writes back
      const std::uint64_t end = target_;
      lock.unlock();
      sync_file_range(fd_, static_cast<off_t>(started), static_cast<off_t>(end - started), SYNC_FILE_RANGE_WRITE);
      started = end;
      lock.lock();
    }
  }

  int fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t target_ = 0;
  bool stop_ = false;
  std::thread thread_;  // last: started once the rest is ready
};

OutputFile::OutputFile(std::string target) : target_(std::move(target)) {
  struct stat existing {};
  const bool exists = stat(target_.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) {
    error_ = EISDIR;
    return;
  }
  if (exists && !S_ISREG(existing.st_mode)) {
    openDirectly();  // a FIFO, a terminal, a device: there is nothing to replace
    return;
  }
  if (exists) {
    // Refused as a direct open would refuse it. Opening without O_TRUNC
    // changes nothing in the file.
    const int probe = open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (probe < 0) {
      error_ = errno;
      return;
    }
    close(probe);
    // A link stays a link: the file it names is the one replaced.
    char* resolved = realpath(target_.c_str(), nullptr);
    destination_ = resolved != nullptr ? resolved : target_;
    std::free(resolved);
  } else {
    struct stat link {};
    if (lstat(target_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      openDirectly();  // a dangling link: writing through it creates what it names
      return;
    }
    destination_ = target_;
  }

  std::string pattern = parentOf(destination_) + "/." + nameOf(destination_) + ".tmp-XXXXXX";
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    if (exists) {
      openDirectly();  // a writable file in a directory we may not add to
    } else {
      error_ = errno;  // the directory is missing or may not be written
    }
    return;
  }
  temporary_ = std::move(pattern);
  if (exists) {
    // As the file replaced had them; the owner only where we may give it.
    if (fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      // Not permitted: the replacement belongs to us, as a new file would.
    }
    fchmod(fd, existing.st_mode & 07777);
  } else {
    fchmod(fd, 0666 & ~currentUmask());  // what creating the file would give
  }
  cleanupSlot_ = registerTemporary(temporary_.c_str());
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    error_ = errno;
    close(fd);
    discard();
    return;
  }
  opened_ = true;
  replacing_ = exists;
}

void OutputFile::openDirectly() {
  file_ = std::fopen(target_.c_str(), "wb");
  if (file_ == nullptr) {
    error_ = errno;
    return;
  }
  opened_ = true;
}

OutputFile::~OutputFile() {
  if (!committed_) discard();
}

bool OutputFile::write(std::span<const std::byte> bytes) {
  if (file_ == nullptr || error_ != 0) return false;
  if (bytes.empty()) return true;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  written_ += bytes.size();
  if (replacing_ && written_ - handedOver_ >= kWritebackStep) {
    errno = 0;
    if (std::fflush(file_) != 0) {
      error_ = errno != 0 ? errno : EIO;
      return false;
    }
    handedOver_ = written_;
    // Started with the first hand-over: most outputs (headers, metadata,
    // the tiles of a tiled run) never reach one.
    if (!writeback_) {
      try {
        writeback_ = std::make_unique<Writeback>(fileno(file_));
      } catch (const std::system_error&) {
        replacing_ = false;  // no thread to spare: the rename does it all, as without one
      }
    }
    if (writeback_) writeback_->upTo(written_);
  }
  return true;
}

bool OutputFile::finish() {
  if (file_ == nullptr) return false;
  writeback_.reset();  // before the descriptor it uses is closed
  errno = 0;
  if (std::fflush(file_) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
  errno = 0;
  if (std::fclose(file_) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
  file_ = nullptr;
  finished_ = true;
  return error_ == 0;
}

bool OutputFile::commit() {
  if (!finished_ || error_ != 0) return false;
  if (!temporary_.empty() && std::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    error_ = errno;
    discard();
    return false;
  }
  unregisterTemporary(cleanupSlot_);
  cleanupSlot_ = -1;
  committed_ = true;
  return true;
}

void OutputFile::discard() {
  writeback_.reset();
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    unregisterTemporary(cleanupSlot_);
    cleanupSlot_ = -1;
    temporary_.clear();
  }
}

std::optional<std::pair<std::size_t, std::size_t>> firstSameFile(const std::vector<std::string>& paths) {
  // Existing files by device and inode, new ones by their resolved place:
  // one pass, for the thousands of files of a tiled map.
  std::map<std::pair<dev_t, ino_t>, std::size_t> existing;
  std::map<std::string, std::size_t> planned;
  for (std::size_t k = 0; k < paths.size(); ++k) {
    struct stat st {};
    if (stat(paths[k].c_str(), &st) == 0) {
      const auto [at, added] = existing.emplace(std::pair{st.st_dev, st.st_ino}, k);
      if (!added) return std::pair{at->second, k};
      continue;
    }
    std::error_code ignored;
    const std::string place =
        std::filesystem::weakly_canonical(std::filesystem::absolute(paths[k]), ignored).string();
    const auto [at, added] = planned.emplace(place, k);
    if (!added) return std::pair{at->second, k};
  }
  return std::nullopt;
}

WriteResult writeFile(const std::string& target, const std::function<bool(ByteSink&)>& write) {
  OutputFile output(target);
  if (!output.isOpen()) return resultOf(output, false);
  const bool wrote = write(output) && output.finish() && output.commit();
  return resultOf(output, wrote);
}

}  // namespace morvane
