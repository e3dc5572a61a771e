#include "driver/heightmap_run.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/cpu.hpp"
#include "base/memory.hpp"
#include "base/text.hpp"
#include "driver/edges.hpp"
#include "driver/eroded_field.hpp"
#include "driver/free_edge.hpp"
#include "driver/generation.hpp"
#include "driver/octaves.hpp"
#include "driver/planned_outputs.hpp"
#include "driver/run_messages.hpp"
#include "driver/size_check.hpp"
#include "export/formats.hpp"
#include "export/height_range.hpp"
#include "export/normalise_in_place.hpp"
#include "files/output_file.hpp"
#include "field/crop.hpp"
#include "field/ghosted_band.hpp"
#include "field/island.hpp"
#include "field/random_source.hpp"
#include "field/wave_coefficients.hpp"

namespace morvane {
namespace {

// Band boundaries: process r holds rows [cuts[r], cuts[r + 1]), whole units
// in proportion to its threads (so that a process with fewer does not hold
// up the others at every exchange of ghost rows); processes beyond the
// units hold none.
std::vector<std::int32_t> cutRows(std::int32_t height, const std::vector<std::uint64_t>& threads, std::int32_t unit) {
  const std::int64_t units = (std::int64_t{height} + unit - 1) / unit;
  std::uint64_t total = 0;
  for (const auto t : threads) total += t;
  std::vector<std::int32_t> cuts(threads.size() + 1, 0);
  std::uint64_t before = 0;
  for (std::size_t r = 0; r < threads.size(); ++r) {
    before += threads[r];
    const auto share = static_cast<std::int64_t>(static_cast<std::uint64_t>(units) * before / total);
    cuts[r + 1] = static_cast<std::int32_t>(std::min<std::int64_t>(height, share * unit));
  }
  return cuts;
}

// The next process up or down the map (cyclic on a wrapped one) that holds
// rows; -1 for none.
int neighbour(const std::vector<std::int32_t>& cuts, int rank, int step, bool wrap) {
  const int ranks = static_cast<int>(cuts.size()) - 1;
  for (int k = 1; k <= ranks; ++k) {
    int other = rank + step * k;
    if (!wrap && (other < 0 || other >= ranks)) return -1;
    other = ((other % ranks) + ranks) % ranks;
    if (cuts[static_cast<std::size_t>(other) + 1] > cuts[static_cast<std::size_t>(other)]) return other;
  }
  return -1;
}

// The job as the lead sees it: ranks, machines, threads, the bands and
// what a rank sends of its ghost rows per refresh (both grids, both sides).
std::string jobLine(const Team& team, const std::vector<std::int32_t>& cuts, const GhostDepths& depths, int threads,
                    const GenerationParameters& p) {
  std::int32_t fewest = p.height;
  std::int32_t most = 0;
  int holding = 0;
  for (std::size_t r = 0; r + 1 < cuts.size(); ++r) {
    const std::int32_t rows = cuts[r + 1] - cuts[r];
    if (rows == 0) continue;
    ++holding;
    fewest = std::min(fewest, rows);
    most = std::max(most, rows);
  }
  std::string line = std::to_string(team.size()) + (team.size() == 1 ? " rank on " : " ranks on ") +
                     std::to_string(team.machines()) + (team.machines() == 1 ? " machine, " : " machines, ") +
                     std::to_string(threads) + (threads == 1 ? " thread" : " threads") + " on rank 0; ";
  line += fewest == most ? "bands of " + std::to_string(most) + (most == 1 ? " row" : " rows")
                         : "bands of " + std::to_string(fewest) + " to " + std::to_string(most) + " rows";
  if (holding < team.size()) line += " (" + std::to_string(team.size() - holding) + " ranks hold none)";
  if (holding > 1) {
    const double bytes = 2.0 * 2.0 * depths.ghost * (static_cast<double>(p.width) + (p.wrap ? 2.0 : 0.0)) *
                         sizeof(float);
    const std::string amount =
        bytes >= (1 << 20) ? fixed(bytes / (1 << 20), 1) + " MiB" : fixed(bytes / (1 << 10), 1) + " KiB";
    line += ", ghost rows " + std::to_string(depths.ghost) + " deep: up to " + amount + " sent per rank " +
            (depths.ghost == 1 ? std::string("every pass") : "every " + std::to_string(depths.ghost) + " passes");
  }
  return line;
}

// One run, step by step. Each step returns whether the run goes on; a step
// that stops it has said why (the lead reports, for the team). What went
// wrong on this process is kept in `failure` and checked with every
// process before each step that needs them all.
class Run {
 public:
  Run(const Team& team, const RunPlan& plan, ExecutionOptions execution, RunVoice& voice)
      : team_(team),
        plan_(plan),
        p_(plan.parameters),
        solved_(withMargin(plan.parameters, plan.margin)),
        format_(formatRow(plan.format)),
        execution_(std::move(execution)),
        voice_(voice),
        lead_(team.lead()),
        whole_(team.size() == 1) {}

