/*
 * Does a one-process team's file writing and row exchange without MPI. An exchange is copied in
 * full before startExchange returns, so the object handed back only reports a result already
 * settled. A shared file keeps its first error from open through close, whose result covers them
 * all.
 */
#include "team/solo_team.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace morvane {
namespace {

class PositionedFile final : public SharedFile {
 public:
  explicit PositionedFile(const std::string& path) : fd_(::open(path.c_str(), O_WRONLY | O_CLOEXEC)) {
    if (fd_ < 0) error_ = std::strerror(errno);
  }
  ~PositionedFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PositionedFile(const PositionedFile&) = delete;
  PositionedFile& operator=(const PositionedFile&) = delete;

  const std::string& error() const override { return error_; }

  bool writeAt(std::uint64_t offset, std::span<const std::byte> bytes) override {
    if (fd_ < 0) return false;
    // pwrite may take fewer bytes than asked: if 6 of 10 go at offset 100, the next turn asks for
    // 4 at 106.
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      // Zero ends the loop too, as it makes no progress; errno is read only for a negative result.
      if (n <= 0) {
        if (error_.empty()) error_ = n < 0 ? std::strerror(errno) : "a write was cut short";
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool close() override {
    if (fd_ >= 0 && ::close(fd_) != 0 && error_.empty()) error_ = std::strerror(errno);
    // Reset even when close fails, so the destructor can't close the descriptor again and a
    // repeated call returns the same result.
    fd_ = -1;
    return error_.empty();
  }

 private:
  int fd_;
  std::string error_;
};

}  // namespace

namespace {

class EndedTransfers final : public StartedTransfers {
 public:
  explicit EndedTransfers(State state) : state_(state) {}
  State poll() override { return state_; }

 private:
  State state_;
};

}  // namespace

std::unique_ptr<StartedTransfers> SoloTeam::startExchange(std::span<const RowTransfer> sends,
                                                          std::span<const RowTransfer> receives) const {
  for (const RowTransfer& in : receives) {
    const RowTransfer* match = nullptr;
    for (const RowTransfer& out : sends) {
      if (out.tag == in.tag) match = &out;
    }
    if (match == nullptr || match->rows != in.rows || match->rowFloats != in.rowFloats) {
      return std::make_unique<EndedTransfers>(StartedTransfers::State::failed);
    }
    // The two ranges may overlap. Receives before a failing one have already been filled.
    std::memmove(in.data, match->data, in.rows * in.rowFloats * sizeof(float));
  }
  return std::make_unique<EndedTransfers>(StartedTransfers::State::done);
}

std::unique_ptr<SharedFile> SoloTeam::openShared(const std::string& path) const {
  return std::make_unique<PositionedFile>(path);
}

void SoloTeam::abandon(int status) const { std::exit(status); }

}  // namespace morvane
