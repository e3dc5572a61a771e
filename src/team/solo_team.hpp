#pragma once
// The team of one process, with no MPI at all: every collective call is
// answered at once, from this process's own values.

#include "team/team.hpp"

namespace morvane {

class SoloTeam final : public Team {
 public:
  int rank() const override { return 0; }
  int size() const override { return 1; }
  int machines() const override { return 1; }
  int ranksOnThisMachine() const override { return 1; }
  int rankOnThisMachine() const override { return 0; }

  std::optional<std::string> firstFailure(const std::optional<std::string>& mine) const override { return mine; }
  int broadcast(int value) const override { return value; }
  std::string broadcast(std::string text) const override { return text; }
  std::vector<std::uint64_t> broadcast(std::vector<std::uint64_t> values) const override { return values; }
  std::uint64_t sum(std::uint64_t value) const override { return value; }
  std::uint64_t sumBefore(std::uint64_t) const override { return 0; }
  std::vector<std::uint64_t> gatherToLead(std::uint64_t value) const override { return {value}; }
  std::vector<std::uint64_t> gatherToLead(std::span<const std::uint64_t> values) const override {
    return {values.begin(), values.end()};
  }
  std::vector<std::byte> allGather(std::span<const std::byte> mine) const override {
    return {mine.begin(), mine.end()};
  }
  void relay(std::span<std::byte> carried, const std::function<void(std::span<std::byte>)>& step) const override {
    step(carried);
  }
  // Each receive takes the send of the same tag at once; failed when one
  // has none or their sizes differ.
  std::unique_ptr<StartedTransfers> startExchange(std::span<const RowTransfer> sends,
                                                  std::span<const RowTransfer> receives) const override;
  // The file written with pwrite.
  std::unique_ptr<SharedFile> openShared(const std::string& path) const override;
  [[noreturn]] void abandon(int status) const override;
};

}  // namespace morvane
