#pragma once
// The processes that make one map together, as a run sees them: who this
// one is, agreeing on failure, broadcasts, sums and gathers, rows passed
// between neighbours, and one file that every process writes its part of.
// A run is written once against this: the team of one (solo_team.hpp)
// answers each call at once, the MPI team (team/mpi_team.hpp) over MPI.
//
// Every call is collective unless it says otherwise: every process of the
// team makes it, in the same order, or the others wait for it forever.
// Process 0 is the lead: it opens and renames the files and speaks for the
// team.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "files/shared_file.hpp"

namespace morvane {

// Rows passed to or from another process: `rows` rows of `rowFloats`
// floats each, one after the other from `data`. `tag` tells apart the
// transfers between the same two processes.
struct RowTransfer {
  int peer = 0;
  int tag = 0;
  float* data = nullptr;
  std::size_t rows = 0;
  std::size_t rowFloats = 0;
};

// Transfers under way (Team::startExchange).
class StartedTransfers {
 public:
  enum class State { running, done, failed };
  virtual ~StartedTransfers() = default;
  // Whether all have ended, and well; does not wait.
  virtual State poll() = 0;
};

class Team {
 public:
  virtual ~Team() = default;

  // Not collective.
  virtual int rank() const = 0;
  virtual int size() const = 0;
  bool lead() const { return rank() == 0; }
  virtual int machines() const = 0;
  virtual int ranksOnThisMachine() const = 0;
  virtual int rankOnThisMachine() const = 0;

  // Every process passes what went wrong on it, if anything. When anything
  // did, all of them get a value back: on the lead the text of the lowest
  // failing process, so that one line reports the run.
  virtual std::optional<std::string> firstFailure(const std::optional<std::string>& mine) const = 0;

  // The lead's value on every process.
  virtual int broadcast(int value) const = 0;
  virtual std::string broadcast(std::string text) const = 0;
  virtual std::vector<std::uint64_t> broadcast(std::vector<std::uint64_t> values) const = 0;

  // Sums over every process, and over the processes before this one.
  virtual std::uint64_t sum(std::uint64_t value) const = 0;
  virtual std::uint64_t sumBefore(std::uint64_t value) const = 0;

  // Every process's value, in rank order, on the lead (elsewhere empty).
  virtual std::vector<std::uint64_t> gatherToLead(std::uint64_t value) const = 0;
  // Every process's values, joined in rank order, on the lead (elsewhere empty).
  virtual std::vector<std::uint64_t> gatherToLead(std::span<const std::uint64_t> values) const = 0;
  // Every process's bytes (the same count on each), in rank order, everywhere.
  virtual std::vector<std::byte> allGather(std::span<const std::byte> mine) const = 0;

  // A scan in rank order: process r takes `carried` from process r - 1
  // (process 0 starts from its own), applies `step` to it and hands it on;
  // every process gets back what the last one made.
  virtual void relay(std::span<std::byte> carried,
                     const std::function<void(std::span<std::byte>)>& step) const = 0;

  // Starts every send and receive at once and returns at once; the
  // transfers are under way until the returned one's poll() says they have
  // ended, and their rows must live and stay unchanged till then. A
  // process may be its own peer. Collective among the peers only, and
  // called, like poll(), on the process's main thread.
  virtual std::unique_ptr<StartedTransfers> startExchange(std::span<const RowTransfer> sends,
                                                          std::span<const RowTransfer> receives) const = 0;

  // Opens `path` (which exists) for writing on every process; check error().
  virtual std::unique_ptr<SharedFile> openShared(const std::string& path) const = 0;

  // Ends every process of the team with `status`, for a failure that left
  // this one unable to take part in the next collective call (not
  // collective: the others are ended wherever they wait).
  [[noreturn]] virtual void abandon(int status) const = 0;
};

}  // namespace morvane