  RunEnd run(const char* forcedKernel) {
    if (!refuseWhatNeedsTheWholeMap()) return RunEnd::usage;
    if (!chooseKernel(forcedKernel)) return RunEnd::failed;
    if (!refuseOutputsThatCannotBe()) return RunEnd::usage;
    for (const auto step : {&Run::shareTheRows, &Run::warn, &Run::openOutputs, &Run::solve, &Run::normalise,
                            &Run::writeTheBands, &Run::writeAndCommit}) {
      if (!(this->*step)()) return RunEnd::failed;
    }
    tellTheEnd();
    return RunEnd::success;
  }

 private:
  // Whether anything went wrong on any process; the lead reports the first.
  bool failedAnywhere() {
    const auto first = team_.firstFailure(failure_);
    if (first && lead_) voice_.error(*first);
    return first.has_value();
  }

  // A warning, or with --strict the run's end.
  void warning(const std::string& text) {
    if (plan_.strict) {
      if (!failure_) failure_ = text + "; nothing was written (--strict makes every warning an error)";
    } else {
      voice_.warning(text);
    }
  }

  // A team of several refuses what needs the whole map in one place.
  bool refuseWhatNeedsTheWholeMap() {
    if (whole_ || plan_.wholeMapSteps.empty()) return true;
    if (lead_) {
      voice_.usageError(plan_.wholeMapSteps.front() +
                        " is not available in morvane-mpi; morvane-gen makes it from the same arguments");
    }
    return false;
  }

  bool chooseKernel(const char* forcedKernel) {
    auto chosen = withForcedKernel(execution_, forcedKernel);
    if (const auto* error = std::get_if<std::string>(&chosen)) failure_ = *error;
    if (failedAnywhere()) return false;
    execution_ = std::get<ExecutionOptions>(chosen);
    return true;
  }

