#include "files/output_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.hpp"

namespace morvane {
namespace {

// Bytes written between two hand-overs to the writeback.
constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;

// Temporaries that a signal must not leave behind. The handler may only
// read them, so each slot holds a pointer to a path owned by its OutputFile,
// published before the file exists and cleared before it goes. Enough for
// every file of the largest tiled run (64 x 64 tiles, each with a header
// and metadata, and a preview).
constexpr int kCleanupSlots = 1 << 14;
std::atomic<const char*> gTemporaries[kCleanupSlots];

// While a temporary is being made or a set of outputs committed, an ending
// signal waits: the handler notes it, and it ends the process once the
// files are whole again.
std::atomic<int> gHolding{0};
std::atomic<int> gPending{0};

// The signals that end a run part-way: an interrupt, a termination, a
// closed terminal, a closed pipe (`... /dev/stdout | head -c1`), and a
// file-size limit (its default action ends the process in the middle of a
// write). A signal the process was started with ignored (nohup, a program
// that ignores SIGXFSZ to see EFBIG instead) stays ignored.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

void removeTemporaries() {
  for (std::atomic<const char*>& slot : gTemporaries) {
    const char* path = slot.load();
    if (path != nullptr) unlink(path);
  }
}

// Ends the process by `signal` as its default action would, temporaries
// removed first. Async-signal-safe.
void endBySignal(int signal) {
  removeTemporaries();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  // Inside the handler the signal stays blocked until it returns, and then
  // ends the process; outside it, at once.
  std::raise(signal);
}

extern "C" void onEndingSignal(int signal) {
  if (gHolding.load() > 0) {
    gPending.store(signal);
    return;
  }
  endBySignal(signal);
}

// Ending signals wait while one of these lives.
class SignalHold {
 public:
  SignalHold() { gHolding.fetch_add(1); }
  ~SignalHold() {
    if (gHolding.fetch_sub(1) == 1) {
      if (const int signal = gPending.exchange(0); signal != 0) endBySignal(signal);
    }
  }
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
};

int registerTemporary(const char* path) {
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

// Where a link's text leads, read from the directory that holds the link.
std::string linkTarget(const std::string& link) {
  std::string text(4096, '\0');
  const ssize_t length = readlink(link.c_str(), text.data(), text.size());
  if (length < 0) return link;
  text.resize(static_cast<std::size_t>(length));
  if (!text.empty() && text.front() == '/') return text;
  return parentOf(link) + "/" + text;
}

// `path` with its final component followed through links, dangling ones
// included, as far as 40 links (the kernel's limit).
std::string followLinks(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    path = linkTarget(path);
  }
  return path;
}

// A link that a world-writable sticky directory holds (/tmp) is followed
// only when it belongs to this user or to the directory's owner: another
// user may have planted it there to make us replace what it names.
bool plantedLink(const std::string& path, const struct stat& link) {
  struct stat directory {};
  if (stat(parentOf(path).c_str(), &directory) != 0) return false;
  const bool sticky = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
  return sticky && link.st_uid != geteuid() && link.st_uid != directory.st_uid;
}

// The first directory on `path` (not its last name) that is such a planted
// link, or "" for none: `sticky/link-to-dir/m.r16` would otherwise write
// into a directory another user chose.
std::string plantedOnPath(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    struct stat link {};
    if (lstat(prefix.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && plantedLink(prefix, link)) return prefix;
  }
  return {};
}

// This machine's name, shortened: temporaries on a shared file system are
// told apart by it, so that no machine removes another's.
const std::string& hostTag() {
  static const std::string tag = [] {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (const char* c = name; *c != '\0'; ++c) hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
    char text[9];
    std::snprintf(text, sizeof text, "%08x", hash);
    return std::string(text);
  }();
  return tag;
}

// ".morvane-HOST-": the start of every temporary's name; PID and a unique
// part follow.
std::string temporaryStem() { return ".morvane-" + hostTag() + "-"; }

std::string temporaryPattern(const std::string& directory) {
  return directory + "/" + temporaryStem() + std::to_string(getpid()) + "-XXXXXX";
}

// Removes from `directory` the temporaries of this machine's processes that
// are gone (killed before they could remove them), once per directory and
// process. A live run holds a lock on its temporary from the moment it
// makes it, which the system drops when the run ends, however it ends: so
// a temporary is stale only when its process is gone here and its lock can
// be taken. The lock, not the process number alone, decides for a run in
// another PID namespace, whose number may name no process here. A run holds
// its temporary's lock until the commit, which closes it and renames it
// while holding the directory's lock; the judging here holds that lock
// too (shared), so a temporary between its close and its rename is never
// taken for stale.
void removeStaleTemporaries(const std::string& directory) {
  static std::mutex mutex;
  static std::set<std::string> scanned;
  {
    const std::lock_guard lock(mutex);
    if (!scanned.insert(directory).second) return;
  }
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return;
  const std::string stem = temporaryStem();
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(stem)) continue;
    const std::string_view rest = name.substr(stem.size());
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0) continue;
    pid_t pid = 0;
    bool digits = true;
    for (const char c : rest.substr(0, dash)) {
      digits = digits && c >= '0' && c <= '9';
      pid = pid * 10 + (c - '0');
    }
    if (!digits || pid == getpid() || pid <= 0) continue;
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    const int fd = openat(dirfd(listing), entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    while (flock(dirfd(listing), LOCK_SH) != 0 && errno == EINTR) {
    }
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      unlinkat(dirfd(listing), entry->d_name, 0);
    }
    flock(dirfd(listing), LOCK_UN);
    close(fd);
  }
  closedir(listing);
}

