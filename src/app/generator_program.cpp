#include "app/generator_program.hpp"

#include <morvane/envi_header.hpp>
#include <morvane/heightmap_writer.hpp>
#include <morvane/preview.hpp>
#include <morvane/version.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "driver/generation.hpp"
#include "app/generator_command_line.hpp"
#include "app/metadata.hpp"
#include "app/run_messages.hpp"
#include "driver/size_check.hpp"
#include "app/terminal.hpp"
#include "base/progress.hpp"
#include "export/closed_tile.hpp"
#include "export/normalise_in_place.hpp"
#include "export/output_file.hpp"
#include "field/kernels.hpp"

namespace morvane {
namespace {

constexpr int kRunFailed = 1;
constexpr int kUsageFailed = 2;
constexpr std::string_view kProgram = "morvane-gen";


enum class OutputKind { map, header, metadata, preview };

struct Output {
  std::string path;
  std::string role;  // for messages: "OUTPUT", "the ENVI header", "--preview", ...
  OutputKind kind = OutputKind::map;
  std::int32_t column = 0;  // the tile, with --tiles
  std::int32_t row = 0;
};

// Every file the run writes, in the order it writes them: per tile (or for
// the one map) the map, its header and its metadata, then the preview.
std::vector<Output> outputsOf(const GeneratorOptions& o) {
  std::vector<Output> outputs;
  const TileGrid grid = o.tiles.value_or(TileGrid{});
  for (std::int32_t row = 0; row < grid.rows; ++row) {
    for (std::int32_t column = 0; column < grid.columns; ++column) {
      const std::string map = o.tiles ? tilePath(o.parameters.outputFile, column, row) : o.parameters.outputFile;
      const std::string role = o.tiles ? "a tile" : "OUTPUT";
      outputs.push_back({map, role, OutputKind::map, column, row});
      if (o.enviHeader) outputs.push_back({enviHeaderPath(map), "the ENVI header", OutputKind::header, column, row});
      if (o.metadata) outputs.push_back({metadataPath(map), "the metadata", OutputKind::metadata, column, row});
    }
  }
  if (o.preview) outputs.push_back({*o.preview, "--preview", OutputKind::preview});
  return outputs;
}

// The samples of tile (column, row) of `map`, which share their edges with
// the neighbouring tiles'.
HeightGrid tileOf(const HeightGrid& map, const TileGrid& grid, std::int32_t column, std::int32_t row) {
  const std::int32_t width = (map.width() - 1) / grid.columns + 1;
  const std::int32_t height = (map.height() - 1) / grid.rows + 1;
  HeightGrid tile(width, height);
  const std::size_t x0 = static_cast<std::size_t>(column) * static_cast<std::size_t>(width - 1);
  const std::size_t y0 = static_cast<std::size_t>(row) * static_cast<std::size_t>(height - 1);
  for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
    const float* from = map.data() + (y0 + y) * static_cast<std::size_t>(map.width()) + x0;
    std::copy(from, from + width, tile.data() + y * static_cast<std::size_t>(width));
  }
  return tile;
}

int generate(const GeneratorOptions& o, ExecutionOptions execution) {
  const GenerationParameters& p = o.parameters;
  if (o.threads) execution.solver.threads = *o.threads;
  const int threads = execution.solver.threads;

  const std::vector<Output> outputs = outputsOf(o);
  std::vector<std::string> paths;
  for (const Output& out : outputs) paths.push_back(out.path);
  if (const auto same = firstSameFile(paths)) {
    const Output& a = outputs[same->first];
    const Output& b = outputs[same->second];
    printUsageError(kProgram, b.role + " " + quoted(b.path) + " is the same file as " + a.role + " " + quoted(a.path));
    return kUsageFailed;
  }
  if (auto refusal = checkGridSize(p.width, p.height, physicalMemoryBytes())) {
    printError(kProgram, *refusal);
    return kRunFailed;
  }
  if (const auto warning = stabilityWarning(p)) printWarning(kProgram, *warning);

  // Every output is opened before the solve, so one that cannot be written
  // fails the run at once; none replaces its target before all are complete.
  std::vector<std::unique_ptr<OutputFile>> files;
  for (const Output& out : outputs) {
    files.push_back(std::make_unique<OutputFile>(out.path));
    if (!files.back()->isOpen()) {
      printError(kProgram, cannotWrite(*files.back()));
      return kRunFailed;
    }
  }

  ProgressBar bar(kProgram);
  const bool showProgress = !o.quiet && isatty(STDERR_FILENO) == 1;
  const ListeningTo listening(showProgress ? &bar : nullptr);

  GeneratedField field = generateCheckedField(p, execution);
  if (!field.ok()) {
    printError(kProgram, field.message);
    return kRunFailed;
  }
  // Only the final field is needed from here on.
  field.releaseSpareGrid();
  HeightGrid& normalised = field.finalGrid();
  const NormalisedMap found = normaliseInPlace(normalised, threads);

  const auto written = [&](OutputFile& file, bool wrote) {
    if (wrote && file.finish()) return true;
    printError(kProgram, cannotWrite(file));
    return false;
  };
  // The preview shows the map itself, also when its file is closed into a tile.
  RgbImage previewImage;
  if (o.preview) previewImage = renderPreview(normalised, threads, p.wrap);
  HeightGrid closed;
  if (o.repeatEdges) closed = closeWrappedMap(normalised, threads);
  const HeightGrid& map = o.repeatEdges ? closed : normalised;

  const HeightmapOptions fileOptions = heightmapOptions(o);
  const TileGrid grid = o.tiles.value_or(TileGrid{});
  // Tiles show as one stage, not one per tile.
  std::optional<StageProgress> tileStage;
  if (o.tiles) tileStage.emplace("writing tiles", std::int64_t{grid.columns} * grid.rows);
  HeightGrid tile;
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    const Output& out = outputs[k];
    OutputFile& file = *files[k];
    const HeightGrid* source = &map;
    HeightmapOptions tileOptions = fileOptions;
    if (o.tiles && out.kind != OutputKind::preview) {
      if (out.kind == OutputKind::map) tile = tileOf(map, grid, out.column, out.row);
      source = &tile;
      // A tile's node (0, 0) lies where it is in the whole map; rows go south.
      tileOptions.originX += fileOptions.cellSize * out.column * (tile.width() - 1);
      tileOptions.originY -= fileOptions.cellSize * out.row * (tile.height() - 1);
    }
    bool wrote = false;
    switch (out.kind) {
      case OutputKind::map:
        bar.nameOutput(out.path);
        wrote = writeHeightmap(file, *source, o.format, threads, tileOptions);
        break;
      case OutputKind::header: {
        const std::string header = enviHeader(source->width(), source->height(), o.format, o.heightScale);
        wrote = file.write(std::as_bytes(std::span(header)));
        break;
      }
      case OutputKind::metadata: {
        std::optional<TilePlace> place;
        if (o.tiles) place = TilePlace{out.column, out.row, grid.columns, grid.rows};
        const std::string json = metadataJson(o, source->width(), source->height(), place);
        wrote = file.write(std::as_bytes(std::span(json)));
        break;
      }
      case OutputKind::preview:
        tileStage.reset();
        bar.nameOutput(out.path);
        wrote = writeRgbPng(file, previewImage, threads);
        break;
    }
    if (!written(file, wrote)) return kRunFailed;
    if (tileStage && out.kind == OutputKind::map) tileStage->add(1);
  }
  tileStage.reset();
  for (const auto& file : files) {
    if (!file->commit()) {
      printError(kProgram, cannotReplace(*file));
      return kRunFailed;
    }
  }
  if (const auto warning = mapWarning(found, field.finalGrid().size())) printWarning(kProgram, *warning);
  if (o.target && o.heightScale) {
    const std::int64_t side = o.tiles ? (fileWidth(o) - 1) / o.tiles->columns + 1 : fileWidth(o);
    printLine(std::string(kProgram) + ": " +
              engineSettings(*o.target, *o.heightScale, fileOptions.cellSize, static_cast<std::int32_t>(side)));
  }
  return 0;
}

}  // namespace

int runGeneratorProgram(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto parsed = parseGeneratorCommandLine(arguments);
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    printUsageError(kProgram, error->message);
    return kUsageFailed;
  }
  const auto& command = std::get<GeneratorCommand>(parsed);
  switch (command.request) {
    case GeneratorRequest::help:
      print(stdout, kGeneratorHelpText);
      return 0;
    case GeneratorRequest::version:
      print(stdout, std::string(kProgram) + " " + std::string(version()) + "\n");
      return 0;
    case GeneratorRequest::generate:
      break;
  }
  auto execution = withForcedKernel(defaultExecutionOptions(), std::getenv(kKernelVariable));
  if (const auto* error = std::get_if<std::string>(&execution)) {
    printError(kProgram, *error);
    return kRunFailed;
  }
  const GenerationParameters& p = command.options.parameters;
  try {
    return generate(command.options, std::get<ExecutionOptions>(execution));
  } catch (const std::bad_alloc&) {
    // A buffer of the writers or the preview; the grids were checked earlier.
    printError(kProgram, outOfMemoryText(p.width, p.height));
    return kRunFailed;
  }
}

}  // namespace morvane
