#include "team/mpi_team.hpp"

#include <fcntl.h>
#include <mpi.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace morvane {

namespace {

const MPI_Comm kWorld = MPI_COMM_WORLD;

}  // namespace

MpiTeam::MpiTeam(int* argc, char*** argv) {
  // A rank whose launcher is killed outright ends too, its temporaries
  // removed, instead of living on to replace the output later.
  const pid_t launcher = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != launcher) std::raise(SIGTERM);
  int provided = 0;
  MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &size_);
  MPI_Comm machine;
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, rank_, MPI_INFO_NULL, &machine);
  MPI_Comm_size(machine, &local_);
  MPI_Comm_rank(machine, &localRank_);
  MPI_Comm_free(&machine);
  int first = localRank_ == 0 ? 1 : 0;
  MPI_Allreduce(&first, &machines_, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
}

MpiTeam::~MpiTeam() { MPI_Finalize(); }

std::optional<std::string> MpiTeam::firstFailure(const std::optional<std::string>& mine) const {
  int candidate = mine ? rank_ : size_;
  int failed = size_;
  MPI_Allreduce(&candidate, &failed, 1, MPI_INT, MPI_MIN, kWorld);
  if (failed == size_) return std::nullopt;
  std::string text = mine.value_or("");
  if (failed != 0) {
    if (rank_ == failed) {
      MPI_Send(text.data(), static_cast<int>(text.size()), MPI_CHAR, 0, 0, kWorld);
    } else if (rank_ == 0) {
      MPI_Status status;
      MPI_Probe(failed, 0, kWorld, &status);
      int length = 0;
      MPI_Get_count(&status, MPI_CHAR, &length);
      text.assign(static_cast<std::size_t>(length), '\0');
      MPI_Recv(text.data(), length, MPI_CHAR, failed, 0, kWorld, MPI_STATUS_IGNORE);
    }
  }
  return text;
}

std::string MpiTeam::broadcast(std::string text) const {
  int length = static_cast<int>(text.size());
  MPI_Bcast(&length, 1, MPI_INT, 0, kWorld);
  text.resize(static_cast<std::size_t>(length));
  MPI_Bcast(text.data(), length, MPI_CHAR, 0, kWorld);
  return text;
}

int MpiTeam::broadcast(int value) const {
  MPI_Bcast(&value, 1, MPI_INT, 0, kWorld);
  return value;
}

std::uint64_t MpiTeam::sum(std::uint64_t value) const {
  std::uint64_t total = 0;
  MPI_Allreduce(&value, &total, 1, MPI_UINT64_T, MPI_SUM, kWorld);
  return total;
}

std::uint64_t MpiTeam::sumBefore(std::uint64_t value) const {
  std::uint64_t before = 0;
  MPI_Exscan(&value, &before, 1, MPI_UINT64_T, MPI_SUM, kWorld);
  return rank_ == 0 ? 0 : before;  // MPI_Exscan leaves rank 0's undefined
}

std::vector<std::uint64_t> MpiTeam::gatherToLead(std::uint64_t value) const {
  std::vector<std::uint64_t> all(rank_ == 0 ? static_cast<std::size_t>(size_) : 0);
  MPI_Gather(&value, 1, MPI_UINT64_T, all.data(), 1, MPI_UINT64_T, 0, kWorld);
  return all;
}

std::vector<std::uint64_t> MpiTeam::gatherToLead(std::span<const std::uint64_t> values) const {
  const std::vector<std::uint64_t> counts = gatherToLead(static_cast<std::uint64_t>(values.size()));
  std::vector<int> sizes(counts.size());
  std::vector<int> displacements(counts.size());
  std::uint64_t total = 0;
  for (std::size_t r = 0; r < counts.size(); ++r) {
    sizes[r] = static_cast<int>(counts[r]);
    displacements[r] = static_cast<int>(total);
    total += counts[r];
  }
  std::vector<std::uint64_t> all(static_cast<std::size_t>(total));
  MPI_Gatherv(values.data(), static_cast<int>(values.size()), MPI_UINT64_T, all.data(), sizes.data(),
              displacements.data(), MPI_UINT64_T, 0, kWorld);
  return all;
}