// The directory for temporaries that cannot lie beside their target.
std::string temporaryDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

WriteResult resultOf(const OutputFile& output, bool wrote) {
  if (!output.isOpen()) return {WriteStatus::openFailed, output.error()};
  if (!wrote || output.error() != 0) return {WriteStatus::writeFailed, output.error() != 0 ? output.error() : EIO};
  return {WriteStatus::written, 0};
}

}  // namespace

void installOutputSignalHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const int signal : kEndingSignals) {
      struct sigaction old {};
      if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = onEndingSignal;
      sigemptyset(&action.sa_mask);
      for (const int other : kEndingSignals) sigaddset(&action.sa_mask, other);
      // A signal held (the handler returns) must not fail the call it came in.
      action.sa_flags = SA_RESTART;
      sigaction(signal, &action, nullptr);
    }
  });
}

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

namespace {

std::atomic<bool> standardOutputClosed{false};

// The descriptor a name of this process's own descriptors names, or -1.
int descriptorNamed(const std::string& path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const std::string_view prefix : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/")}) {
    if (!path.starts_with(prefix) || path.size() == prefix.size() || path.size() > prefix.size() + 9) continue;
    int n = 0;
    for (std::size_t k = prefix.size(); k < path.size(); ++k) {
      if (path[k] < '0' || path[k] > '9') return -1;
      n = n * 10 + (path[k] - '0');
    }
    return n;
  }
  return -1;
}

}  // namespace

void holdStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 1) standardOutputClosed.store(true);
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

