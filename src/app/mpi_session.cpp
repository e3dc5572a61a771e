/*
 * Wraps MPI for a run split into bands of rows, one band per rank. MpiSession starts MPI in its
 * constructor and finalizes it in its destructor, so a SharedFile must be gone before the session
 * is. Its agreeing, summing, gathering and range methods are collective: every rank has to reach
 * them in the same order, or the others wait. rowRefresh only builds a function, which exchanges
 * ghost rows with the neighbours when it is called. SharedFile opens and closes collectively but
 * writes independently, and keeps the first error it meets.
 */
#include "app/mpi_session.hpp"

#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace morvane {

struct MpiSession::Comms {
  MPI_Comm world = MPI_COMM_WORLD;
};

MpiSession::MpiSession(int* argc, char*** argv) : comms_(std::make_unique<Comms>()) {
  // Only the main thread calls MPI; the worker threads compute.
  int provided = 0;
  MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &size_);
  MPI_Comm machine;
  // Groups the ranks that can share memory. The rank in the world is the sort key, so local ranks
  // follow world order.
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, rank_, MPI_INFO_NULL, &machine);
  MPI_Comm_size(machine, &local_);
  MPI_Comm_rank(machine, &localRank_);
  MPI_Comm_free(&machine);
  // One rank per machine, the one with local rank 0, adds 1, so the sum is the number of machines.
  int first = localRank_ == 0 ? 1 : 0;
  MPI_Allreduce(&first, &machines_, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
}

// Nothing may call MPI after this. The communicator held is the predefined world, which needs no
// freeing.
MpiSession::~MpiSession() { MPI_Finalize(); }

std::optional<std::string> MpiSession::firstFailure(const std::optional<std::string>& mine) const {
  // A rank without a failure offers size_, which no rank number reaches, so the minimum is the
  // lowest failing rank. With four ranks where 1 and 3 fail, the minimum of 4, 1, 4, 3 is 1.
  int candidate = mine ? rank_ : size_;
  int failed = size_;
  MPI_Allreduce(&candidate, &failed, 1, MPI_INT, MPI_MIN, comms_->world);
  if (failed == size_) return std::nullopt;
  // A rank that did not fail still returns a value, with empty text, so that all ranks take the
  // failure path together. Only rank 0 is sure to hold the lowest failing rank's text.
  std::string text = mine.value_or("");
  if (failed != 0) {
    if (rank_ == failed) {
      MPI_Send(text.data(), static_cast<int>(text.size()), MPI_CHAR, 0, 0, comms_->world);
    } else if (rank_ == 0) {
      MPI_Status status;
      // The length is known only to the sender, so rank 0 probes for it and sizes the text before
      // receiving.
      MPI_Probe(failed, 0, comms_->world, &status);
      int length = 0;
      MPI_Get_count(&status, MPI_CHAR, &length);
      text.assign(static_cast<std::size_t>(length), '\0');
      MPI_Recv(text.data(), length, MPI_CHAR, failed, 0, comms_->world, MPI_STATUS_IGNORE);
    }
  }
  return text;
}

std::string MpiSession::broadcast(std::string text) const {
  // The length goes first, so that the other ranks can resize to it; whatever they passed in is
  // overwritten.
  int length = static_cast<int>(text.size());
  MPI_Bcast(&length, 1, MPI_INT, 0, comms_->world);
  text.resize(static_cast<std::size_t>(length));
  MPI_Bcast(text.data(), length, MPI_CHAR, 0, comms_->world);
  return text;
}

int MpiSession::broadcast(int value) const {
  MPI_Bcast(&value, 1, MPI_INT, 0, comms_->world);
  return value;
}

std::uint64_t MpiSession::sum(std::uint64_t value) const {
  std::uint64_t total = 0;
  MPI_Allreduce(&value, &total, 1, MPI_UINT64_T, MPI_SUM, comms_->world);
  return total;
}

// An exclusive prefix sum: values 3, 5, 2 on ranks 0, 1, 2 give 0, 3, 8.
std::uint64_t MpiSession::sumBefore(std::uint64_t value) const {
  std::uint64_t before = 0;
  MPI_Exscan(&value, &before, 1, MPI_UINT64_T, MPI_SUM, comms_->world);
  return rank_ == 0 ? 0 : before;  // MPI_Exscan leaves rank 0's undefined
}