  // No two outputs may be one file, and the map's file and the files beside
  // it must be able to be what they are; the lead speaks for the team.
  bool refuseOutputsThatCannotBe() {
    std::optional<std::pair<std::size_t, std::size_t>> same;
    bool refused = false;
    if (lead_) {
      std::vector<std::string> paths;
      for (const PlannedOutput& out : plan_.outputs) paths.push_back(out.path);
      same = firstSameFile(paths);
      if (same) {
        const PlannedOutput& a = plan_.outputs[same->first];
        const PlannedOutput& b = plan_.outputs[same->second];
        voice_.usageError(b.role + " " + quoted(b.path) + " is the same file as " + a.role + " " + quoted(a.path));
      }
      // Ranks write their parts of the map's file at their own places: it
      // must be a file, not a device or a FIFO.
      struct stat st {};
      if (!same && !whole_ && stat(plan_.outputs.front().path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        voice_.usageError("OUTPUT " + quoted(plan_.outputs.front().path) +
                          " is not a regular file, which the ranks need to write their parts of the map at their "
                          "places; write it on one rank");
        refused = true;
      }
      // A sidecar lies beside its map's file, which must be one.
      const PlannedOutput* map = nullptr;
      for (const PlannedOutput& out : plan_.outputs) {
        if (same || refused) break;
        if (out.kind == OutputKind::map) map = &out;
        if (map == nullptr || out.kind == OutputKind::map || out.kind == OutputKind::preview ||
            out.kind == OutputKind::flowMap || out.kind == OutputKind::stale) {
          continue;
        }
        if (stat(map->path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
          voice_.usageError(map->role + " " + quoted(map->path) + " is not a regular file, so " + out.role + " " +
                            quoted(out.path) + " cannot lie beside it");
          refused = true;
        }
      }
    }
    return team_.broadcast(same || refused ? 1 : 0) == 0;
  }

  // The threads of this process, each process's rows, the ghost rows
  // between them, and the memory they need.
  bool shareTheRows() {
    // The CPUs this process may use, shared among the processes on its
    // machine (15 among 4 as 4, 4, 4 and 3).
    const int cpus = availableCpuCount();
    const int here = team_.ranksOnThisMachine();
    threads_ = plan_.threads ? *plan_.threads
                             : std::max(1, cpus / here + (team_.rankOnThisMachine() < cpus % here ? 1 : 0));
    execution_.solver.threads = threads_;

    // Each process's rows of the map (`bands`), whole units of the format's
    // bands, and of the map solved (`cuts`): with a margin, the first band
    // holding rows takes the rows above the map too and the last those below.
    const std::int32_t margin = plan_.margin;
    bands_ = {0, p_.height};
    if (!whole_) {
      bands_ = cutRows(p_.height, team_.broadcast(team_.gatherToLead(static_cast<std::uint64_t>(threads_))),
                       format_.bandRows(p_.width, p_.height));
    }
    cuts_ = bands_;
    for (std::size_t r = 1; r < cuts_.size(); ++r) {
      cuts_[r] = bands_[r] == p_.height ? solved_.height : bands_[r] + margin;
    }
    me_ = static_cast<std::size_t>(team_.rank());
    shape_ = BandShape{solved_.width, solved_.height, cuts_[me_], cuts_[me_ + 1], p_.wrap};
    if (whole_) {
      if (auto refusal = checkGridSize(solved_.width, solved_.height, physicalMemoryBytes())) {
        failure_ = margin > 0 ? *refusal + " (the map solved for --edge free, with " + std::to_string(margin) +
                                    " more nodes on every side)"
                              : *refusal;
      }
      return !failedAnywhere();
    }
    std::int32_t thinnest = solved_.height;
    for (std::size_t r = 0; r + 1 < cuts_.size(); ++r) {
      if (cuts_[r + 1] > cuts_[r]) thinnest = std::min(thinnest, cuts_[r + 1] - cuts_[r]);
    }
    // Ghost rows come from one neighbour each, so no deeper than the
    // thinnest band; and every process must take the lead's depth, as
    // processes with other thread counts would choose others (which the
    // exchange cannot take).
    depths_ = chooseGhostDepths(thinnest, std::max(p_.iterations, 1), threads_, execution_.solver.geometry);
    depths_.ghost = team_.broadcast(depths_.ghost);
    depths_.passesPerBlock = std::min(depths_.passesPerBlock, depths_.ghost);
    // Each band against its share of its machine's memory.
    if (holdsRows()) {
      const std::uint64_t columns = std::uint64_t(solved_.width) + (p_.wrap ? 2 : 0);
      const std::uint64_t rows = std::uint64_t(shape_.endRow - shape_.firstRow) + 2 * std::uint64_t(depths_.ghost);
      const std::uint64_t needed = columns * rows * kBytesPerNode;
      const std::uint64_t share = physicalMemoryBytes() / static_cast<std::uint64_t>(here);
      if (share != 0 && needed > share) {
        failure_ = "map size " + std::to_string(solved_.width) + " x " + std::to_string(solved_.height) +
                   (margin > 0 ? " (solved for --edge free)" : "") + " is too large for " +
                   std::to_string(team_.size()) + " ranks: rank " + std::to_string(team_.rank()) + " holds rows " +
                   std::to_string(shape_.firstRow) + " to " + std::to_string(shape_.endRow - 1) + " and needs " +
                   std::to_string(needed) + " bytes of memory, and its share of its machine is " +
                   std::to_string(share) + "; run it on more machines";
      }
    }
    return !failedAnywhere();
  }

  // The parameters' warnings, and the job's line.
  bool warn() {
    if (lead_) {
      if (const auto text = stabilityWarning(p_)) warning(*text);
      if (const auto text = parameterWarning(p_)) warning(*text);
      if (voice_.tellsJob() && !plan_.quiet && !failure_) {
        voice_.note(jobLine(team_, cuts_, depths_, threads_, solved_));
      }
    }
    return !failedAnywhere();
  }

  // Every output is opened before the solve, so one that cannot be written
  // fails the run at once; none replaces its target before all are
  // complete. The lead makes the files; with bands, every process opens
  // the map's temporary for its part.
  bool openOutputs() {
    if (lead_) {
      OpenedOutputs opened = openPlannedOutputs(plan_, OutputOptions{plan_.sync}, !whole_);
      files_ = std::move(opened.files);
      failure_ = std::move(opened.failure);
    }
    if (failedAnywhere()) return false;
    if (!whole_) {
      shared_ = team_.openShared(team_.broadcast(lead_ ? files_.front()->writtenPath() : std::string()));
      if (!shared_->error().empty()) failure_ = "cannot write " + quoted(p_.outputFile) + ": " + shared_->error();
      if (failedAnywhere()) return false;
    }
    listening_.emplace(lead_ && !plan_.quiet ? voice_.progress() : nullptr);
    return true;
  }

  // The start field and the passes: the whole map here, or this process's
  // band, its ghost rows from the neighbouring bands; then the whole map's
  // edge and erosion, or a band's island.
  bool solve() {
    if (whole_) {
      EdgedField field = generateOctaves(p_, plan_.edge, plan_.margin, plan_.octaves, execution_);
      if (field.ok()) {
        rows_ = std::move(field.heights);
        if (plan_.erosion.steps > 0) erodeOverRelief(rows_, plan_.erosion, plan_.relief, threads_);
        if (plan_.flowMapFormat) flow_ = flowMapOf(rows_, plan_.erosion, threads_);
      } else {
        failure_ = field.message;
      }
      return !failedAnywhere();
    }
    if (!solveTheBand()) return false;
    // The island edge of a band, by the whole map's lowest height.
    if (plan_.edge == EdgeMode::island) {
      if (const auto range = teamHeightRange(team_, rows_.samples(), threads_)) {
        shapeIsland(rows_, bands_[me_], p_.height, range->lo, threads_);
      }
    }
    return true;
  }

  bool solveTheBand() {
    // The band's grids first, on every process: one that could not
    // allocate them must stop the others before they wait for its ghosts.
    std::unique_ptr<GhostedBand> band;
    try {
      if (holdsRows()) band = std::make_unique<GhostedBand>(shape_, depths_, execution_.solver);
    } catch (const std::bad_alloc&) {
      failure_ = "rank " + std::to_string(team_.rank()) + ": " + outOfMemoryText(solved_.width, solved_.height) +
                 " (its band of rows " + std::to_string(shape_.firstRow) + " to " +
                 std::to_string(shape_.endRow - 1) + ")";
    }
    if (failedAnywhere()) return false;
    rows_ = HeightGrid(p_.width, 0);
    if (band) {
      RandomSource start;
      if (p_.seed) start.seed(*p_.seed);
      const WaveCoefficients weights =
          computeWaveCoefficients(p_.viscosity, p_.waveSpeed, p_.timestep, p_.nodeDistance);
      band->fill(p_.minInitialHeight, p_.maxInitialHeight, start);
      const std::unique_ptr<RowExchange> exchange = teamRowExchange(
          team_, neighbour(cuts_, team_.rank(), -1, p_.wrap), neighbour(cuts_, team_.rank(), 1, p_.wrap));
      if (!band->solve(p_.iterations, weights, exchange.get())) failure_ = "the ghost rows could not be exchanged";
      rows_ = band->takeFinal(p_.iterations);
      if (plan_.margin > 0) {
        const std::int32_t top = bands_[me_] + plan_.margin - shape_.firstRow;
        rows_ = cropGrid(rows_, plan_.margin, top, p_.width, bands_[me_ + 1] - bands_[me_], threads_);
      }
    }
    return !failedAnywhere();
  }

  // One range for the whole map, then each band normalised by it. A map
  // that blew up is no use: nothing is written, unless asked.
  bool normalise() {
    if (whole_) {
      found_ = normaliseInPlace(rows_, threads_);
    } else {
      if (const auto range = teamHeightRange(team_, rows_.samples(), threads_)) {
        found_ = normaliseInPlace(rows_, threads_, *range);
      }
      found_.notFiniteBefore = team_.sum(found_.notFiniteBefore);
      found_.notFiniteAfter = team_.sum(found_.notFiniteAfter);
    }
    if (lead_ && found_.notFiniteBefore > 0 && !plan_.allowUnstable) failure_ = unstableMapError(found_, nodes(), p_);
    if (lead_ && plan_.strict) {
      if (const auto text = mapWarning(found_, nodes())) warning(*text);
    }
    return !failedAnywhere();
  }

  // With bands, every process writes its part of the map.
  bool writeTheBands() {
    if (whole_) return true;
    if (lead_) voice_.writing(p_.outputFile);
    bool ok = false;
    try {
      ok = format_.writeBand(team_, *shared_, MapBand{rows_, bands_[me_], p_.width, p_.height}, threads_, plan_.place);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    if (!ok) {
      failure_ = "cannot write " + quoted(p_.outputFile) + ": " +
                 (shared_->error().empty() ? "out of memory" : shared_->error());
    }
    if (!shared_->close() && !failure_) failure_ = "cannot write " + quoted(p_.outputFile) + ": " + shared_->error();
    return !failedAnywhere();
  }

  // The lead writes the rest: with the whole map, the maps or tiles and the
  // preview; the sidecars; then every rename.
  bool writeAndCommit() {
    if (lead_) {
      const auto writing = [&](std::string_view path) { voice_.writing(path); };
      failure_ = writePlannedOutputs(plan_, whole_ ? &rows_ : nullptr, &flow_, files_, threads_, writing, true);
    }
    return !failedAnywhere();
  }

  // What the run ends with: the warnings of a written map, the engine's settings.
  void tellTheEnd() {
    if (!lead_) return;
    for (const auto& file : files_) {
      if (file->writesInPlace()) voice_.warning(writtenInPlace(*file));
    }
    if (const auto text = mapWarning(found_, nodes())) voice_.warning(*text);
    if (plan_.engineNote) voice_.note(*plan_.engineNote);
  }

  bool holdsRows() const { return shape_.endRow > shape_.firstRow; }
  std::size_t nodes() const { return static_cast<std::size_t>(p_.width) * static_cast<std::size_t>(p_.height); }

  const Team& team_;
  const RunPlan& plan_;
  const GenerationParameters& p_;
  // The map solved: the map itself, or with the free edge a larger one.
  const GenerationParameters solved_;
  const FormatRow& format_;
  ExecutionOptions execution_;
  RunVoice& voice_;
  const bool lead_;
  const bool whole_;  // the whole map is held by one process

  std::optional<std::string> failure_;
  int threads_ = 1;
  std::vector<std::int32_t> bands_;
  std::vector<std::int32_t> cuts_;
  std::size_t me_ = 0;
  BandShape shape_{};
  GhostDepths depths_;
  std::vector<std::unique_ptr<OutputFile>> files_;
  std::unique_ptr<SharedFile> shared_;
  std::optional<ListeningTo> listening_;
  HeightGrid rows_;
  HeightGrid flow_;  // with --flow-map
  NormalisedMap found_;
};

}  // namespace

RunEnd runHeightmap(const Team& team, const RunPlan& plan, ExecutionOptions execution, const char* forcedKernel,
                    RunVoice& voice) {
  // A buffer that cannot be allocated (a writer's, the preview's, one of the
  // steps' that the run does not check on every process) ends the run with
  // its reason; the outputs are discarded as they close. In a team of
  // several, the others wait for this process at their next collective
  // call, so it says why in their stead and abandons the job.
  try {
    return Run(team, plan, std::move(execution), voice).run(forcedKernel);
  } catch (const std::bad_alloc&) {
    const std::string reason = outOfMemoryText(plan.parameters.width, plan.parameters.height);
    if (team.size() == 1) {
      voice.error(reason);
      return RunEnd::failed;
    }
    voice.error("rank " + std::to_string(team.rank()) + ": " + reason);
    team.abandon(1);
  }
  return RunEnd::failed;  // not reached: abandon() ends the process
}

}  // namespace morvane
