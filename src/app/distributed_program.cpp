#include "app/distributed_program.hpp"

#include <morvane/envi_header.hpp>
#include <morvane/raw_writers.hpp>
#include <morvane/version.hpp>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "driver/generation.hpp"
#include "app/generator_command_line.hpp"
#include "app/metadata.hpp"
#include "app/mpi_session.hpp"
#include "app/run_messages.hpp"
#include "driver/size_check.hpp"
#include "app/terminal.hpp"
#include "base/cpu.hpp"
#include "base/memory.hpp"
#include "export/normalise_in_place.hpp"
#include "export/output_file.hpp"
#include "export/pgm_samples.hpp"
#include "export/png_writer.hpp"
#include "export/tiff_writer.hpp"
#include "field/ghosted_band.hpp"
#include "field/kernels.hpp"
#include "field/random_source.hpp"
#include "field/wave_coefficients.hpp"

namespace morvane {
namespace {

constexpr int kRunFailed = 1;
constexpr int kUsageFailed = 2;
constexpr std::string_view kProgram = "morvane-mpi";


// What morvane-gen can do and morvane-mpi cannot: each needs the whole map
// in one place.
std::optional<std::string> unsupported(const GeneratorOptions& o) {
  const std::string rest = " is not available in morvane-mpi; morvane-gen makes it from the same arguments";
  if (o.preview) return "--preview" + rest;
  if (o.tiles) return "--tiles" + rest;
  if (o.repeatEdges) return "--repeat-edges" + rest;
  if (o.format == HeightmapFormat::exr) return "the format " + std::string(formatName(o.format)) + rest;
  return std::nullopt;
}

// Rows that a band boundary must be a multiple of, so that each rank's part
// of the file is its own: the rows the PNG writer deflates as one piece, a
// row of GeoTIFF tiles.
std::int32_t rowUnit(HeightmapFormat format, std::int32_t width, std::int32_t height) {
  if (format == HeightmapFormat::png8 || format == HeightmapFormat::png16) {
    return static_cast<std::int32_t>(grayPngRowsPerBand(width, height, format == HeightmapFormat::png8 ? 8 : 16));
  }
  if (format == HeightmapFormat::tiff32 || format == HeightmapFormat::tiff16) return kTiffTileSide;
  return 1;
}

// Band boundaries: rank r holds rows [cuts[r], cuts[r + 1]), whole units in
// proportion to its threads (so that a rank with fewer does not hold up the
// others at every exchange of ghost rows); ranks beyond the units hold none.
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

// The next rank up or down the map (cyclic on a wrapped one) that holds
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

int bytesPerSample(HeightmapFormat format) {
  switch (format) {
    case HeightmapFormat::raw8:
      return 1;
    case HeightmapFormat::r32:
      return 4;
    default:
      return 2;
  }
}

// This rank's part of the map's file: its rows where they lie, and what
// rank 0 adds before and after them.
bool writeBand(const MpiSession& mpi, SharedFile& file, const GeneratorOptions& o, const HeightGrid& rows,
               std::int32_t firstRow, int threads) {
  const GenerationParameters& p = o.parameters;
  const std::uint64_t rowBytes = std::uint64_t(p.width) * static_cast<std::uint64_t>(bytesPerSample(o.format));
  bool ok = true;
  switch (o.format) {
    case HeightmapFormat::raw8:
    case HeightmapFormat::r16:
    case HeightmapFormat::r32:
    case HeightmapFormat::pgm16: {
      std::uint64_t head = 0;
      if (o.format == HeightmapFormat::pgm16) {
        const std::string header = pgmHeader(p.width, p.height);
        head = header.size();
        if (mpi.lead()) ok = file.writeAt(0, std::as_bytes(std::span(header)));
      }
      if (rows.size() == 0) return ok;
      const auto sink = file.at(head + std::uint64_t(firstRow) * rowBytes);
      switch (o.format) {
        case HeightmapFormat::raw8:
          return ok && writeRaw8(*sink, rows, threads);
        case HeightmapFormat::r16:
          return ok && writeR16(*sink, rows, threads);
        case HeightmapFormat::r32:
          return ok && writeR32(*sink, rows, threads, o.heightScale.value_or(HeightScale{}));
        default:
          return ok && writePgm16Samples(*sink, rows, threads);
      }
    }
    case HeightmapFormat::png8:
    case HeightmapFormat::png16: {
      // Each rank deflates its rows; their places follow from the sizes of
      // the ranks before, and rank 0 writes the head and the tail.
      const int bitDepth = o.format == HeightmapFormat::png8 ? 8 : 16;
      MemorySink head;
      writeGrayPngHead(head, p.width, p.height, bitDepth);
      MemorySink mine;
      // A rank that fails here still takes part in what follows, or the
      // others would wait for it.
      PngRowsWritten written{true, 1, 0};
      try {
        if (rows.size() > 0) written = writeGrayPngRows(mine, rows, p.height, firstRow, bitDepth, threads);
      } catch (const std::bad_alloc&) {
        written.ok = false;
      }
      const std::uint64_t before = mpi.sumBefore(mine.bytes().size());
      const std::uint64_t total = mpi.sum(mine.bytes().size());
      const std::vector<std::uint64_t> adlers = mpi.gatherToLead(written.adler);
      const std::vector<std::uint64_t> lengths = mpi.gatherToLead(written.bytes);
      ok = written.ok && file.writeAt(head.bytes().size() + before, mine.bytes());
      if (mpi.lead()) {
        std::uint32_t adler = 1;
        for (std::size_t r = 0; r < adlers.size(); ++r) {
          adler = combineAdler(adler, static_cast<std::uint32_t>(adlers[r]), lengths[r]);
        }
        MemorySink tail;
        writePngTail(tail, adler);
        ok = ok && file.writeAt(0, head.bytes()) && file.writeAt(head.bytes().size() + total, tail.bytes());
      }
      return ok;
    }
    case HeightmapFormat::tiff32:
    case HeightmapFormat::tiff16: {
      // Each rank compresses the tiles of its rows; rank 0 lays out the file
      // from every tile's size and writes all but the tiles; each rank writes
      // its tiles where the layout puts them.
      const int bits = o.format == HeightmapFormat::tiff32 ? 32 : 16;
      // As for PNG, a rank that fails here still takes part; too few tile
      // sizes make the layout fail on rank 0, and so every rank.
      const HeightmapOptions geo = heightmapOptions(o);
      CompressedTiles tiles{true, {}};
      try {
        if (rows.size() > 0) {
          tiles = compressTiffTiles(rows, firstRow, p.height, bits, geo.heights.value_or(HeightScale{}), threads);
        }
      } catch (const std::bad_alloc&) {
        tiles = {};
      }
      std::vector<std::uint64_t> sizes;
      for (const auto& tile : tiles.tiles) sizes.push_back(tile.size());
      const std::vector<std::uint64_t> allSizes = mpi.gatherToLead(std::span<const std::uint64_t>(sizes));
      TiffLayout layout;
      try {
        if (mpi.lead()) layout = layOutGeoTiff(p.width, p.height, bits, geo, allSizes);
      } catch (const std::bad_alloc&) {
        layout = {};
      }
      const std::vector<std::uint64_t> offsets = mpi.broadcast(layout.ok ? layout.tileOffsets : std::vector<std::uint64_t>{});
      const std::uint64_t firstTile = mpi.sumBefore(sizes.size());
      if (!tiles.ok || offsets.size() < firstTile + sizes.size()) return false;
      for (const auto& [at, bytes] : layout.parts) ok = ok && file.writeAt(at, std::as_bytes(std::span(bytes)));
      for (std::size_t t = 0; ok && t < tiles.tiles.size(); ++t) {
        ok = file.writeAt(offsets[firstTile + t], std::as_bytes(std::span(tiles.tiles[t])));
      }
      return ok;
    }
    default:
      return false;
  }
}

// The job as rank 0 sees it: ranks, machines, threads, the bands and what
// a rank sends of its ghost rows per refresh (both grids, both sides).
std::string jobLine(const MpiSession& mpi, const std::vector<std::int32_t>& cuts, const GhostDepths& depths,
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
  std::string line = std::to_string(mpi.size()) + (mpi.size() == 1 ? " rank on " : " ranks on ") +
                     std::to_string(mpi.machines()) + (mpi.machines() == 1 ? " machine, " : " machines, ") +
                     std::to_string(threads) + (threads == 1 ? " thread" : " threads") + " on rank 0; ";
  line += fewest == most ? "bands of " + std::to_string(most) + (most == 1 ? " row" : " rows")
                         : "bands of " + std::to_string(fewest) + " to " + std::to_string(most) + " rows";
  if (holding < mpi.size()) line += " (" + std::to_string(mpi.size() - holding) + " ranks hold none)";
  if (holding > 1) {
    const double bytes = 2.0 * 2.0 * depths.ghost * (static_cast<double>(p.width) + (p.wrap ? 2.0 : 0.0)) *
                         sizeof(float);
    const std::string amount = bytes >= (1 << 20) ? fixed(bytes / (1 << 20), 1) + " MiB" : fixed(bytes / (1 << 10), 1) + " KiB";
    line += ", ghost rows " + std::to_string(depths.ghost) + " deep: up to " + amount + " sent per rank " +
            (depths.ghost == 1 ? std::string("every pass") : "every " + std::to_string(depths.ghost) + " passes");
  }
  return line;
}

// The output files rank 0 opens before the solve: the map (which every rank
// then writes through MPI-IO), its header and its metadata.
struct Outputs {
  std::unique_ptr<OutputFile> map;
  std::unique_ptr<OutputFile> header;
  std::unique_ptr<OutputFile> metadata;

