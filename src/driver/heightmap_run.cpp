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

RunEnd runSteps(const Team& team, const RunPlan& plan, ExecutionOptions execution, const char* forcedKernel,
                RunVoice& voice) {
  const GenerationParameters& p = plan.parameters;
  // The map solved: the map itself, or with the free edge a larger one.
  const std::int32_t margin = plan.margin;
  const GenerationParameters solved = withMargin(p, margin);
  const FormatRow& format = formatRow(plan.format);
  const bool lead = team.lead();
  // The whole map is held by one process.
  const bool whole = team.size() == 1;
  // What went wrong on this process; checked together with every process
  // before each step that needs them all, and reported once, by the lead.
  std::optional<std::string> failure;
  const auto failedAnywhere = [&] {
    const auto first = team.firstFailure(failure);
    if (first && lead) voice.error(*first);
    return first.has_value();
  };

  if (!whole && !plan.wholeMapSteps.empty()) {
    if (lead) {
      voice.usageError(plan.wholeMapSteps.front() +
                       " is not available in morvane-mpi; morvane-gen makes it from the same arguments");
    }
    return RunEnd::usage;
  }
  auto chosen = withForcedKernel(execution, forcedKernel);
  if (const auto* error = std::get_if<std::string>(&chosen)) failure = *error;
  if (failedAnywhere()) return RunEnd::failed;
  execution = std::get<ExecutionOptions>(chosen);

  // Usage: the lead speaks for the team.
  std::optional<std::pair<std::size_t, std::size_t>> same;
  bool refused = false;
  if (lead) {
    std::vector<std::string> paths;
    for (const PlannedOutput& out : plan.outputs) paths.push_back(out.path);
    same = firstSameFile(paths);
    if (same) {
      const PlannedOutput& a = plan.outputs[same->first];
      const PlannedOutput& b = plan.outputs[same->second];
      voice.usageError(b.role + " " + quoted(b.path) + " is the same file as " + a.role + " " + quoted(a.path));
    }
    // Ranks write their parts of the map's file at their own places: it must
    // be a file, not a device or a FIFO.
    struct stat st {};
    if (!same && !whole && stat(plan.outputs.front().path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      voice.usageError("OUTPUT " + quoted(plan.outputs.front().path) +
                       " is not a regular file, which the ranks need to write their parts of the map at their "
                       "places; write it on one rank");
      refused = true;
    }
    // A sidecar lies beside its map's file, which must be one.
    const PlannedOutput* map = nullptr;
    for (const PlannedOutput& out : plan.outputs) {
      if (same || refused) break;
      if (out.kind == OutputKind::map) map = &out;
      if (map == nullptr || out.kind == OutputKind::map || out.kind == OutputKind::preview ||
          out.kind == OutputKind::flowMap) {
        continue;
      }
      if (stat(map->path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        voice.usageError(map->role + " " + quoted(map->path) + " is not a regular file, so " + out.role + " " +
                         quoted(out.path) + " cannot lie beside it");
        refused = true;
      }
    }
  }
  if (team.broadcast(same || refused ? 1 : 0) != 0) return RunEnd::usage;

  // The CPUs this process may use, shared among the processes on its
  // machine (15 among 4 as 4, 4, 4 and 3).
  const int cpus = availableCpuCount();
  const int here = team.ranksOnThisMachine();
  const int threads = plan.threads ? *plan.threads
                                   : std::max(1, cpus / here + (team.rankOnThisMachine() < cpus % here ? 1 : 0));
  execution.solver.threads = threads;

  // Each process's rows of the map (`bands`), whole units of the format's
  // bands, and of the map solved (`cuts`): with a margin, the first band
  // holding rows takes the rows above the map too and the last those below.
  std::vector<std::int32_t> bands{0, p.height};
  GhostDepths depths;
  if (!whole) {
    bands = cutRows(p.height, team.broadcast(team.gatherToLead(static_cast<std::uint64_t>(threads))),
                    format.bandRows(p.width, p.height));
  }
  std::vector<std::int32_t> cuts = bands;
  for (std::size_t r = 1; r < cuts.size(); ++r) cuts[r] = bands[r] == p.height ? solved.height : bands[r] + margin;
  const auto me = static_cast<std::size_t>(team.rank());
  const BandShape shape{solved.width, solved.height, cuts[me], cuts[me + 1], p.wrap};
  const bool holdsRows = shape.endRow > shape.firstRow;
  if (whole) {
    if (auto refusal = checkGridSize(solved.width, solved.height, physicalMemoryBytes())) {
      failure = margin > 0 ? *refusal + " (the map solved for --edge free, with " + std::to_string(margin) +
                                 " more nodes on every side)"
                           : *refusal;
    }
  } else {
    std::int32_t thinnest = solved.height;
    for (std::size_t r = 0; r + 1 < cuts.size(); ++r) {
      if (cuts[r + 1] > cuts[r]) thinnest = std::min(thinnest, cuts[r + 1] - cuts[r]);
    }
    // Ghost rows come from one neighbour each, so no deeper than the
    // thinnest band; and every process must take the lead's depth, as
    // processes with other thread counts would choose others (which the
    // exchange cannot take).
    depths = chooseGhostDepths(thinnest, std::max(p.iterations, 1), threads, execution.solver.geometry);
    depths.ghost = team.broadcast(depths.ghost);
    depths.passesPerBlock = std::min(depths.passesPerBlock, depths.ghost);
    // Each band against its share of its machine's memory.
    if (holdsRows) {
      const std::uint64_t columns = std::uint64_t(solved.width) + (p.wrap ? 2 : 0);
      const std::uint64_t rows = std::uint64_t(shape.endRow - shape.firstRow) + 2 * std::uint64_t(depths.ghost);
      const std::uint64_t needed = columns * rows * kBytesPerNode;
      const std::uint64_t share = physicalMemoryBytes() / static_cast<std::uint64_t>(here);
      if (share != 0 && needed > share) {
        failure = "map size " + std::to_string(solved.width) + " x " + std::to_string(solved.height) +
                  (margin > 0 ? " (solved for --edge free)" : "") + " is too large for " +
                  std::to_string(team.size()) + " ranks: rank " + std::to_string(team.rank()) + " holds rows " +
                  std::to_string(shape.firstRow) + " to " + std::to_string(shape.endRow - 1) + " and needs " +
                  std::to_string(needed) + " bytes of memory, and its share of its machine is " +
                  std::to_string(share) + "; run it on more machines";
      }
    }
  }
  if (failedAnywhere()) return RunEnd::failed;
  // A warning, or with --strict the run's end.
  const auto warn = [&](const std::string& text) {
    if (plan.strict) {
      if (!failure) failure = text + "; nothing was written (--strict makes every warning an error)";
    } else {
      voice.warning(text);
    }
  };
  if (lead) {
    if (const auto warning = stabilityWarning(p)) warn(*warning);
    if (const auto warning = parameterWarning(p)) warn(*warning);
    if (voice.tellsJob() && !plan.quiet && !failure) voice.note(jobLine(team, cuts, depths, threads, solved));
  }
  if (failedAnywhere()) return RunEnd::failed;

  // Every output is opened before the solve, so one that cannot be written
  // fails the run at once; none replaces its target before all are
  // complete. The lead makes the files; with bands, every process opens
  // the map's temporary for its part.
  std::vector<std::unique_ptr<OutputFile>> files;
  if (lead) {
    OpenedOutputs opened = openPlannedOutputs(plan, OutputOptions{plan.sync}, !whole);
    files = std::move(opened.files);
    failure = std::move(opened.failure);
  }
  if (failedAnywhere()) return RunEnd::failed;
  std::unique_ptr<SharedFile> shared;
  if (!whole) {
    shared = team.openShared(team.broadcast(lead ? files.front()->writtenPath() : std::string()));
    if (!shared->error().empty()) failure = "cannot write " + quoted(p.outputFile) + ": " + shared->error();
    if (failedAnywhere()) return RunEnd::failed;
  }

  const ListeningTo listening(lead && !plan.quiet ? voice.progress() : nullptr);

  // The start field and the passes: the whole map here, or this process's
  // band, its ghost rows from the neighbouring bands.
  HeightGrid rows;
  HeightGrid flow;  // with --flow-map
  if (whole) {
    EdgedField field = generateEdgedField(p, plan.edge, margin, execution);
    if (field.ok()) {
      rows = std::move(field.heights);
      if (plan.erosion.steps > 0) erodeOverRelief(rows, plan.erosion, plan.relief, threads);
      if (plan.flowMapFormat) flow = flowMapOf(rows, plan.erosion, threads);
    } else {
      failure = field.message;
    }
  } else {
    // The band's grids first, on every process: one that could not
    // allocate them must stop the others before they wait for its ghosts.
    std::unique_ptr<GhostedBand> band;
    try {
      if (holdsRows) band = std::make_unique<GhostedBand>(shape, depths, execution.solver);
    } catch (const std::bad_alloc&) {
      failure = "rank " + std::to_string(team.rank()) + ": " + outOfMemoryText(solved.width, solved.height) +
                " (its band of rows " + std::to_string(shape.firstRow) + " to " +
                std::to_string(shape.endRow - 1) + ")";
    }
    if (failedAnywhere()) return RunEnd::failed;
    rows = HeightGrid(p.width, 0);
    if (band) {
      RandomSource start;
      if (p.seed) start.seed(*p.seed);
      const WaveCoefficients weights =
          computeWaveCoefficients(p.viscosity, p.waveSpeed, p.timestep, p.nodeDistance);
      band->fill(p.minInitialHeight, p.maxInitialHeight, start);
      const std::unique_ptr<RowExchange> exchange = teamRowExchange(
          team, neighbour(cuts, team.rank(), -1, p.wrap), neighbour(cuts, team.rank(), 1, p.wrap));
      if (!band->solve(p.iterations, weights, exchange.get())) failure = "the ghost rows could not be exchanged";
      rows = band->takeFinal(p.iterations);
      if (margin > 0) {
        const std::int32_t top = bands[me] + margin - shape.firstRow;
        rows = cropGrid(rows, margin, top, p.width, bands[me + 1] - bands[me], threads);
      }
    }
  }
  if (failedAnywhere()) return RunEnd::failed;

  // The island edge of a band, by the whole map's lowest height.
  if (!whole && plan.edge == MapEdge::island) {
    if (const auto range = teamHeightRange(team, rows.samples(), threads)) {
      shapeIsland(rows, bands[me], p.height, range->lo, threads);
    }
  }

  // One range for the whole map, then each band normalised by it.
  NormalisedMap found;
  if (whole) {
    found = normaliseInPlace(rows, threads);
  } else {
    if (const auto range = teamHeightRange(team, rows.samples(), threads)) {
      found = normaliseInPlace(rows, threads, *range);
    }
    found.notFiniteBefore = team.sum(found.notFiniteBefore);
    found.notFiniteAfter = team.sum(found.notFiniteAfter);
  }
  // A map that blew up is no use: nothing is written, unless asked.
  const std::size_t nodes = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
  if (lead && found.notFiniteBefore > 0 && !plan.allowUnstable) failure = unstableMapError(found, nodes, p);
  if (lead && plan.strict) {
    if (const auto warning = mapWarning(found, nodes)) warn(*warning);
  }
  if (failedAnywhere()) return RunEnd::failed;
  if (!whole) {

    // Every process writes its part of the map.
    if (lead) voice.writing(p.outputFile);
    bool ok = false;
    try {
      ok = format.writeBand(team, *shared, MapBand{rows, bands[me], p.width, p.height}, threads, plan.place);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    if (!ok) {
      failure = "cannot write " + quoted(p.outputFile) + ": " +
                (shared->error().empty() ? "out of memory" : shared->error());
    }
    if (!shared->close() && !failure) failure = "cannot write " + quoted(p.outputFile) + ": " + shared->error();
    if (failedAnywhere()) return RunEnd::failed;
  }

  // The lead writes the rest: with the whole map, the maps or tiles and the
  // preview; the sidecars; then every rename.
  if (lead) {
    const auto writing = [&](std::string_view path) { voice.writing(path); };
    failure = writePlannedOutputs(plan, whole ? &rows : nullptr, &flow, files, threads, writing, true);
  }
  if (failedAnywhere()) return RunEnd::failed;
  if (lead) {
    for (const auto& file : files) {
      if (file->writesInPlace()) voice.warning(writtenInPlace(*file));
    }
    if (const auto warning = mapWarning(found, nodes)) voice.warning(*warning);
    if (plan.engineNote) voice.note(*plan.engineNote);
  }
  return RunEnd::success;
}

}  // namespace

RunEnd runHeightmap(const Team& team, const RunPlan& plan, ExecutionOptions execution, const char* forcedKernel,
                    RunVoice& voice) {
  // A buffer that cannot be allocated (a writer's, the preview's, one of the
  // steps' that the run does not check on every process) ends the run with
  // its reason; the outputs are discarded as they close. In a team of
  // several, the others wait for this process at their next collective
  // call, so it says why in their stead and abandons the job.
  try {
    return runSteps(team, plan, std::move(execution), forcedKernel, voice);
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
