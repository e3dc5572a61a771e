#include "driver/heightmap_run.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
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
std::string jobLine(const Team& team, const std::vector<std::int32_t>& cuts, const std::optional<GhostDepths>& ghosts,
                    int threads, const GenerationParameters& p) {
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
  if (holding > 1 && ghosts) {
    const GhostDepths& depths = *ghosts;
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
            out.kind == OutputKind::mask || out.kind == OutputKind::stale) {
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
    me_ = static_cast<std::size_t>(team_.rank());
    layout_ = layoutFor(solved_, margin);
    if (whole_) {
      if (auto refusal = checkGridSize(solved_.width, solved_.height, physicalMemoryBytes())) {
        failure_ = margin > 0 ? *refusal + " (the map solved for --edge free, with " + std::to_string(margin) +
                                    " more nodes on every side)"
                              : *refusal;
      }
      return !failedAnywhere();
    }
    // Each band against its share of its machine's memory.
    const BandShape& shape = layout_.shape;
    if (shape.endRow > shape.firstRow) {
      const std::uint64_t columns = std::uint64_t(solved_.width) + (p_.wrap ? 2 : 0);
      const std::uint64_t rows = std::uint64_t(shape.endRow - shape.firstRow) + 2 * std::uint64_t(layout_.depths.ghost);
      const std::uint64_t needed = columns * rows * kBytesPerNode;
      const std::uint64_t share = physicalMemoryBytes() / static_cast<std::uint64_t>(here);
      if (share != 0 && needed > share) {
        failure_ = "map size " + std::to_string(solved_.width) + " x " + std::to_string(solved_.height) +
                   (margin > 0 ? " (solved for --edge free)" : "") + " is too large for " +
                   std::to_string(team_.size()) + " ranks: rank " + std::to_string(team_.rank()) + " holds rows " +
                   std::to_string(shape.firstRow) + " to " + std::to_string(shape.endRow - 1) + " and needs " +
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
        voice_.note(jobLine(team_, layout_.cuts, plan_.octaves.stacked() ? std::nullopt : std::optional(layout_.depths),
                            threads_, solved_));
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
    listening_.emplace(lead_ && !plan_.quiet ? voice_.progress(plan_.progress) : nullptr);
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
        masks_ = erodeWithMasks(rows_, plan_.erosion, plan_.relief, plan_.masks, threads_, plan_.seaLevel);
      } else {
        failure_ = field.message;
      }
      return !failedAnywhere();
    }
    if (plan_.octaves.stacked()) {
      BandRows rows(*this);
      EdgedField field = generateOctaves(p_, plan_.edge, plan_.margin, plan_.octaves, execution_, rows);
      // A failure without a message was agreed and said by the lead.
      if (!field.ok() && field.message.empty()) return false;
      if (field.ok()) {
        rows_ = std::move(field.heights);
      } else {
        failure_ = field.message;
      }
      return !failedAnywhere();
    }
    std::optional<HeightGrid> rows = solveBand(p_, plan_.margin);
    if (!rows) return false;
    rows_ = std::move(*rows);
    // The island edge of a band, by the whole map's lowest height.
    if (plan_.edge == EdgeMode::island) {
      if (const auto range = teamHeightRange(team_, rows_.samples(), threads_)) {
        shapeIsland(rows_, bands_[me_], p_.height, range->lo, threads_);
      }
    }
    return true;
  }

  // Each process's rows of a field solved with `margin` more nodes on
  // every side (a free edge's): the first band holding rows takes the
  // rows above the map too and the last those below; and the ghost rows
  // between them.
  struct BandLayout {
    std::vector<std::int32_t> cuts;
    BandShape shape;
    GhostDepths depths;
  };

  BandLayout layoutFor(const GenerationParameters& solved, std::int32_t margin) {
    BandLayout layout;
    layout.cuts = bands_;
    for (std::size_t r = 1; r < layout.cuts.size(); ++r) {
      layout.cuts[r] = bands_[r] == p_.height ? solved.height : bands_[r] + margin;
    }
    layout.shape = BandShape{solved.width, solved.height, layout.cuts[me_], layout.cuts[me_ + 1], solved.wrap};
    if (whole_) return layout;
    std::int32_t thinnest = solved.height;
    for (std::size_t r = 0; r + 1 < layout.cuts.size(); ++r) {
      if (layout.cuts[r + 1] > layout.cuts[r]) thinnest = std::min(thinnest, layout.cuts[r + 1] - layout.cuts[r]);
    }
    // Ghost rows come from one neighbour each, so no deeper than the
    // thinnest band; and every process must take the lead's depth, as
    // processes with other thread counts would choose others (which the
    // exchange cannot take).
    layout.depths = chooseGhostDepths(thinnest, std::max(solved.iterations, 1), threads_, execution_.solver.geometry);
    layout.depths.ghost = team_.broadcast(layout.depths.ghost);
    layout.depths.passesPerBlock = std::min(layout.depths.passesPerBlock, layout.depths.ghost);
    return layout;
  }

  // This process's rows (bands_) of the field of `q` (its size the map's)
  // solved with `margin`, band by band with the team; nothing when it
  // failed anywhere (the lead has said why).
  std::optional<HeightGrid> solveBand(const GenerationParameters& q, std::int32_t margin) {
    const GenerationParameters solved = withMargin(q, margin);
    const BandLayout layout = layoutFor(solved, margin);
    const BandShape& shape = layout.shape;
    const bool holds = shape.endRow > shape.firstRow;
    // The band's grids first, on every process: one that could not
    // allocate them must stop the others before they wait for its ghosts.
    std::unique_ptr<GhostedBand> band;
    try {
      if (holds) band = std::make_unique<GhostedBand>(shape, layout.depths, execution_.solver);
    } catch (const std::bad_alloc&) {
      failure_ = "rank " + std::to_string(team_.rank()) + ": " + outOfMemoryText(solved.width, solved.height) +
                 " (its band of rows " + std::to_string(shape.firstRow) + " to " + std::to_string(shape.endRow - 1) +
                 ")";
    }
    if (failedAnywhere()) return std::nullopt;
    HeightGrid rows(q.width, 0);
    if (band) {
      RandomSource start;
      if (q.seed) start.seed(*q.seed);
      const WaveCoefficients weights =
          computeWaveCoefficients(q.viscosity, q.waveSpeed, q.timestep, q.nodeDistance, q.stencil, q.grain);
      band->fill(q.minInitialHeight, q.maxInitialHeight, start);
      const std::unique_ptr<RowExchange> exchange =
          teamRowExchange(team_, neighbour(layout.cuts, team_.rank(), -1, q.wrap),
                          neighbour(layout.cuts, team_.rank(), 1, q.wrap));
      if (!band->solve(q.iterations, weights, exchange.get())) failure_ = "the ghost rows could not be exchanged";
      rows = band->takeFinal(q.iterations);
      if (margin > 0) {
        const std::int32_t top = bands_[me_] + margin - shape.firstRow;
        rows = cropGrid(rows, margin, top, q.width, bands_[me_ + 1] - bands_[me_], threads_);
      }
    }
    if (failedAnywhere()) return std::nullopt;
    return rows;
  }

  // The octaves' sum band by band: each process's rows of the octaves on
  // the map's grid solved with the team, the rows' sums and the range
  // agreed, a field made whole where the warp needs it.
  class BandRows : public OctaveRows {
   public:
    explicit BandRows(Run& run) : OctaveRows(run.bands_[run.me_], run.bands_[run.me_ + 1]), run_(run) {}

    EdgedField solveOnMapGrid(const GenerationParameters& q, EdgeMode, std::int32_t margin,
                              const ExecutionOptions&) override {
      EdgedField field;
      if (auto rows = run_.solveBand(q, margin)) {
        field.heights = std::move(*rows);
      } else {
        field.status = GenerationStatus::outOfMemory;
      }
      return field;
    }

    // A failure of solveBand's has been said and agreed; another is
    // agreed here, and the lead says the first.
    bool agree(EdgedField& field) override {
      if (!field.ok() && field.message.empty()) return false;
      std::optional<std::string> mine;
      if (!field.ok()) mine = field.message;
      const auto first = run_.team_.firstFailure(mine);
      if (!first) return true;
      if (run_.lead_) run_.voice_.error(*first);
      field.status = GenerationStatus::outOfMemory;
      field.message.clear();
      return false;
    }

    double sumOfRows(std::span<const double> rowSums) override {
      std::vector<std::uint64_t> bits(rowSums.size());
      for (std::size_t i = 0; i < rowSums.size(); ++i) bits[i] = std::bit_cast<std::uint64_t>(rowSums[i]);
      const std::vector<std::uint64_t> all = run_.team_.gatherToLead(std::span<const std::uint64_t>(bits));
      double total = 0.0;
      for (const std::uint64_t b : all) total += std::bit_cast<double>(b);
      return std::bit_cast<double>(run_.team_.broadcast(std::vector<std::uint64_t>{std::bit_cast<std::uint64_t>(total)})[0]);
    }

    HeightRange rangeOf(const HeightGrid& rows, int threads) override {
      return teamHeightRange(run_.team_, rows.samples(), threads).value_or(HeightRange{});
    }

    HeightGrid whole(HeightGrid rows) override {
      const Team& team = run_.team_;
      const std::vector<std::int32_t>& bands = run_.bands_;
      const auto width = static_cast<std::size_t>(rows.width());
      std::int32_t most = 0;
      for (std::size_t r = 0; r + 1 < bands.size(); ++r) most = std::max(most, bands[r + 1] - bands[r]);
      HeightGrid all(rows.width(), bands.back());
      // In pieces of at most 2^28 floats from each process (what one MPI
      // count can carry), each padded to the most rows any holds.
      const std::int32_t step = std::max<std::int32_t>(1, static_cast<std::int32_t>((std::size_t{1} << 28) / width));
      std::vector<float> piece;
      for (std::int32_t at = 0; at < most; at += step) {
        const std::int32_t count = std::min(step, most - at);
        piece.assign(static_cast<std::size_t>(count) * width, 0.0f);
        const std::int32_t mine = std::clamp(rows.height() - at, 0, count);
        std::copy_n(rows.data() + static_cast<std::size_t>(at) * width, static_cast<std::size_t>(mine) * width,
                    piece.data());
        const std::vector<std::byte> joined = team.allGather(std::as_bytes(std::span<const float>(piece)));
        for (std::size_t r = 0; r + 1 < bands.size(); ++r) {
          const std::int32_t theirs = std::clamp(bands[r + 1] - bands[r] - at, 0, count);
          std::memcpy(all.data() + static_cast<std::size_t>(bands[r] + at) * width,
                      joined.data() + r * piece.size() * sizeof(float),
                      static_cast<std::size_t>(theirs) * width * sizeof(float));
        }
      }
      return all;
    }

   private:
    Run& run_;
  };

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
      failure_ = writePlannedOutputs(plan_, whole_ ? &rows_ : nullptr, &masks_, files_, threads_, writing, true);
    }
    return !failedAnywhere();
  }

  // What the run ends with: the warnings of a written map, the engine's settings.
  void tellTheEnd() {
    if (!lead_) return;
    for (const auto& file : files_) {
      if (file->writesInPlace()) voice_.warning(writtenInPlace(*file));
    }
    // A single file is replaced whole whatever another run does; a set is
    // whole only when runs take turns.
    if (files_.size() > 1) {
      for (const auto& file : files_) {
        if (file->committedWithoutTurns()) {
          voice_.warning(setWithoutTurns(*file));
          break;
        }
      }
    }
    if (const auto text = mapWarning(found_, nodes())) voice_.warning(*text);
    if (plan_.engineNote) voice_.note(*plan_.engineNote);
  }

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
  std::size_t me_ = 0;
  BandLayout layout_;  // of the map solved
  std::vector<std::unique_ptr<OutputFile>> files_;
  std::unique_ptr<SharedFile> shared_;
  std::optional<ListeningTo> listening_;
  HeightGrid rows_;
  MaskGrids masks_;  // the masks the plan writes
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