  std::vector<OutputFile*> all() const {
    std::vector<OutputFile*> files{map.get()};
    if (header) files.push_back(header.get());
    if (metadata) files.push_back(metadata.get());
    return files;
  }
};

int generate(const MpiSession& mpi, const GeneratorOptions& o, ExecutionOptions execution) {
  const GenerationParameters& p = o.parameters;
  const bool lead = mpi.lead();
  // What went wrong on this rank; checked together with every rank before
  // each step that needs them all, and reported once, by rank 0.
  std::optional<std::string> failure;
  const auto failedAnywhere = [&] {
    const auto first = mpi.firstFailure(failure);
    if (first && lead) printError(kProgram, *first);
    return first.has_value();
  };

  // Usage: a tool for the whole job; rank 0 speaks for it.
  std::vector<std::string> paths{p.outputFile};
  if (o.enviHeader) paths.push_back(enviHeaderPath(p.outputFile));
  if (o.metadata) paths.push_back(metadataPath(p.outputFile));
  const auto same = lead ? firstSameFile(paths) : std::nullopt;
  if (same) {
    const char* roles[] = {"OUTPUT", o.enviHeader ? "the ENVI header" : "the metadata", "the metadata"};
    printUsageError(kProgram, std::string(roles[same->second]) + " " + quoted(paths[same->second]) +
                    " is the same file as " + roles[same->first] + " " + quoted(paths[same->first]));
  }
  if (mpi.broadcast(same ? 1 : 0) != 0) return kUsageFailed;

  // The CPUs this rank may use, shared among the ranks on its machine (15
  // among 4 as 4, 4, 4 and 3).
  const int cpus = availableCpuCount();
  const int here = mpi.ranksOnThisMachine();
  const int threads =
      o.threads ? *o.threads : std::max(1, cpus / here + (mpi.rankOnThisMachine() < cpus % here ? 1 : 0));
  execution.solver.threads = threads;
  const std::vector<std::int32_t> cuts =
      cutRows(p.height, mpi.broadcast(mpi.gatherToLead(static_cast<std::uint64_t>(threads))),
              rowUnit(o.format, p.width, p.height));
  const auto me = static_cast<std::size_t>(mpi.rank());
  const BandShape shape{p.width, p.height, cuts[me], cuts[me + 1], p.wrap};
  const bool holdsRows = shape.endRow > shape.firstRow;
  std::int32_t thinnest = p.height;
  for (std::size_t r = 0; r + 1 < cuts.size(); ++r) {
    if (cuts[r + 1] > cuts[r]) thinnest = std::min(thinnest, cuts[r + 1] - cuts[r]);
  }
  // Ghost rows come from one neighbour each, so no deeper than the thinnest
  // band; and every rank must take rank 0's depth, as ranks with other
  // thread counts would choose others (which the exchange cannot take).
  GhostDepths depths = chooseGhostDepths(thinnest, std::max(p.iterations, 1), threads, execution.solver.geometry);
  depths.ghost = mpi.broadcast(depths.ghost);
  depths.passesPerBlock = std::min(depths.passesPerBlock, depths.ghost);

  // Each rank's band against its share of its machine's memory.
  if (holdsRows) {
    const std::uint64_t columns = std::uint64_t(p.width) + (p.wrap ? 2 : 0);
    const std::uint64_t rows = std::uint64_t(shape.endRow - shape.firstRow) + 2 * std::uint64_t(depths.ghost);
    const std::uint64_t needed = columns * rows * kBytesPerNode;
    const std::uint64_t share = physicalMemoryBytes() / static_cast<std::uint64_t>(mpi.ranksOnThisMachine());
    if (share != 0 && needed > share) {
      failure = "map size " + std::to_string(p.width) + " x " + std::to_string(p.height) + " is too large for " +
                std::to_string(mpi.size()) + " ranks: rank " + std::to_string(mpi.rank()) + " holds rows " +
                std::to_string(shape.firstRow) + " to " + std::to_string(shape.endRow - 1) + " and needs " +
                std::to_string(needed) + " bytes of memory, and its share of its machine is " +
                std::to_string(share) + "; run it on more machines";
    }
  }
  if (failedAnywhere()) return kRunFailed;
  if (lead) {
    if (const auto warning = stabilityWarning(p)) printWarning(kProgram, *warning);
    if (!o.quiet) printLine(std::string(kProgram) + ": " + jobLine(mpi, cuts, depths, threads, p));
  }

  // Every output is opened before the solve; rank 0 makes the files, and
  // every rank opens the map's temporary for its part.
  Outputs outputs;
  if (lead) {
    outputs.map = std::make_unique<OutputFile>(p.outputFile);
    if (o.enviHeader) outputs.header = std::make_unique<OutputFile>(enviHeaderPath(p.outputFile));
    if (o.metadata) outputs.metadata = std::make_unique<OutputFile>(metadataPath(p.outputFile));
    for (OutputFile* file : outputs.all()) {
      if (!file->isOpen()) {
        failure = cannotWrite(*file);
        break;
      }
    }
  }
  if (failedAnywhere()) return kRunFailed;
  const std::string written = mpi.broadcast(lead ? outputs.map->writtenPath() : std::string());
  SharedFile file(mpi, written);
  if (!file.error().empty()) failure = "cannot write " + quoted(p.outputFile) + ": " + file.error();
  if (failedAnywhere()) return kRunFailed;

  ProgressBar bar(kProgram);
  const bool showProgress = lead && !o.quiet && isatty(STDERR_FILENO) == 1;
  const ListeningTo listening(showProgress ? &bar : nullptr);

  // The band's grids first, on every rank: a rank that could not allocate
  // them must stop the others before they wait for its ghost rows.
  std::unique_ptr<GhostedBand> band;
  try {
    if (holdsRows) band = std::make_unique<GhostedBand>(shape, depths, execution.solver);
  } catch (const std::bad_alloc&) {
    failure = "rank " + std::to_string(mpi.rank()) + ": " + outOfMemoryText(p.width, p.height) +
              " (its band of rows " + std::to_string(shape.firstRow) + " to " + std::to_string(shape.endRow - 1) +
              ")";
  }
  if (failedAnywhere()) return kRunFailed;

  // The start field by jumping ahead, then the passes, ghost rows from the
  // neighbouring bands.
  HeightGrid rows(p.width, 0);
  if (band) {
    RandomSource start;
    if (p.seed) start.seed(*p.seed);
    const WaveCoefficients weights = computeWaveCoefficients(p.viscosity, p.waveSpeed, p.timestep, p.nodeDistance);
    band->fill(p.minInitialHeight, p.maxInitialHeight, start);
    const RowRefresh refresh =
        mpi.rowRefresh(neighbour(cuts, mpi.rank(), -1, p.wrap), neighbour(cuts, mpi.rank(), 1, p.wrap));
    if (!band->solve(p.iterations, weights, refresh)) failure = "the ghost rows could not be exchanged";
    rows = band->takeFinal(p.iterations);
    band.reset();
  }
  if (failedAnywhere()) return kRunFailed;

  // One range for the whole map, then each band normalised by it.
  NormalisedMap found;
  if (const auto range = mpi.mapRange(rows.samples(), threads)) {
    found = normaliseInPlace(rows, threads, *range);
  }
  found.notFiniteBefore = mpi.sum(found.notFiniteBefore);
  found.notFiniteAfter = mpi.sum(found.notFiniteAfter);

  if (lead) bar.nameOutput(p.outputFile);
  bool ok = false;
  try {
    ok = writeBand(mpi, file, o, rows, shape.firstRow, threads);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) failure = "cannot write " + quoted(p.outputFile) + ": " + (file.error().empty() ? "out of memory" : file.error());
  if (!file.close() && !failure) failure = "cannot write " + quoted(p.outputFile) + ": " + file.error();
  if (failedAnywhere()) return kRunFailed;

  // Rank 0 finishes: the small files, then every rename.
  if (lead) {
    const auto put = [&](OutputFile& out, const std::string& text) {
      if (!out.write(std::as_bytes(std::span(text))) || !out.finish()) failure = cannotWrite(out);
    };
    if (!outputs.map->finish()) failure = cannotWrite(*outputs.map);
    if (!failure && outputs.header) put(*outputs.header, enviHeader(p.width, p.height, o.format, o.heightScale));
    if (!failure && outputs.metadata) put(*outputs.metadata, metadataJson(o, p.width, p.height, std::nullopt));
    for (OutputFile* out : outputs.all()) {
      if (failure) break;
      if (!out->commit()) failure = cannotReplace(*out);
    }
  }
  if (failedAnywhere()) return kRunFailed;
  if (lead) {
    const std::size_t nodes = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
    if (const auto warning = mapWarning(found, nodes)) printWarning(kProgram, *warning);
    if (o.target && o.heightScale) {
      printLine(std::string(kProgram) + ": " +
                engineSettings(*o.target, *o.heightScale, heightmapOptions(o).cellSize, p.width));
    }
  }
  return 0;
}

}  // namespace

int runDistributedProgram(int argc, char** argv) {
  MpiSession mpi(&argc, &argv);
  // A write past a file-size limit fails with EFBIG and is reported, rather
  // than ending one rank and leaving the others waiting.
  std::signal(SIGXFSZ, SIG_IGN);
  const bool lead = mpi.lead();
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto parsed = parseGeneratorCommandLine(arguments);
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    if (lead) printUsageError(kProgram, error->message);
    return kUsageFailed;
  }
  const auto& command = std::get<GeneratorCommand>(parsed);
  switch (command.request) {
    case GeneratorRequest::help:
      if (lead) {
        print(stdout, "Usage: mpiexec -n N morvane-mpi [options] OUTPUT WIDTH HEIGHT ITERATIONS [...]\n"
                      "morvane-gen's arguments, the map shared among the N ranks, and morvane-gen's bytes;\n"
                      "not available: --preview, --tiles, --repeat-edges and the format exr.\n\n");
        print(stdout, kGeneratorHelpText);
      }
      return 0;
    case GeneratorRequest::version:
      if (lead) print(stdout, std::string(kProgram) + " " + std::string(version()) + "\n");
      return 0;
    case GeneratorRequest::generate:
      break;
  }
  if (const auto reason = unsupported(command.options)) {
    if (lead) printUsageError(kProgram, *reason);
    return kUsageFailed;
  }
  auto execution = withForcedKernel(defaultExecutionOptions(), std::getenv(kKernelVariable));
  if (const auto* error = std::get_if<std::string>(&execution)) {
    if (lead) printError(kProgram, *error);
    return kRunFailed;
  }
  return generate(mpi, command.options, std::get<ExecutionOptions>(execution));
}

}  // namespace morvane
