#include "driver/planned_outputs.hpp"

#include <morvane/envi_header.hpp>
#include <morvane/erosion.hpp>
#include <morvane/preview.hpp>

#include <algorithm>
#include <map>
#include <variant>

#include "base/progress.hpp"
#include "base/text.hpp"
#include "driver/metadata.hpp"
#include "driver/run_messages.hpp"
#include "export/closed_tile.hpp"
#include "export/formats.hpp"
#include "export/georeference.hpp"
#include "field/crop.hpp"

namespace morvane {
namespace {

// A sidecar's text.
std::string sidecarText(const RunPlan& plan, const PlannedOutput& out) {
  switch (out.kind) {
    case OutputKind::header:
      return plan.placed ? enviHeader(out.width, out.height, plan.format, out.place)
                         : enviHeader(out.width, out.height, plan.format, plan.heightScale);
    case OutputKind::worldFile:
      return worldFileText(out.place);
    case OutputKind::auxXml: {
      // The code was taken when the plan was made, so PROJ knows it.
      const auto crs = crsFromEpsg(out.place.epsg.value_or(0));
      return std::holds_alternative<Crs>(crs) ? auxXmlText(std::get<Crs>(crs)) : std::string();
    }
    case OutputKind::metadata:
      return metadataJson(plan, out);
    case OutputKind::map:
    case OutputKind::preview:
    case OutputKind::mask:
    case OutputKind::stale:
      break;
  }
  return {};
}

}  // namespace

OpenedOutputs openPlannedOutputs(const RunPlan& plan, OutputOptions options, bool team) {
  OpenedOutputs opened;
  for (const PlannedOutput& out : plan.outputs) {
    opened.files.push_back(out.kind == OutputKind::stale ? OutputFile::removal(out.path, options)
                                                         : std::make_unique<OutputFile>(out.path, options));
    const OutputFile& file = *opened.files.back();
    if (!file.isOpen()) {
      opened.failure = cannotWrite(file);
      break;
    }
    // Every process writes the map's file: it cannot wait on one machine.
    if (team && file.writesInPlace()) {
      opened.failure = "cannot write " + quoted(out.path) + ": no temporary file can be made beside it";
      break;
    }
    if (plan.strict && file.writesInPlace()) {
      opened.failure = "cannot write " + quoted(out.path) +
                       ": no temporary file can be made beside it, and it would be written in place (--strict)";
      break;
    }
  }
  return opened;
}

std::optional<std::string> writePlannedOutputs(const RunPlan& plan, const HeightGrid* whole, const MaskGrids* masks,
                                               std::span<const std::unique_ptr<OutputFile>> files, int threads,
                                               const std::function<void(std::string_view)>& writing,
                                               bool holdSignalsAfter) {
  const FormatRow& format = formatRow(plan.format);
  // The preview shows the map itself, also when its file is closed into a tile.
  RgbImage previewImage;
  HeightGrid closed;
  if (whole != nullptr) {
    const bool preview = std::any_of(plan.outputs.begin(), plan.outputs.end(),
                                     [](const PlannedOutput& out) { return out.kind == OutputKind::preview; });
    // The preview's sea is the map's: the erosion's, or an island's lowest
    // third (the sea its shape gives it); a map without one is all land.
    std::optional<double> sea = masks != nullptr ? masks->seaInMap : std::nullopt;
    if (!sea && plan.edge == EdgeMode::island) sea = lowestThirdLevel(*whole);
    if (preview) previewImage = renderPreview(*whole, threads, plan.parameters.wrap, sea);
    if (plan.repeatEdges) closed = closeWrappedMap(*whole, threads);
  }
  const HeightGrid* map = plan.repeatEdges ? &closed : whole;
  // Tiles show as one stage, not one per tile.
  std::optional<StageProgress> tileStage;
  if (plan.tiles) tileStage.emplace("writing tiles", std::int64_t{plan.tiles->columns} * plan.tiles->rows);
  HeightGrid tile;
  // The masks as the map's file is: closed with --repeat-edges, then cut
  // into its tiles.
  std::map<MaskKind, HeightGrid> closedMasks;
  const auto maskGrid = [&](MaskKind kind) -> const HeightGrid* {
    const HeightGrid* grid = masks != nullptr ? masks->of(kind) : nullptr;
    if (grid == nullptr || !plan.repeatEdges) return grid;
    auto [at, made] = closedMasks.try_emplace(kind);
    if (made) at->second = closeWrappedMap(*grid, threads);
    return &at->second;
  };
  for (std::size_t k = 0; k < plan.outputs.size(); ++k) {
    const PlannedOutput& out = plan.outputs[k];
    OutputFile& file = *files[k];
    bool wrote = true;
    switch (out.kind) {
      case OutputKind::map:
        if (map != nullptr) {
          // Tiles share their edge samples with their neighbours'.
          if (plan.tiles) {
            tile = cropGrid(*map, out.column * (out.width - 1), out.row * (out.height - 1), out.width, out.height,
                            threads);
          }
          writing(out.path);
          wrote = format.writeMap(file, plan.tiles ? tile : *map, threads, out.place);
        }
        break;
      case OutputKind::preview:
        tileStage.reset();
        writing(out.path);
        wrote = writeRgbPng(file, previewImage, threads);
        break;
      case OutputKind::stale:
        break;  // removed at the commit, nothing written
      case OutputKind::mask: {
        writing(out.path);
        const HeightGrid* grid = maskGrid(out.mask);
        if (grid != nullptr && plan.tiles) {
          tile = cropGrid(*grid, out.column * (out.width - 1), out.row * (out.height - 1), out.width, out.height,
                          threads);
          grid = &tile;
        }
        wrote = grid != nullptr && formatRow(out.maskFormat).writeMap(file, *grid, threads, out.place);
        break;
      }
      default: {
        const std::string text = sidecarText(plan, out);
        wrote = file.write(std::as_bytes(std::span(text)));
        break;
      }
    }
    if (!wrote && file.error() == 0) {
      // The encoder failed, not the file.
      return "cannot write " + quoted(out.path) + ": the " +
             std::string(out.kind == OutputKind::preview ? "preview"
                         : out.kind == OutputKind::mask ? formatName(out.maskFormat)
                                                            : formatName(plan.format)) +
             " encoder failed";
    }
    if (!wrote || !file.finish()) return cannotWrite(file);
    if (tileStage && out.kind == OutputKind::map) tileStage->add(1);
  }
  tileStage.reset();
  std::vector<OutputFile*> set;
  for (const auto& file : files) set.push_back(file.get());
  // With holdSignalsAfter, a signal now no longer ends the run by itself:
  // one during the commit puts the old set back and fails the run, one
  // after it is too late.
  if (const OutputFile* failed = commitOutputs(set, holdSignalsAfter)) return cannotReplace(*failed);
  return std::nullopt;
}

}  // namespace morvane