OutputFile::OutputFile(std::string target, OutputOptions options)
    : target_(std::move(target)), options_(options) {
  if (options_.catchSignals) installOutputSignalHandlers();
  if (const int descriptor = descriptorNamed(target_); descriptor >= 0) {
    openDescriptor(descriptor);
    return;
  }
  if (const std::string planted = plantedOnPath(target_); !planted.empty()) {
    fail(EACCES, "the directory " + quoted(planted) + " on its path is a link in a world-writable sticky "
                 "directory that belongs to neither this user nor the directory's owner, so it is not followed");
    return;
  }
  struct stat link {};
  if (lstat(target_.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && plantedLink(target_, link)) {
    fail(EACCES, "it is a link in a world-writable sticky directory that belongs to neither this user nor the "
                 "directory's owner, so it is not followed");
    return;
  }
  struct stat existing {};
  const bool exists = stat(target_.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) {
    fail(EISDIR);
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
      fail(errno);
      return;
    }
    close(probe);
    // A link stays a link: the file it names is the one replaced.
    char* resolved = realpath(target_.c_str(), nullptr);
    destination_ = resolved != nullptr ? resolved : target_;
    std::free(resolved);
  } else {
    // A dangling link: the file it names is made.
    destination_ = followLinks(target_);
  }

  const std::string directory = parentOf(destination_);
  // A name the file system cannot hold fails now, not at the rename after
  // the whole run (the temporary's own short name would be taken).
  const std::size_t slash = destination_.find_last_of('/');
  const std::size_t nameLength = destination_.size() - (slash == std::string::npos ? 0 : slash + 1);
  const long longest = pathconf(directory.c_str(), _PC_NAME_MAX);
  if (longest > 0 && nameLength > static_cast<std::size_t>(longest)) {
    fail(ENAMETOOLONG);
    return;
  }
  removeStaleTemporaries(directory);
  int fd = -1;
  {
    // Registered before the file exists: a signal now waits until it is.
    const SignalHold hold;
    temporary_ = temporaryPattern(directory);
    cleanupSlot_ = registerTemporary(temporary_.c_str());
    fd = mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd < 0 && exists) {
      // No new file beside the target (a directory we may not add to, no
      // inodes left): the bytes wait elsewhere, and are copied over the
      // target in place only at the commit; what a killed run left there
      // goes first.
      const int besideError = errno;
      removeStaleTemporaries(temporaryDirectory());
      temporary_ = temporaryPattern(temporaryDirectory());
      fd = mkostemp(temporary_.data(), O_CLOEXEC);
      if (fd < 0) errno = besideError;
      inPlace_ = fd >= 0;
    }
    // Held till the file is closed or the process ends: this temporary is
    // not stale (removeStaleTemporaries).
    if (fd >= 0) flock(fd, LOCK_EX | LOCK_NB);
    if (fd < 0) {
      const int error = errno;
      unregisterTemporary(cleanupSlot_);
      cleanupSlot_ = -1;
      temporary_.clear();
      fail(error);  // the directory is missing or may not be written
      return;
    }
  }
  if (exists && !inPlace_) {
    // As the file replaced had them; the owner only where we may give it.
    if (fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      // Not permitted: the replacement belongs to us, as a new file would.
    }
    fchmod(fd, existing.st_mode & 07777);
  } else if (!exists) {
    fchmod(fd, 0666 & ~currentUmask());  // what creating the file would give
  }
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    fail(errno);
    close(fd);
    discard();
    return;
  }
  opened_ = true;
  replacing_ = exists && !inPlace_;
}

void OutputFile::openDirectly() {
  destination_ = target_;
  file_ = std::fopen(target_.c_str(), "wb");
  if (file_ == nullptr) {
    fail(errno);
    return;
  }
  opened_ = true;
}

OutputFile::OutputFile(std::string target, OutputOptions options, Removal)
    : target_(std::move(target)), options_(options), destination_(target_) {
  if (options_.catchSignals) installOutputSignalHandlers();
}

std::unique_ptr<OutputFile> OutputFile::removal(std::string target, OutputOptions options) {
  std::unique_ptr<OutputFile> output(new OutputFile(std::move(target), options, Removal{}));
  output->finished_ = true;
  struct stat st {};
  if (lstat(output->target_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      output->fail(EISDIR);
    } else {
      output->removing_ = true;
    }
  }
  output->opened_ = output->error_ == 0;
  return output;
}

void OutputFile::openDescriptor(int descriptor) {
  destination_ = target_;
  if (descriptor == 1 && standardOutputClosed.load()) {
    fail(EBADF, "standard output is closed");
    return;
  }
  if (fcntl(descriptor, F_GETFD) == -1) {
    fail(errno, errno == EBADF ? "descriptor " + std::to_string(descriptor) + " is not open" : std::string());
    return;
  }
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags != -1 && (flags & O_ACCMODE) == O_RDONLY) {
    fail(EBADF, "descriptor " + std::to_string(descriptor) + " is open for reading only");
    return;
  }
  // A copy of the descriptor: its file, offset and appending are the
  // descriptor's own, and closing the copy leaves it open.
  const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) {
    fail(errno);
    return;
  }
  file_ = fdopen(copy, "wb");
  if (file_ == nullptr) {
    fail(errno);
    close(copy);
    return;
  }
  opened_ = true;
}