std::vector<std::uint64_t> MpiSession::gatherToLead(std::uint64_t value) const {
  std::vector<std::uint64_t> all(rank_ == 0 ? static_cast<std::size_t>(size_) : 0);
  MPI_Gather(&value, 1, MPI_UINT64_T, all.data(), 1, MPI_UINT64_T, 0, comms_->world);
  return all;
}

std::vector<std::uint64_t> MpiSession::gatherToLead(std::span<const std::uint64_t> values) const {
  // Off rank 0 the counts are empty, so the loop below does nothing and the result stays empty. On
  // rank 0, counts 2, 0, 3 give displacements 0, 2, 2 and a total of 5.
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
              displacements.data(), MPI_UINT64_T, 0, comms_->world);
  return all;
}

std::vector<std::uint64_t> MpiSession::broadcast(std::vector<std::uint64_t> values) const {
  std::uint64_t count = values.size();
  MPI_Bcast(&count, 1, MPI_UINT64_T, 0, comms_->world);
  values.resize(static_cast<std::size_t>(count));
  MPI_Bcast(values.data(), static_cast<int>(count), MPI_UINT64_T, 0, comms_->world);
  return values;
}

std::optional<HeightRange> MpiSession::mapRange(std::span<const float> band, int threads) const {
  // What each band found: its range, whether it has samples and whether
  // it holds a not-a-number.
  struct Found {
    float lo;
    float hi;
    int has;
    int nan;
  };
  // An empty band sends zeros with has = 0, and the merge skips it so that these zeros never widen
  // the range.
  Found mine{0.0f, 0.0f, band.empty() ? 0 : 1, 0};
  if (!band.empty()) {
    const RangePiece piece = scanHeightRange(band, threads);
    mine.lo = piece.range.lo;
    mine.hi = piece.range.hi;
    mine.nan = piece.sawNaN ? 1 : 0;
  }
  std::vector<Found> all(static_cast<std::size_t>(size_));
  // Every rank gets the same records and so decides alike whether a not-a-number is present; the
  // chain of sends below needs all ranks to enter it or none.
  MPI_Allgather(&mine, sizeof mine, MPI_BYTE, all.data(), sizeof mine, MPI_BYTE, comms_->world);
  std::optional<HeightRange> range;
  bool anyNaN = false;
  for (const Found& f : all) {
    anyNaN |= f.nan != 0;
    if (f.has == 0) continue;
    if (!range) {
      range = HeightRange{f.lo, f.hi};
      continue;
    }
    // Without a not-a-number, bands merge in order as pieces do.
    if (f.lo < range->lo) range->lo = f.lo;
    if (f.hi > range->hi) range->hi = f.hi;
  }
  if (!anyNaN || !range) return range;

  // With one, the order of the whole scan matters: the range is carried
  // from band to band, each rank continuing the scan over its own.
  Found carried{0.0f, 0.0f, 0, 0};
  // Each rank waits for the one before it, so this scan runs one band at a time.
  if (rank_ > 0) {
    MPI_Recv(&carried, sizeof carried, MPI_BYTE, rank_ - 1, 1, comms_->world, MPI_STATUS_IGNORE);
  }
  if (!band.empty()) {
    // The first band with samples starts from its own first sample. An empty band passes on what
    // it received unchanged.
    HeightRange r = carried.has != 0 ? HeightRange{carried.lo, carried.hi} : HeightRange{band[0], band[0]};
    r = continueHeightRange(r, band);
    carried = {r.lo, r.hi, 1, 1};
  }
  if (rank_ + 1 < size_) MPI_Send(&carried, sizeof carried, MPI_BYTE, rank_ + 1, 1, comms_->world);
  // The last rank has the range after every band, so it is the root.
  MPI_Bcast(&carried, sizeof carried, MPI_BYTE, size_ - 1, comms_->world);
  return HeightRange{carried.lo, carried.hi};
}