std::vector<std::uint64_t> MpiTeam::broadcast(std::vector<std::uint64_t> values) const {
  std::uint64_t count = values.size();
  MPI_Bcast(&count, 1, MPI_UINT64_T, 0, kWorld);
  values.resize(static_cast<std::size_t>(count));
  MPI_Bcast(values.data(), static_cast<int>(count), MPI_UINT64_T, 0, kWorld);
  return values;
}

std::vector<std::byte> MpiTeam::allGather(std::span<const std::byte> mine) const {
  std::vector<std::byte> all(mine.size() * static_cast<std::size_t>(size_));
  MPI_Allgather(mine.data(), static_cast<int>(mine.size()), MPI_BYTE, all.data(), static_cast<int>(mine.size()),
                MPI_BYTE, kWorld);
  return all;
}

void MpiTeam::relay(std::span<std::byte> carried, const std::function<void(std::span<std::byte>)>& step) const {
  constexpr int kRelay = 1;
  const int count = static_cast<int>(carried.size());
  if (rank_ > 0) MPI_Recv(carried.data(), count, MPI_BYTE, rank_ - 1, kRelay, kWorld, MPI_STATUS_IGNORE);
  step(carried);
  if (rank_ + 1 < size_) MPI_Send(carried.data(), count, MPI_BYTE, rank_ + 1, kRelay, kWorld);
  MPI_Bcast(carried.data(), count, MPI_BYTE, size_ - 1, kWorld);
}

namespace {

// Requests posted, tested without waiting; their row types are freed with
// them. A failure to post any of them fails the whole, once the others have
// ended.
class MpiTransfers final : public StartedTransfers {
 public:
  MpiTransfers() = default;
  MpiTransfers(const MpiTransfers&) = delete;
  MpiTransfers& operator=(const MpiTransfers&) = delete;
  ~MpiTransfers() override {
    // Requests still running when a run ends early are finished here, so
    // that no rows are written after their band is gone.
    if (!requests_.empty()) MPI_Waitall(static_cast<int>(requests_.size()), requests_.data(), MPI_STATUSES_IGNORE);
    for (MPI_Datatype& type : types_) MPI_Type_free(&type);
  }

  void post(const RowTransfer& t, bool send) {
    // Counts are ints: a row is one derived type, and a transfer counts rows.
    if (t.rowFloats > static_cast<std::size_t>(INT_MAX) || t.rows > static_cast<std::size_t>(INT_MAX)) {
      failed_ = true;
      return;
    }
    MPI_Datatype row;
    MPI_Type_contiguous(static_cast<int>(t.rowFloats), MPI_FLOAT, &row);
    MPI_Type_commit(&row);
    types_.push_back(row);
    MPI_Request request;
    const int result = send ? MPI_Isend(t.data, static_cast<int>(t.rows), row, t.peer, t.tag, kWorld, &request)
                            : MPI_Irecv(t.data, static_cast<int>(t.rows), row, t.peer, t.tag, kWorld, &request);
    if (result != MPI_SUCCESS) {
      failed_ = true;
      return;
    }
    requests_.push_back(request);
  }

  State poll() override {
    if (!requests_.empty()) {
      int finished = 0;
      if (MPI_Testall(static_cast<int>(requests_.size()), requests_.data(), &finished, MPI_STATUSES_IGNORE) !=
          MPI_SUCCESS) {
        // (MPI's default error handler ends the job before this.)
        failed_ = true;
        finished = 1;
      }
      if (finished == 0) return State::running;
      requests_.clear();
    }
    return failed_ ? State::failed : State::done;
  }