OutputFile::~OutputFile() {
  if (!committed_) discard();
}

void OutputFile::fail(int error, std::string refusal) {
  if (error_ != 0) return;
  error_ = error != 0 ? error : EIO;
  refusal_ = std::move(refusal);
}

std::string OutputFile::reason() const {
  if (!refusal_.empty()) return refusal_;
  return std::strerror(error_ != 0 ? error_ : EIO);
}

bool OutputFile::write(std::span<const std::byte> bytes) {
  if (file_ == nullptr || finished_ || error_ != 0) return false;
  if (bytes.empty()) return true;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    fail(errno);
    return false;
  }
  written_ += bytes.size();
  if (replacing_ && written_ - handedOver_ >= kWritebackStep) {
    errno = 0;
    if (std::fflush(file_) != 0) {
      fail(errno);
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
  if (finished_ || file_ == nullptr) return finished_ && error_ == 0;  // again, or a removal
  writeback_.reset();  // before the descriptor it uses is closed
  errno = 0;
  if (std::fflush(file_) != 0) fail(errno);
  // Only regular files are synced: a FIFO or a terminal cannot be.
  struct stat st {};
  if (options_.sync && error_ == 0 && fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode) &&
      fsync(fileno(file_)) != 0) {
    fail(errno);
  }
  // A temporary stays open, its lock held, until the commit renames it.
  if (temporary_.empty()) closeFile();
  finished_ = true;
  return error_ == 0;
}

void OutputFile::closeFile() {
  if (file_ == nullptr) return;
  errno = 0;
  if (std::fclose(file_) != 0) fail(errno);
  file_ = nullptr;
}

bool OutputFile::commit() {
  OutputFile* self = this;
  return commitOutputs(std::span(&self, 1)) == nullptr;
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

namespace {

// Reserves on the file `to` the blocks for the size of `from`, its old
// bytes and size kept, so that copying over it cannot run out of space; 0
// or the errno of the failure (ENOSPC: the new bytes do not fit).
int reserveFor(const std::string& from, const std::string& to) {
  struct stat source {};
  if (stat(from.c_str(), &source) != 0) return errno;
  const int out = open(to.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (out < 0) return errno;
  int error = 0;
  if (source.st_size > 0 && fallocate(out, FALLOC_FL_KEEP_SIZE, 0, source.st_size) != 0) {
    error = errno;
    if (error == EOPNOTSUPP) {
      // A file system that cannot reserve: its free space must hold what
      // the new bytes add (another writer may still take it meanwhile).
      struct stat target {};
      struct statvfs space {};
      error = 0;
      if (fstat(out, &target) == 0 && fstatvfs(out, &space) == 0 && source.st_size > target.st_size &&
          static_cast<unsigned long long>(source.st_size - target.st_size) >
              static_cast<unsigned long long>(space.f_bavail) * space.f_frsize) {
        error = ENOSPC;
      }
    }
  }
  close(out);
  return error;
}

// Copies the file `from` over `to`, in place, on the blocks reserveFor
// reserved: written from the start over the old bytes, then cut to the new
// size; 0 or the errno of the failure.
int copyOver(const std::string& from, const std::string& to, bool sync) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  const int out = open(to.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (out < 0) {
    const int error = errno;
    close(in);
    return error;
  }
  int error = 0;
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) error = errno;
      break;
    }
    for (ssize_t done = 0; done < got && error == 0;) {
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) error = put < 0 ? errno : EIO;
      if (put > 0) done += put;
    }
    if (error != 0) break;
  }
  struct stat copied {};
  if (error == 0 && fstat(in, &copied) == 0 && ftruncate(out, copied.st_size) != 0) error = errno;
  if (error == 0 && sync && fsync(out) != 0) error = errno;
  if (close(out) != 0 && error == 0) error = errno;
  close(in);
  return error;
}

