/*
 * Turns the state of output files, the run's parameters and the finished map into sentences for
 * the user; nothing here prints, writes or changes its arguments. The functions returning an
 * optional decide themselves whether there is anything to say, while those returning a plain
 * string expect the caller to have found the condition already. Both texts about a blow-up rest on
 * checkStability with the same four parameters, so the warning and the error report the same
 * Courant number.
 */
#include "driver/run_messages.hpp"

#include <cmath>
#include <cstring>

#include "base/text.hpp"
#include "field/stability.hpp"

namespace morvane {

// Serves a file that failed to open as well as one whose write or finish failed; the reason comes
// from the file itself, so pass the one that failed.
std::string cannotWrite(const OutputFile& file) { return "cannot write " + quoted(file.target()) + ": " + file.reason(); }

// For a failure of the commit, when every output has already been written and finished.
std::string cannotReplace(const OutputFile& file) {
  return "cannot replace " + quoted(file.target()) + ": " + file.reason();
}

std::string writtenInPlace(const OutputFile& file) {
  return quoted(file.target()) + " was written in place: no temporary file could be made beside it";
}

std::string setWithoutTurns(const OutputFile& file) {
  return "the directory of " + quoted(file.target()) +
         " could not be locked, since this run may write it but not read it: a run writing the same files "
         "at the same time could leave some of its files beside some of these";
}

std::optional<std::string> stabilityWarning(const GenerationParameters& p) {
  const Stability s = checkStability(p.viscosity, p.waveSpeed, p.timestep, p.nodeDistance);
  if (s.stable) return std::nullopt;
  // Negative damping goes first: lowering WAVE_SPEED, which the other message suggests, would not
  // cure it.
  if (s.dampingNegative) {
    return "VISCOSITY x TIMESTEP is negative: the damping feeds the waves, and the field "
           "blows up";
  }
  // The largest speed is rounded down, since rounding to nearest could print one above the bound:
  // 0.7071 is shown as 0.70, not 0.71.
  return "WAVE_SPEED x TIMESTEP / NODE_DISTANCE is " + fixed(s.courantNumber, 4) +
         ", above the stability bound 1/sqrt(2) = 0.7071: expect a checkerboard of "
         "spikes, then a field that is not finite. The largest stable WAVE_SPEED at this "
         "TIMESTEP and NODE_DISTANCE is " + fixed(std::floor(s.largestStableWaveSpeed * 100) / 100, 2);
}

std::optional<std::string> parameterWarning(const GenerationParameters& p) {
  if (p.timestep == 0.0f && p.iterations > 0) {
    return "TIMESTEP is 0: the waves do not move, so the map is its start field, random noise";
  }
  return std::nullopt;
}

std::string unstableMapError(const NormalisedMap& map, std::size_t nodes, const GenerationParameters& p,
                             const RunOptions* front, std::string_view afterwards) {
  const Stability s = checkStability(p.viscosity, p.waveSpeed, p.timestep, p.nodeDistance);
  // Names a parameter as the user's front end does, or as the usage does when `front` is null.
  const auto name = [&](std::string_view option, std::string_view positional) {
    return front != nullptr ? front->nameOf(option) : std::string(positional);
  };
  const std::string count = map.notFiniteBefore == nodes
                                ? "no node of the map is finite"
                                : std::to_string(map.notFiniteBefore) + " of " + std::to_string(nodes) +
                                      " nodes of the map are not finite";
  std::string why;
  if (s.dampingNegative) {
    why = name("--viscosity", "VISCOSITY") + " x " + name("--timestep", "TIMESTEP") +
          " is negative, so the damping feeds the waves";
  } else if (!s.stable) {
    why = name("--wave-speed", "WAVE_SPEED") + " x " + name("--timestep", "TIMESTEP") + " / " +
          name("--node-distance", "NODE_DISTANCE") + " is " + fixed(s.courantNumber, 4) +
          ", above the stability bound 1/sqrt(2) = 0.7071";
  } else {
    // Parameters within the bound can still end here, so the message then blames the heights
    // alone.
    why = "the heights grew beyond the float range";
  }
  return count + ": the run blew up (" + why + "); " + std::string(afterwards);
}

std::optional<std::string> mapWarning(const NormalisedMap& map, std::size_t nodes) {
  // An empty map has no heights to judge, and must not be called flat.
  if (nodes == 0) return std::nullopt;
  if (map.notFiniteBefore == 0 && map.range.lo == map.range.hi) {
    return "the map is flat (every node at height " + fixed(map.range.lo, 6) + "), so it is written as all zeros";
  }
  if (map.notFiniteBefore == 0) return std::nullopt;
  const std::string count = map.notFiniteBefore == nodes
                                ? "no node of the map is finite"
                                : std::to_string(map.notFiniteBefore) + " of " + std::to_string(nodes) +
                                      " nodes are not finite";
  // The count after normalising tells the two endings apart. Of 100 nodes with 3 not finite
  // before, 3 after means only those become 0, while 100 after means the whole map does.
  if (map.notFiniteAfter == nodes) {
    return count + " (the run blew up or started from heights beyond the float range), so "
                   "the map is written as all zeros";
  }
  return count + " (the run blew up), and they are written as 0";
}

std::string engineSettings(EngineTarget target, const HeightScale& scale, double cellSize,
                           std::int32_t side, HeightmapFormat format) {
  const double range = scale.high - scale.low;
  // A cell size of 2 and a range of 1024 m give X/Y scale 200.00 and Z scale 200.0000.
  if (target == EngineTarget::unreal) {
    // Unreal spans +-256 m at Z scale 100 and measures X/Y in centimetres.
    return "for Unreal, import with X/Y scale " + fixed(cellSize * 100.0, 2) + " and Z scale " +
           fixed(range * 100.0 / 512.0, 4) + " (the map spans " + fixed(range, 2) + " m)";
  }
  // Unity puts a raw file's first row at the terrain's z = 0 edge; the
  // file's rows run from the top of the preview (north) down.
  const std::string raw = format == HeightmapFormat::r16 || format == HeightmapFormat::raw8
                              ? std::string("import it with Depth Bit ") + (format == HeightmapFormat::r16 ? "16" : "8") +
                                    ", Byte Order Windows and Flip Vertically ticked (so that north, the preview's "
                                    "top, is +z), and "
                              : std::string();
  // A side of N samples spans N - 1 cells: 513 samples at cell size 2 make a width of 1024.00.
  return "for Unity, " + raw + "set the terrain's width and length to " + fixed(cellSize * (side - 1), 2) +
         " and its height to " + fixed(range, 2);
}

}  // namespace morvane