 private:
  std::vector<MPI_Request> requests_;
  std::vector<MPI_Datatype> types_;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<StartedTransfers> MpiTeam::startExchange(std::span<const RowTransfer> sends,
                                                         std::span<const RowTransfer> receives) const {
  auto transfers = std::make_unique<MpiTransfers>();
  for (const RowTransfer& t : receives) transfers->post(t, false);
  for (const RowTransfer& t : sends) transfers->post(t, true);
  return transfers;
}

namespace {

std::string mpiErrorText(int code) {
  char text[MPI_MAX_ERROR_STRING];
  int length = 0;
  MPI_Error_string(code, text, &length);
  return std::string(text, static_cast<std::size_t>(length));
}

class MpiFile final : public SharedFile {
 public:
  explicit MpiFile(const std::string& path) {
    const int result = MPI_File_open(kWorld, path.c_str(), MPI_MODE_WRONLY, MPI_INFO_NULL, &file_);
    if (result != MPI_SUCCESS) {
      file_ = MPI_FILE_NULL;
      error_ = mpiErrorText(result);
    }
    // For the writeback hint only (writeAt); without it nothing changes.
    if (file_ != MPI_FILE_NULL) hint_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~MpiFile() override {
    if (file_ != MPI_FILE_NULL) MPI_File_close(&file_);
    if (hint_ >= 0) ::close(hint_);
  }
  MpiFile(const MpiFile&) = delete;
  MpiFile& operator=(const MpiFile&) = delete;

  const std::string& error() const override { return error_; }

  bool writeAt(std::uint64_t offset, std::span<const std::byte> bytes) override {
    if (file_ == MPI_FILE_NULL) return false;
    // Counts are ints: large pieces go in parts of 1 GiB.
    constexpr std::size_t kPart = std::size_t{1} << 30;
    for (std::size_t done = 0; done < bytes.size();) {
      const std::size_t part = std::min(kPart, bytes.size() - done);
      MPI_Status status;
      errno = 0;
      const int result = MPI_File_write_at(file_, static_cast<MPI_Offset>(offset + done), bytes.data() + done,
                                           static_cast<int>(part), MPI_BYTE, &status);
      int written = 0;
      if (result == MPI_SUCCESS) MPI_Get_count(&status, MPI_BYTE, &written);
      if (result != MPI_SUCCESS || static_cast<std::size_t>(written) != part) {
        // A short write leaves its reason where the library's pwrite left it.
        if (error_.empty()) {
          error_ = result != MPI_SUCCESS ? mpiErrorText(result)
                   : errno != 0          ? std::strerror(errno)
                                         : "a write was cut short";
        }
        return false;
      }
      done += part;
    }
    // Each process starts the writeback of what it wrote, as the lead's
    // OutputFile does for a whole map: otherwise the rename that replaces
    // an existing map makes the file system (ext4's auto_da_alloc) write
    // back every process's part there, on the lead alone, while the others
    // wait for it. A hint: it changes no byte and no failure.
    if (hint_ >= 0 && !bytes.empty()) {
      sync_file_range(hint_, static_cast<off_t>(offset), static_cast<off_t>(bytes.size()), SYNC_FILE_RANGE_WRITE);
    }
    return true;
  }

  bool close() override {
    if (file_ == MPI_FILE_NULL) return error_.empty();
    const int result = MPI_File_close(&file_);
    file_ = MPI_FILE_NULL;
    if (result != MPI_SUCCESS && error_.empty()) error_ = mpiErrorText(result);
    return error_.empty();
  }

 private:
  MPI_File file_ = MPI_FILE_NULL;
  int hint_ = -1;
  std::string error_;
};

}  // namespace

std::unique_ptr<SharedFile> MpiTeam::openShared(const std::string& path) const {
  return std::make_unique<MpiFile>(path);
}

void MpiTeam::abandon(int status) const {
  MPI_Abort(kWorld, status);
  std::_Exit(status);  // MPI_Abort does not return; should it, this process still ends
}

}  // namespace morvane
