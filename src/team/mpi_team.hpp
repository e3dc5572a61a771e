#pragma once
// The team of an MPI job: one process per rank of MPI_COMM_WORLD. Only
// this file's .cpp includes <mpi.h>; only the main thread calls MPI, the
// worker threads compute.

#include <memory>

#include "team/team.hpp"

namespace morvane {

class MpiTeam final : public Team {
 public:
  // MPI_Init_thread with `argc` and `argv`; the destructor finalizes.
  MpiTeam(int* argc, char*** argv);
  ~MpiTeam() override;
  MpiTeam(const MpiTeam&) = delete;
  MpiTeam& operator=(const MpiTeam&) = delete;

  int rank() const override { return rank_; }
  int size() const override { return size_; }
  int machines() const override { return machines_; }
  int ranksOnThisMachine() const override { return local_; }
  int rankOnThisMachine() const override { return localRank_; }

  std::optional<std::string> firstFailure(const std::optional<std::string>& mine) const override;
  int broadcast(int value) const override;
  std::string broadcast(std::string text) const override;
  std::vector<std::uint64_t> broadcast(std::vector<std::uint64_t> values) const override;
  std::uint64_t sum(std::uint64_t value) const override;
  std::uint64_t sumBefore(std::uint64_t value) const override;
  std::vector<std::uint64_t> gatherToLead(std::uint64_t value) const override;
  std::vector<std::uint64_t> gatherToLead(std::span<const std::uint64_t> values) const override;
  std::vector<std::byte> allGather(std::span<const std::byte> mine) const override;
  void relay(std::span<std::byte> carried, const std::function<void(std::span<std::byte>)>& step) const override;
  std::unique_ptr<StartedTransfers> startExchange(std::span<const RowTransfer> sends,
                                                  std::span<const RowTransfer> receives) const override;
  // MPI-IO, every rank writing its own offsets.
  std::unique_ptr<SharedFile> openShared(const std::string& path) const override;
  // MPI_Abort: the launcher ends every rank.
  [[noreturn]] void abandon(int status) const override;

 private:
  int rank_ = 0;
  int size_ = 1;
  int local_ = 1;
  int localRank_ = 0;
  int machines_ = 1;
};

}  // namespace morvane