RowRefresh MpiSession::rowRefresh(int above, int below) const {
  const MPI_Comm world = comms_->world;
  // The communicator and neighbours are captured by value, so the function holds no pointer to the
  // session. With g = 2 and rows 10 to 19, it sends 10 and 11 up and 18 and 19 down, and fills 8
  // and 9 from above and 20 and 21 from below.
  return [world, above, below](GhostedBand& band) {
    const BandShape& shape = band.shape();
    const int g = band.ghost();
    if (band.stride() > static_cast<std::size_t>(INT_MAX)) return false;
    // One element is a whole stride, so the counts below are numbers of rows.
    MPI_Datatype row;
    MPI_Type_contiguous(static_cast<int>(band.stride()), MPI_FLOAT, &row);
    MPI_Type_commit(&row);
    // Tags tell the two directions apart when the band above is also the
    // band below (two bands of a wrapped map, or one alone).
    constexpr int kUpward = 10;
    constexpr int kDownward = 20;
    bool ok = true;
    for (int k = 0; k < 2; ++k) {
      MPI_Request requests[4];
      int count = 0;
      if (band.ghostsAbove()) {
        MPI_Irecv(band.storedRow(k, shape.firstRow - g), g, row, above, kDownward + k, world, &requests[count++]);
        MPI_Isend(band.storedRow(k, shape.firstRow), g, row, above, kUpward + k, world, &requests[count++]);
      }
      if (band.ghostsBelow()) {
        MPI_Irecv(band.storedRow(k, shape.endRow), g, row, below, kUpward + k, world, &requests[count++]);
        MPI_Isend(band.storedRow(k, shape.endRow - g), g, row, below, kDownward + k, world, &requests[count++]);
      }
      // The rows sent and received must stay untouched until this returns. A band without ghost
      // rows has count 0 and passes straight through.
      ok = ok && MPI_Waitall(count, requests, MPI_STATUSES_IGNORE) == MPI_SUCCESS;
    }
    MPI_Type_free(&row);
    return ok;
  };
}

struct SharedFile::Handle {
  MPI_File file = MPI_FILE_NULL;
  MPI_Comm world = MPI_COMM_WORLD;
};

namespace {

std::string mpiErrorText(int code) {
  char text[MPI_MAX_ERROR_STRING];
  int length = 0;
  MPI_Error_string(code, text, &length);
  return std::string(text, static_cast<std::size_t>(length));
}

// Turns successive writes into writes at advancing offsets. It refers to the SharedFile, which
// must outlive it; after a failed write the offset stays where it was.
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

SharedFile::SharedFile(const MpiSession&, const std::string& path) : handle_(std::make_unique<Handle>()) {
  // Without a create flag the file has to exist already. Errors on files are returned by default
  // rather than ending the job, which is why the result can be tested.
  const int result = MPI_File_open(handle_->world, path.c_str(), MPI_MODE_WRONLY, MPI_INFO_NULL, &handle_->file);
  if (result != MPI_SUCCESS) {
    handle_->file = MPI_FILE_NULL;
    error_ = mpiErrorText(result);
  }
}

SharedFile::~SharedFile() {
  // Closing is collective here too, and its result is lost; call close() first to learn of a
  // failure.
  if (handle_->file != MPI_FILE_NULL) MPI_File_close(&handle_->file);
}

std::unique_ptr<ByteSink> SharedFile::at(std::uint64_t offset) { return std::make_unique<OffsetSink>(*this, offset); }

bool SharedFile::writeAt(std::uint64_t offset, std::span<const std::byte> bytes) {
  if (handle_->file == MPI_FILE_NULL) return false;
  // Counts are ints: large pieces go in parts of 1 GiB.
  constexpr std::size_t kPart = std::size_t{1} << 30;
  // A piece of 2.5 GiB goes as 1, 1 and 0.5 GiB. After a failure, the parts before it stay
  // written.
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t part = std::min(kPart, bytes.size() - done);
    MPI_Status status;
    // Cleared so that a short write is not blamed on an older error.
    errno = 0;
    const int result = MPI_File_write_at(handle_->file, static_cast<MPI_Offset>(offset + done), bytes.data() + done,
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
  return true;
}

bool SharedFile::close() {
  // Also reached on a second call. The answer covers the file's whole life: an earlier failed open
  // or write gives false even when closing succeeds.
  if (handle_->file == MPI_FILE_NULL) return error_.empty();
  const int result = MPI_File_close(&handle_->file);
  handle_->file = MPI_FILE_NULL;
  if (result != MPI_SUCCESS && error_.empty()) error_ = mpiErrorText(result);
  return error_.empty();
}

}  // namespace morvane