// A name for the old file beside `destination` while a set is committed.
std::string backupName(const std::string& destination, std::mt19937_64& random) {
  char unique[17];
  std::snprintf(unique, sizeof unique, "%016llx", static_cast<unsigned long long>(random()));
  return parentOf(destination) + "/" + temporaryStem() + std::to_string(getpid()) + "-" + unique;
}

}  // namespace

// The commit of a set, with access to the outputs' insides.
struct OutputCommit {
  struct Renamed {
    OutputFile* output;
    std::string backup;  // the old file's name until the set is whole; empty when there was none
    bool linked = false;  // the backup is a second name of the old file, which kept its own
    bool removal = false;  // a removal's file, with nothing in its place
  };

  // Puts the old files back: the directory holds the old set again.
  static void rollBack(const std::vector<Renamed>& renamed) {
    for (auto it = renamed.rbegin(); it != renamed.rend(); ++it) {
      if (it->removal) {
        std::rename(it->backup.c_str(), it->output->destination_.c_str());
      } else if (it->backup.empty()) {
        unlink(it->output->destination_.c_str());
      } else {
        std::rename(it->backup.c_str(), it->output->destination_.c_str());
      }
    }
  }

  static OutputFile* run(std::span<OutputFile* const> outputs, bool holdSignalsAfter) {
    for (OutputFile* o : outputs) {
      if (!o->finished_ || o->error_ != 0) {
        o->fail(EIO);
        return o;
      }
    }
    // Turns with other processes, directory by directory in one order. A
    // directory is told by its device and inode, not by its name: "." and
    // its full path are one directory, and one lock (two locks on one
    // directory from one process wait for each other forever).
    bool sync = false;
    std::map<std::pair<dev_t, ino_t>, int> directories;
    for (OutputFile* o : outputs) {
      sync = sync || o->options_.sync;
      if (o->temporary_.empty()) continue;
      const int fd = open(parentOf(o->destination_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) {
        // A directory this process may write but not read (mode 0333)
        // cannot be locked; the caller is told. Anything else, the rename
        // below tells.
        if (errno == EACCES) o->unlocked_ = true;
        continue;
      }
      struct stat st {};
      if (fstat(fd, &st) != 0 || !directories.emplace(std::pair{st.st_dev, st.st_ino}, fd).second) close(fd);
    }
    std::vector<int> locked;
    for (const auto& [identity, fd] : directories) {
      while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
      locked.push_back(fd);
    }
    const auto unlock = [&] {
      for (const int fd : locked) close(fd);
    };

    OutputFile* failed = nullptr;
    std::vector<Renamed> renamed;
    if (holdSignalsAfter) gHolding.fetch_add(1);  // never released: the program ends soon
    {
      const SignalHold hold;
      // Every rename possible before the first.
      for (OutputFile* o : outputs) {
        if (o->temporary_.empty()) continue;
        o->closeFile();  // its lock goes; the directory's, held, keeps it from being taken for stale
        struct stat st {};
        if (o->error_ != 0) {
          // The close failed (a network file system tells a write's failure there).
        } else if (lstat(o->temporary_.c_str(), &st) != 0) {
          o->fail(errno);
        } else if (o->inPlace_) {
          // Its new size reserved on the old file before anything is
          // replaced: a copy that did not fit would leave neither file.
          if (const int error = reserveFor(o->temporary_, o->destination_); error != 0) o->fail(error);
        } else if (access(parentOf(o->destination_).c_str(), W_OK) != 0) {
          o->fail(errno);
        }
        if (o->error_ != 0) {
          failed = o;
          break;
        }
      }
      std::mt19937_64 random(static_cast<std::uint64_t>(getpid()) ^ reinterpret_cast<std::uintptr_t>(&renamed));
      // A signal that came during the commit means the run was told to
      // stop: what is done is put back, and the signal then ends it.
      const auto stopped = [&](OutputFile* o) {
        if (gPending.load() == 0) return false;
        o->fail(EINTR, "the run was told to stop");
        failed = o;
        return true;
      };
      for (OutputFile* o : outputs) {
        if (failed != nullptr) break;
        if (o->removing_) {
          // Moved aside like an old file; nothing takes its place.
          Renamed r{o, {}};
          for (int attempt = 0; attempt < 64 && r.backup.empty(); ++attempt) {
            std::string name = backupName(o->destination_, random);
            struct stat taken {};
            if (lstat(name.c_str(), &taken) == 0) continue;
            if (std::rename(o->destination_.c_str(), name.c_str()) != 0) break;
            r.backup = std::move(name);
          }
          if (r.backup.empty()) {
            o->fail(errno);
            failed = o;
            break;
          }
          r.removal = true;
          renamed.push_back(std::move(r));
          continue;
        }
        if (o->temporary_.empty() || o->inPlace_) continue;
        if (stopped(o)) break;
        Renamed r{o, {}};
        struct stat st {};
        if (lstat(o->destination_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
          // The old file stays under a second name until the set is whole:
          // a hard link, so the target never goes missing; or renamed
          // aside where links cannot be made.
          for (int attempt = 0; attempt < 64 && r.backup.empty(); ++attempt) {
            std::string name = backupName(o->destination_, random);
            if (link(o->destination_.c_str(), name.c_str()) == 0) {
              r.backup = std::move(name);
              r.linked = true;
            } else if (errno != EEXIST) {
              if (std::rename(o->destination_.c_str(), name.c_str()) == 0) r.backup = std::move(name);
              break;
            }
          }
          if (r.backup.empty()) {
            o->fail(errno);
            failed = o;
            break;
          }
        }
        if (std::rename(o->temporary_.c_str(), o->destination_.c_str()) != 0) {
          o->fail(errno);
          failed = o;
          // The old file is still in place: a second name of it goes (a
          // rename onto its own file would do nothing and leave it), one
          // it was moved to comes back.
          if (r.linked) {
            unlink(r.backup.c_str());
          } else if (!r.backup.empty()) {
            std::rename(r.backup.c_str(), o->destination_.c_str());
          }
          break;
        }
        renamed.push_back(std::move(r));
      }
      // Outputs written in place come last: they cannot be taken back.
      if (failed == nullptr && !outputs.empty()) stopped(outputs.back());
      for (OutputFile* o : outputs) {
        if (failed != nullptr) break;
        if (!o->inPlace_) continue;
        if (const int error = copyOver(o->temporary_, o->destination_, o->options_.sync); error != 0) {
          o->fail(error);
          failed = o;
        }
      }
      if (failed != nullptr) {
        rollBack(renamed);
        // What was reserved beyond an old file's end is given back: cutting
        // a file to its own size frees the blocks past it.
        for (OutputFile* o : outputs) {
          if (!o->inPlace_) continue;
          struct stat st {};
          if (stat(o->destination_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (truncate(o->destination_.c_str(), st.st_size) != 0) {
              // Nothing more to do: the old bytes are intact either way.
            }
          }
        }
      } else {
        for (const Renamed& r : renamed) {
          if (!r.backup.empty()) unlink(r.backup.c_str());
        }
        if (sync) {
          for (const int fd : locked) fsync(fd);
        }
        for (OutputFile* o : outputs) {
          if (o->inPlace_) unlink(o->temporary_.c_str());
          unregisterTemporary(o->cleanupSlot_);
          o->cleanupSlot_ = -1;
          o->temporary_.clear();
          o->committed_ = true;
        }
      }
    }
    unlock();
    return failed;
  }
};

OutputFile* commitOutputs(std::span<OutputFile* const> outputs, bool holdSignalsAfter) {
  return OutputCommit::run(outputs, holdSignalsAfter);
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
    // A dangling link is the file it will make.
    std::error_code failed;
    const std::filesystem::path whole = std::filesystem::absolute(followLinks(paths[k]), failed);
    std::string place = std::filesystem::weakly_canonical(whole, failed).string();
    // A name the system cannot resolve (too long, say) is its own place, not
    // the empty one every such name would share.
    if (failed || place.empty()) place = whole.lexically_normal().string();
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
