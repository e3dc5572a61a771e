#pragma once
// The MPI calls morvane-mpi makes, behind plain types, so that the run
// sequence reads as one program: who this process is, agreeing on failure,
// the ghost rows of a band, the range of the whole map, sums, and one file
// every process writes its part of. Only this file and its .cpp include
// <mpi.h>.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <morvane/byte_sink.hpp>

#include "export/height_range.hpp"
#include "field/ghosted_band.hpp"

namespace morvane {

class MpiSession {
 public:
  MpiSession(int* argc, char*** argv);
  ~MpiSession();
  MpiSession(const MpiSession&) = delete;
  MpiSession& operator=(const MpiSession&) = delete;

  int rank() const { return rank_; }
  int size() const { return size_; }
  int ranksOnThisMachine() const { return local_; }
  int rankOnThisMachine() const { return localRank_; }
  int machines() const { return machines_; }
  bool lead() const { return rank_ == 0; }

  // Every process passes what went wrong on it, if anything. When anything
  // did, all of them get a value back: on rank 0 the text of the lowest
  // failing rank, so that one line reports the run.
  std::optional<std::string> firstFailure(const std::optional<std::string>& mine) const;

  // Rank 0's value on every rank.
  std::string broadcast(std::string text) const;
  int broadcast(int value) const;

  // Sums over every rank, and the sum over the ranks before this one.
  std::uint64_t sum(std::uint64_t value) const;
  std::uint64_t sumBefore(std::uint64_t value) const;

  // Every rank's value, in rank order, on rank 0 (elsewhere empty).
  std::vector<std::uint64_t> gatherToLead(std::uint64_t value) const;
  // Every rank's values, joined in rank order, on rank 0 (elsewhere empty).
  std::vector<std::uint64_t> gatherToLead(std::span<const std::uint64_t> values) const;
  std::vector<std::uint64_t> broadcast(std::vector<std::uint64_t> values) const;

  // The range of the whole map, whose samples are the ranks' bands (some
  // empty) in rank order, by the exact rule of height_range.hpp; nothing
  // when every band is empty.
  std::optional<HeightRange> mapRange(std::span<const float> band, int threads) const;

  // Refreshes a band's ghost rows from the bands above and below it (ranks
  // `above` and `below`, either this one, or -1 for none).
  RowRefresh rowRefresh(int above, int below) const;

 private:
  int rank_ = 0;
  int size_ = 1;
  int local_ = 1;
  int localRank_ = 0;
  int machines_ = 1;
  struct Comms;
  std::unique_ptr<Comms> comms_;
};

// One file that every rank writes its part of, at its own offsets. Opened
// and closed by all ranks together; writes are each rank's own.
class SharedFile {
 public:
  // Opens `path` (which exists) for writing on every rank; check error().
  SharedFile(const MpiSession& mpi, const std::string& path);
  ~SharedFile();
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  // What failed, empty when nothing did.
  const std::string& error() const { return error_; }

  // A sink that writes from `offset` on, one write after the other.
  std::unique_ptr<ByteSink> at(std::uint64_t offset);
  bool writeAt(std::uint64_t offset, std::span<const std::byte> bytes);
  // Together on every rank; false (with error()) when closing failed here.
  bool close();

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::string error_;
};

}  // namespace morvane
