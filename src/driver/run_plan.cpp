/*
 * Turns the options a front end read into a checked plan of the run, or into the first message
 * that says what is wrong with them. The checks run in a fixed order over one shared Resolving
 * record. Edges and single values come first, then sizes and passes, then the erosion, and the
 * later ones read what the earlier ones filled in. With files wanted, the format, the place on the
 * ground and the header are checked next, and once the place is set the list of outputs is laid
 * out from the finished plan. Messages name an option as the user wrote it, through nameOf and
 * wordOf. Many rules between options ask only about options given on this line, so that a config's
 * unused settings are not refused.
 */
#include "driver/run_plan.hpp"

#include <morvane/envi_header.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/text.hpp"
#include "driver/feature_size.hpp"
#include "driver/free_edge.hpp"
#include "driver/metadata.hpp"
#include "driver/run_messages.hpp"
#include "export/crs.hpp"
#include "erosion/diffusion_steps.hpp"
#include "export/formats.hpp"
#include "export/georeference.hpp"
#include "export/number_text.hpp"

namespace morvane {

// Three spellings are tried in turn: the one the user gave, the front end's own name for an option
// that was not given, then the table's name. So a message can also name an option the user still
// has to add, in the front end's spelling.
std::string RunOptions::nameOf(std::string_view option) const {
  if (const auto at = given.find(option); at != given.end()) return at->second.name;
  if (const auto at = names.find(option); at != names.end()) return at->second;
  return std::string(option);
}

// A default or a number set without its option has no entry in `given`; callers that may meet one
// pass the value's own text as `otherwise`, so that the message still shows a value.
std::string RunOptions::wordOf(std::string_view option, std::string otherwise) const {
  const auto at = given.find(option);
  return at == given.end() ? otherwise : at->second.word;
}

// An option taken from --config has an entry in `given` and still counts as not asked for. The
// value checks use contains or the value itself instead, and so do cover a config.
bool RunOptions::asked(std::string_view option) const {
  const auto at = given.find(option);
  return at != given.end() && !at->second.fromConfig;
}

std::string formatNameList() {
  std::string list;
  const auto formats = formatTable();
  for (std::size_t k = 0; k < formats.size(); ++k) {
    // The last name is joined with " or " and the ones between with commas, so three names read
    // "a, b or c" and two read "a or b".
    if (k > 0) list += k + 1 == formats.size() ? " or " : ", ";
    list += formats[k].name;
  }
  return list;
}

std::string knownExtensionList() {
  std::string list;
  for (const FormatRow& row : formatTable()) {
    for (const std::string_view e : row.extensions) {
      // A row's extension list can hold empty entries; without this skip the message would offer a
      // bare "." as an extension.
      if (e.empty()) continue;
      if (!list.empty()) list += ", ";
      list += '.';
      list += e;
      list += " (";
      list += row.name;
      list += ')';
    }
  }
  return list;
}

namespace {

using Problem = std::optional<UsageError>;

// Sizes and passes arrive as 64-bit numbers and are stored as 32-bit ones. Refusing what is above
// this limit before the cast keeps the cast from changing the value.
constexpr std::int32_t kLargestSide = std::numeric_limits<std::int32_t>::max();

// Whether `option` takes `v` on a map of width x height: the checks below
// and the ranges front ends show (the option schema's) are one rule. An
// option without a range takes nothing (every option asked here has one; a
// test holds it so).
bool takes(std::string_view option, double v, std::int32_t width = 0, std::int32_t height = 0) {
  const std::optional<NumberRange> range = numberRangeOf(option, width, height);
  if (!range) return false;
  const NumberRange& r = *range;
  // Each end of the range counts as inside only when its `Taken` flag is set. NaN and infinities
  // fail first, even where the range has no upper end. A whole range also refuses fractions: 2.5
  // has the floor 2 and fails.
  return std::isfinite(v) && (v > r.lowest || (r.lowestTaken && v == r.lowest)) &&
         (v < r.highest || (r.highestTaken && v == r.highest)) && (!r.whole || v == std::floor(v));
}

// The numbers `option` takes, in words, for a message.
std::string rangeWordsOf(std::string_view option) {
  const std::optional<NumberRange> range = numberRangeOf(option, 0, 0);
  return range ? rangeText(*range) : std::string("the numbers it takes");
}

// "raw8, r16 and r32".
std::string headerlessNames() {
  return formatNamesWhere([](const FormatRow& f) { return f.headerless; });
}

// What the options resolve to, filled check by check.
struct Resolving {
  // Both members are references: the options are only read, and the checks write straight into the
  // caller's plan. The options and the plan must outlive this record. The other fields hold
  // results that later checks need in their resolved type, such as the edge mode instead of its
  // name.
  const RunOptions& o;
  RunPlan& plan;
  EdgeMode edge = EdgeMode::pinned;
  std::optional<TileGrid> tiles;
  std::optional<EngineTarget> target;
  std::optional<HeightScale> heights;
  std::optional<int> epsg;

  std::string name(std::string_view option) const { return o.nameOf(option); }
  // The option's value as given, quoted.
  std::string word(std::string_view option) const { return quoted(o.wordOf(option)); }
  // A message of a lower floor that begins with the option's table name,
  // with the front end's name for it.
  UsageError spelled(std::string message, std::string_view option) const {
    // The name is replaced only at the very start of the message, so the caller must pass the
    // table name that the lower function begins with. A message that begins otherwise goes out
    // unchanged.
    if (message.starts_with(option)) message.replace(0, option.size(), name(option));
    return UsageError{std::move(message)};
  }
};

// The edges: by name or by the wrap.
Problem resolveEdges(Resolving& r) {
  const RunOptions& o = r.o;
  // Only two options asked for on this line clash. A wrap or an edge that came from a config
  // passes this test, and the order of the assignments below decides.
  if (o.asked("--wrap") && o.asked("--edge")) {
    return UsageError{r.name("--wrap") + " and " + r.name("--edge") + " both set the edges; give one of them"};
  }
  if (o.edge) {
    const auto edge = edgeFromName(*o.edge);
    if (!edge) {
      return UsageError{r.name("--edge") + " does not know " + quoted(*o.edge) + " (use pinned, free, island or wrap)"};
    }
    r.edge = *edge;
  }
  // Applied after the name, so the wrap wins wherever both are set and were not refused above.
  if (o.wrap) r.edge = EdgeMode::wrap;
  return std::nullopt;
}

// The octaves: their count and roughness, the first one's feature size,
// and every octave's grid and passes.
// The octaves' count and roughness, whose ranges do not depend on the map.
Problem resolveOctaveValues(const Resolving& r) {
  // Kept apart from resolveOctaves because checkOptionValues runs it without any map size. A check
  // that needs the width, the height or the passes does not belong here.
  const RunOptions& o = r.o;
  if (o.octaves && !takes("--octaves", static_cast<double>(*o.octaves))) {
    return UsageError{r.name("--octaves") + " needs a whole number from 1 to " + std::to_string(kMostOctaves) +
                      ", not " + r.word("--octaves")};
  }
  if (o.roughness && !takes("--roughness", *o.roughness)) {
    return UsageError{r.name("--roughness") + " needs a number from 0 to " + shortestText(kMostRoughness) +
                      ", not " + r.word("--roughness")};
  }
  return std::nullopt;
}

// Called from resolveParameters once the sizes and the passes are final, since the warp's range
// depends on the sizes and the feature size can be derived from the passes.
Problem resolveOctaves(Resolving& r) {
  const RunOptions& o = r.o;
  Octaves& octaves = r.plan.octaves;
  if (auto problem = resolveOctaveValues(r)) return problem;
  const GenerationParameters& p = r.plan.parameters;
  // The largest warp is the shorter side of the map, so the real width and height go into the
  // range here: on a 512 x 256 map the message gives 256 as the limit.
  if (o.warp && !takes("--warp", *o.warp, p.width, p.height)) {
    return UsageError{r.name("--warp") + " needs a number of nodes from 0 to the shorter side (" +
                      std::to_string(std::min(p.width, p.height)) + "), not " + r.word("--warp")};
  }
  if (o.grain) {
    const auto [angle, strength] = *o.grain;
    // The strength test is written as a negated range so that NaN, which fails every comparison,
    // is refused too. The angle has no range; it only has to be finite.
    if (!std::isfinite(angle) || !(strength >= 0.0 && strength <= 1.0)) {
      return UsageError{r.name("--grain") + " needs ANGLE,STRENGTH: an angle in degrees and a strength from 0 to 1, not " +
                        r.word("--grain")};
    }
    // A strength of 0 is no grain: the plain field keeps its own stencil.
    if (strength > 0.0) {
      // `p` above refers to these same parameters, so the grain and its stencil are already in
      // place when `p` is handed on to planOctaves below.
      r.plan.parameters.grain = Grain{angle, strength};
      r.plan.parameters.stencil = Stencil::nineNeighbours;
    }
  }
  // The cast is safe because resolveOctaveValues has limited the count to 1 through kMostOctaves.
  // Without the option the run has one octave.
  octaves.count = static_cast<std::int32_t>(o.octaves.value_or(1));
  if (o.roughness) octaves.roughness = *o.roughness;
  if (o.warp) octaves.warp = *o.warp;
  // A roughness from a config is let through with one octave, while one asked for on this line is
  // refused because there is no second octave for it to shape.
  if (octaves.count == 1 && o.asked("--roughness")) {
    return UsageError{r.name("--roughness") + " shapes the octaves, and this run has one: give " +
                      r.name("--octaves") + " N"};
  }
  // A run that is not stacked leaves before a feature size is looked for. Otherwise a plain run of
  // 0 passes, which gives no feature size, would be refused here.
  if (!octaves.stacked()) return std::nullopt;
  // Records where the first octave's length came from: true when it is worked out from the passes,
  // false when the user gave the feature size itself.
  octaves.byPasses = !o.featureSize;
  if (o.featureSize) {
    octaves.length = *o.featureSize;
  } else if (const auto length = featureSizeOfPasses(p)) {
    octaves.length = *length;
  } else {
    // Either more octaves or a warp can bring a run this far, so the message blames the octaves
    // when there are several and the warp when there is just one.
    const std::string option = octaves.count > 1 ? "--octaves" : "--warp";
    return UsageError{r.name(option) + (octaves.count > 1 ? " halves" : " takes") +
                      " the feature size the passes give, and these give none: it needs ITERATIONS above 0 and "
                      "VISCOSITY, WAVE_SPEED, TIMESTEP and NODE_DISTANCE above 0"};
  }
  // Only a refusal is used here; the octaves that were planned are dropped. The call makes an
  // impossible stack fail now, as a usage error, and not later in the run.
  const auto planned = planOctaves(p, r.edge, octaves);
  if (const auto* problem = std::get_if<std::string>(&planned)) return r.spelled(*problem, "--octaves");
  return std::nullopt;
}

// The sizes, the seed and the real numbers.
Problem resolveParameters(Resolving& r) {
  const RunOptions& o = r.o;
  GenerationParameters& p = r.plan.parameters;
  // The front end's parameters are copied whole, and the sizes, seed, wrap and passes are then
  // overwritten from the wider, checked options. Nothing may be written into the plan's parameters
  // before this line, or the copy would undo it.
  p = o.parameters;
  // A run for the heights only has no output file, so an empty name is refused only when files are
  // wanted.
  if (o.files && p.outputFile.empty()) return UsageError{r.name("OUTPUT") + " must not be empty"};
  // Together with the next check this demands exactly one of the two: both given is ambiguous, and
  // with neither there would be no number of passes.
  if (o.featureSize && o.passes) {
    return UsageError{r.name("--feature-size") + " " + r.word("--feature-size") + " and " + r.name("--passes") + " " +
                      r.word("--passes") + " both set the passes; give one of them"};
  }
  if (!o.featureSize && !o.passes) {
    return UsageError{"give " + r.name("--passes") + ", or " + r.name("--feature-size")};
  }
  struct Size {
    std::string_view option;
    std::int64_t value;
    std::int64_t lowest;
    std::int32_t GenerationParameters::*field;
  };
  // One loop checks the lower limit, the upper limit and the narrowing for all three. The passes
  // may be 0, the sides may not. With a feature size the passes stand at 0 here and are replaced
  // further down.
  const Size sizes[] = {{"WIDTH", o.width, 1, &GenerationParameters::width},
                        {"HEIGHT", o.height, 1, &GenerationParameters::height},
                        {"--passes", o.passes.value_or(0), 0, &GenerationParameters::iterations}};
  for (const Size& size : sizes) {
    if (size.value < size.lowest) {
      return UsageError{r.name(size.option) + " must be at least " + std::to_string(size.lowest) + ", not " +
                        r.word(size.option)};
    }
    if (size.value > kLargestSide) {
      return UsageError{r.name(size.option) + " must be at most " + std::to_string(kLargestSide) + ", not " +
                        r.word(size.option)};
    }
    p.*size.field = static_cast<std::int32_t>(size.value);
  }
  // Reduced modulo 2^32, as morvane reduces every seed it reads.
  p.seed.reset();
  // The casts keep the low 32 bits and read them as a signed number: 4294967301 becomes 5, and -1
  // stays -1.
  if (o.seed) p.seed = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*o.seed)));
  r.plan.randomSeed = o.randomSeed;
  for (const RealParameter& real : kRealParameters) {
    // Beyond the float range a number is an infinity, as 'inf' would be.
    if (!std::isfinite(p.*real.field)) {
      return UsageError{r.name(real.option) + " must be a number that a 32-bit float holds (at most 3.4e38 either "
                        "way), not " + quoted(o.wordOf(real.option, shortestText(p.*real.field)))};
    }
  }
  // Set from the resolved edge and not from the option, so that `--edge wrap` and `--wrap` give
  // the same parameters. It comes before the calls below, which are handed `p`.
  p.wrap = r.edge == EdgeMode::wrap;
  if (o.featureSize) {
    if (!std::isfinite(*o.featureSize)) {
      return UsageError{r.name("--feature-size") + " needs a number of nodes, not " + r.word("--feature-size")};
    }
    // The passes are worked out from the other parameters, so this has to follow the sizes and the
    // finiteness checks. The result takes the place of the 0 left by the size loop.
    const auto passes = passesForFeatureSize(*o.featureSize, p);
    if (const auto* problem = std::get_if<std::string>(&passes)) return r.spelled(*problem, "--feature-size");
    p.iterations = std::get<std::int32_t>(passes);
  }
  // The margin is asked for only once the passes are final; before a feature size had been turned
  // into passes, `p` would still say 0.
  if (r.edge == EdgeMode::free) {
    const auto margin = freeEdgeMargin(p);
    if (const auto* problem = std::get_if<std::string>(&margin)) return r.spelled(*problem, "--edge");
    r.plan.margin = std::get<std::int32_t>(margin);
  }
  if (auto problem = resolveOctaves(r)) return problem;
  if (o.threads && !takes("--threads", static_cast<double>(*o.threads))) {
    return UsageError{r.name("--threads") + " needs a whole number from 1 to " + std::to_string(kMaxThreads) +
                      ", not " + r.word("--threads")};
  }
  if (o.threads) r.plan.threads = static_cast<int>(*o.threads);
  return std::nullopt;
}

// Each option's own value, in the order of the option schema.
Problem resolveValues(Resolving& r) {
  // Reads the options alone and nothing from the plan, which is what lets checkOptionValues run it
  // without a resolved map. Rules that need the sizes or the format belong in the later checks.
  const RunOptions& o = r.o;
  if (o.format && !formatFromName(*o.format)) {
    return UsageError{r.name("--format") + " does not know " + quoted(*o.format) + " (use " + formatNameList() + ")"};
  }
  // The whole condition is negated, so zero, negative numbers, infinities and NaN all end in the
  // same message.
  if (o.cellSize && !(std::isfinite(*o.cellSize) && *o.cellSize > 0)) {
    return UsageError{r.name("--cell-size") + " needs a number of metres above 0, not " + r.word("--cell-size")};
  }
  if (o.origin && !(std::isfinite(o.origin->first) && std::isfinite(o.origin->second))) {
    return UsageError{r.name("--origin") + " needs X,Y, two numbers, not " + r.word("--origin")};
  }
  // GeoTIFF stores the code in a 16-bit key; PROJ tells the rest once the
  // run's other options are known.
  if (o.epsg && !takes("--epsg", static_cast<double>(*o.epsg))) {
    return UsageError{r.name("--epsg") + " needs the EPSG code of a geographic or projected CRS, " +
                      rangeWordsOf("--epsg") + ", not " + r.word("--epsg")};
  }
  if (o.epsg) r.epsg = static_cast<int>(*o.epsg);
  if (o.heightRange) {
    const auto [low, high] = *o.heightRange;
    // LOW must be strictly below HIGH: an equal pair such as 100,100 would leave no range to
    // spread the heights over.
    if (!std::isfinite(low) || !std::isfinite(high) || !(low < high)) {
      return UsageError{r.name("--height-range") + " needs LOW,HIGH, two numbers with LOW below HIGH, not " +
                        r.word("--height-range")};
    }
    // r32, tiff32 and EXR store the heights as 32-bit floats.
    constexpr double kLargestFloat = std::numeric_limits<float>::max();
    // The ends are finite doubles by now, but 1e39, for example, is still beyond a float and would
    // be stored as an infinity.
    if (std::fabs(low) > kLargestFloat || std::fabs(high) > kLargestFloat) {
      return UsageError{r.name("--height-range") + " needs heights that a 32-bit float holds (at most 3.4e38 either "
                        "way), not " + r.word("--height-range")};
    }
    r.heights = HeightScale{low, high};
  }
  if (o.tiles) {
    const auto [columns, rows] = *o.tiles;
    if (!takes("--tiles", static_cast<double>(columns)) || !takes("--tiles", static_cast<double>(rows))) {
      return UsageError{r.name("--tiles") + " needs COLUMNS,ROWS, whole numbers from 1 to " +
                        std::to_string(kMaxTilesPerSide) + ", not " + r.word("--tiles")};
    }
    r.tiles = TileGrid{static_cast<std::int32_t>(columns), static_cast<std::int32_t>(rows)};
  }
  if (o.target) {
    r.target = engineTargetFromName(*o.target);
    if (!r.target) return UsageError{r.name("--target") + " does not know " + quoted(*o.target) + " (use unreal or unity)"};
  }
  if (o.preview) {
    if (o.preview->empty()) return UsageError{r.name("--preview") + " needs a file name"};
    // A name that says another kind of file ('look.jpg', the map's 'm.r16')
    // is a mistake; a name without an extension, or a device, is taken.
    const std::string extension = fileExtension(*o.preview);
    if (!extension.empty() && extension != "png") {
      return UsageError{r.name("--preview") + " writes a PNG picture: give it a name ending in .png, not " +
                        quoted(*o.preview)};
    }
  }
  // Given at all (a config's steps too), the steps are checked: 0 is no
  // number of steps, whoever gives it.
  if (o.given.contains("--erode") || o.erosionSteps != 0) {
    if (!takes("--erode", static_cast<double>(o.erosionSteps))) {
      return UsageError{r.name("--erode") + " needs a number of steps from 1 to " + std::to_string(kMaxErosionSteps) +
                        ", not " + r.word("--erode")};
    }
  }
  // These are checked whether or not the run erodes, defaults included. When the option was not
  // given, the message falls back to the shortest text of the number itself.
  for (const ErosionNumber& n : kErosionNumbers) {
    const double v = o.erosion.*n.field;
    if (!takes(n.option, v)) {
      return UsageError{r.name(n.option) + " needs " + std::string(n.what) + ", not " +
                        quoted(o.wordOf(n.option, shortestText(v)))};
    }
  }
  for (const auto& [kind, file] : o.masks) {
    const MaskRow& mask = maskRow(kind);
    // planOutputs later reads the mask's format from the extension without testing it again, and
    // it relies on this refusal.
    if (!formatFromExtension(file)) {
      return UsageError{r.name(mask.option) + " writes " + std::string(mask.what) +
                        " in the format its extension names; give it one of " + knownExtensionList() + ", not " +
                        quoted(file)};
    }
    if (mask.needsErosion && o.erosionSteps == 0) {
      return UsageError{r.name(mask.option) + " shows " + std::string(mask.what) +
                        ", and this run does not erode: give " + r.name("--erode") + " STEPS"};
    }
  }
  return std::nullopt;
}

// The erosion's parameters shape an erosion, of a map whose drainage the
// routing can number.
Problem resolveErosion(Resolving& r) {
  // Runs after resolveParameters, because the node count and the fallback cell size come from the
  // resolved parameters, and before resolvePlace. The rules that refuse an unused option apply
  // only when files are written and the option was asked for on this line.
  const RunOptions& o = r.o;
  for (const ErosionNumber& n : kErosionNumbers) {
    if (o.files && o.asked(n.option) && o.erosionSteps == 0) {
      return UsageError{r.name(n.option) + " shapes the erosion, and this run does not erode: give " +
                        r.name("--erode") + " STEPS"};
    }
  }
  FlowRouting routing = ErosionParameters{}.routing;
  if (o.routing) {
    bool known = false;
    for (const auto& [name, value] : kRoutingNames) {
      if (*o.routing == name) {
        routing = value;
        known = true;
      }
    }
    if (!known) return UsageError{r.name("--routing") + " does not know " + quoted(*o.routing) + " (use mfd or d8)"};
    // A flow map routes water as well, so with that mask the routing means something even in a run
    // that does not erode.
    if (o.files && o.asked("--routing") && o.erosionSteps == 0 && !o.masks.contains(MaskKind::flow)) {
      return UsageError{r.name("--routing") + " routes the erosion's water, and this run neither erodes nor writes "
                        "a flow map: give " + r.name("--erode") + " STEPS"};
    }
  }
  if (routing == FlowRouting::d8) {
    for (const ErosionNumber& n : kErosionNumbers) {
      // Compares values and does not ask who gave them, so a number from a config is refused too
      // when it differs from the default for d8.
      if (n.mfdOnly && o.erosion.*n.field != erosionDefaults(routing).*n.field) {
        return UsageError{r.name(n.option) + " is a part of multiple-flow routing, which " + r.name("--routing") +
                          " d8 leaves out: give --routing mfd"};
      }
    }
  }
  const GenerationParameters& p = r.plan.parameters;
  // The product is taken in 64 bits, since in 32 bits 65536 x 65536 would wrap to 0 and pass. That
  // map has 4294967296 nodes and is refused; 65536 x 65535 has 4294901760 and is taken.
  if ((o.erosionSteps > 0 || !o.masks.empty()) &&
      std::uint64_t(p.width) * std::uint64_t(p.height) >= std::numeric_limits<std::uint32_t>::max()) {
    return UsageError{(o.erosionSteps > 0 ? r.name("--erode") : r.name(maskRow(o.masks.begin()->first).option)) +
                      " routes the drainage of maps below 4294967295 nodes, and " + std::to_string(p.width) + " x " +
                      std::to_string(p.height) + " is not"};
  }
  if (o.seaLevel) {
    if (!takes("--sea-level", *o.seaLevel)) {
      return UsageError{r.name("--sea-level") + " needs a fraction of the height range from 0 to below 1, not " +
                        quoted(o.wordOf("--sea-level", shortestText(*o.seaLevel)))};
    }
    if (o.files && o.asked("--sea-level") && o.erosionSteps == 0) {
      return UsageError{r.name("--sea-level") + " shapes the erosion, and this run does not erode: give " +
                        r.name("--erode") + " STEPS"};
    }
    // A sea level from a config is not refused for the edges or the routing; only one asked for on
    // this line must suit both.
    if (o.asked("--sea-level") && r.edge != EdgeMode::wrap && r.edge != EdgeMode::island) {
      return UsageError{r.name("--sea-level") + " sets the sea of a wrapped map or an island (a pinned or free "
                        "map drains at its border): give " + r.name("--wrap") + " or " + r.name("--edge") + " island"};
    }
    if (o.asked("--sea-level") && r.edge == EdgeMode::island && routing == FlowRouting::d8) {
      return UsageError{r.name("--sea-level") + " sets an island's sea with multiple-flow routing, which " +
                        r.name("--routing") + " d8 leaves out (an island drains at its border): give " +
                        r.name("--routing") + " mfd"};
    }
    r.plan.seaLevel = o.seaLevel;
  }
  // An island's sea drains with multiple-flow routing, so that its rivers
  // end at the coast: drained at the border alone, they cut the sea floor
  // on their way there. Its sea is by default the lowest third of its nodes
  // before the erosion, the sea of its preview (at 0.2 of the relief, a
  // wrapped map's, the shelf above it was cut into valleys the preview
  // paints as sea). d8 keeps 0.4's island, drained at its border.
  const bool sea = routing == FlowRouting::mfd && r.edge == EdgeMode::island;
  // The options' numbers are copied first and the resolved fields laid over them. The steps fit 32
  // bits because resolveValues refused more than kMaxErosionSteps.
  r.plan.erosion = o.erosion;
  r.plan.erosion.steps = static_cast<std::int32_t>(o.erosionSteps);
  r.plan.erosion.routing = routing;
  r.plan.erosion.sea = sea;
  r.plan.erosion.wrap = r.edge == EdgeMode::wrap;
  // The default depends on the erosion's settings, so it is read only after the routing, the sea
  // and the wrap have been filled in above.
  if (!o.seaLevel) r.plan.seaLevel = defaultSeaFraction(r.plan.erosion);
  // The default erodibility belongs to the routing. Without this line a d8 run would keep whatever
  // the front end's options held, although the user gave no number.
  if (!o.given.contains("--erodibility")) r.plan.erosion.erodibility = erosionDefaults(routing).erodibility;
  // The diffusion's sub-steps at the run's cell size, bounded.
  if (o.erosionSteps > 0) {
    // Works on a copy because the plan's own erosion gets its cell size only at the end of
    // resolveRunPlan. The fallback to the node distance here must stay the same as the one used
    // there.
    ErosionParameters e = r.plan.erosion;
    e.cellSize = o.cellSize.value_or(p.nodeDistance);
    const std::int64_t substeps = diffusionSubsteps(e);
    if (substeps < 0 || substeps > kMostDiffusionSubsteps) {
      return UsageError{r.name("--diffusivity") + " " + quoted(o.wordOf("--diffusivity", shortestText(e.diffusivity))) +
                        " diffuses, with " + r.name("--erosion-timestep") + " " +
                        quoted(o.wordOf("--erosion-timestep", shortestText(e.timestep))) + " over cells " +
                        shortestText(e.cellSize) + " m apart, in " +
                        (substeps < 0 ? std::string("more") : std::to_string(substeps)) +
                        " stable sub-steps a step, more than the " + std::to_string(kMostDiffusionSubsteps) +
                        " a step takes: lower either, or space the cells wider (--cell-size)"};
    }
  }
  return std::nullopt;
}

// OUTPUT's format and the files beside it.
Problem resolveFormat(Resolving& r) {
  const RunOptions& o = r.o;
  const std::string& output = o.parameters.outputFile;
  if (o.repeatEdges && r.edge != EdgeMode::wrap) {
    return UsageError{r.name("--repeat-edges") + " closes a wrapped map; it needs " + r.name("--wrap")};
  }
  // The side itself may be as large as 32 bits hold, but the repeated row and column add one more
  // sample, which would no longer fit.
  if (o.repeatEdges && (o.width == kLargestSide || o.height == kLargestSide)) {
    return UsageError{r.name("--repeat-edges") + " adds a row and a column: WIDTH and HEIGHT must be below " +
                      std::to_string(kLargestSide)};
  }
  std::optional<HeightmapFormat> named;
  if (o.format) named = formatFromName(*o.format);
  // '-' is standard output, a stream with no name for files beside it.
  if (output == "-") {
    // Names the first option that needs a file beside the output, in the order tiles, header,
    // metadata; a null pointer means that none was given.
    const char* beside = o.tiles ? "--tiles" : o.enviHeader ? "--header" : o.metadata ? "--metadata" : nullptr;
    if (beside != nullptr) {
      return UsageError{"OUTPUT '-' is standard output, and " + r.name(beside) +
                        " needs a file name to write beside; give OUTPUT a name"};
    }
    if (!named) return UsageError{"OUTPUT '-' is standard output: give its format with " + r.name("--format")};
  }
  const auto implied = formatFromExtension(output);
  if (named && !formatFitsName(*named, output)) {
    return UsageError{r.name("--format") + " " + std::string(formatName(*named)) + " does not fit " + r.name("OUTPUT") +
                      " " + quoted(output) + ", whose extension names " + std::string(formatName(*implied)) +
                      "; give a name that fits, or drop " + r.name("--format")};
  }
  // The order of preference is the format asked for, the output's extension, then a config's
  // format. The choice for Unity sits in the second branch, so it never overrides a format the
  // user named.
  if (named) {
    r.plan.format = *named;
  } else if (implied) {
    r.plan.format = *implied;
    // Unity's raw import reads 16 bits a sample from a .raw name: for it a
    // generic raw name takes r16, where 8 bits would import as a staircase.
    if (r.target == EngineTarget::unity && formatRow(*implied).headerless &&
        formatFitsName(HeightmapFormat::r16, output)) {
      r.plan.format = HeightmapFormat::r16;
    }
  } else if (o.formatOtherwise) {
    r.plan.format = *o.formatOtherwise;
  } else {
    return UsageError{"cannot tell the format of " + quoted(output) + ": give " + r.name("--format") +
                      ", or one of the extensions " + knownExtensionList()};
  }
  // The engine must accept what it will import, so the size tested is that of the written file,
  // with any repeated edge added, or that of one tile when the map is cut.
  if (r.tiles || r.target) {
    std::int64_t width = o.width + (o.repeatEdges ? 1 : 0);
    std::int64_t height = o.height + (o.repeatEdges ? 1 : 0);
    if (r.tiles) {
      const TileSide across = tileSide(width, r.tiles->columns, "width");
      if (!across.problem.empty()) return UsageError{r.name("--tiles") + ": " + across.problem};
      const TileSide down = tileSide(height, r.tiles->rows, "height");
      if (!down.problem.empty()) return UsageError{r.name("--tiles") + ": " + down.problem};
      width = across.side;
      height = down.side;
    }
    if (r.target) {
      if (auto problem = checkEngineSize(*r.target, width, height)) {
        return UsageError{r.name("--target") + ": " + *problem + (r.tiles ? " (the size of each tile)" : "")};
      }
    }
  }
  return std::nullopt;
}

// An option that no output of the run can carry is a mistake, not a no-op.
Problem resolvePlace(Resolving& r) {
  const RunOptions& o = r.o;
  // Needs the format that resolveFormat chose, so it must run after it.
  const FormatRow& written = formatRow(r.plan.format);
  const bool placed = o.placed || o.asked("--epsg") || o.asked("--origin") || o.asked("--cell-size");
  // GeoTIFF's keys, the ENVI header, or a world file and .aux.xml.
  const bool carried = written.placedInFile || (written.headerless && o.enviHeader) || !written.worldFile.empty();
  const bool engineSettings = r.target && r.heights;
  const bool erodes = o.erosionSteps > 0;
  const std::string outputs =
      r.name("OUTPUT") + " " + quoted(o.parameters.outputFile) + " is " + std::string(written.name);
  const std::string carriers =
      "GeoTIFF (" + formatNamesWhere([](const FormatRow& f) { return f.placedInFile; }, ", ") + ") carries it, a world file "
      "and .aux.xml beside " + formatNamesWhere([](const FormatRow& f) { return !f.worldFile.empty(); }) +
      ", the ENVI header (" + r.name("--header") + ") beside " + headerlessNames() + ", and " + r.name("--metadata");
  // The metadata file can record a place, so asking for it is enough to accept these options even
  // when the map's own format carries none.
  for (const std::string_view option : {"--epsg", "--origin"}) {
    if (o.asked(option) && !carried && !o.metadata) {
      return UsageError{r.name(option) + " places the map on the ground, and no output of this run carries a place: " +
                        outputs + "; " + carriers};
    }
  }
  // The erosion works in metres over the height range, cells --cell-size apart.
  if (o.asked("--cell-size") && !carried && !o.metadata && !engineSettings && !erodes) {
    // Two more uses justify a cell size: the engine's settings, printed only with a height range
    // as well, and the erosion, which computes with the spacing.
    return UsageError{r.name("--cell-size") + " sets the spacing of the nodes on the ground, and no output of this "
                      "run carries it: " + outputs + "; " + carriers + ", and the settings that " + r.name("--target") +
                      " prints with " + r.name("--height-range")};
  }
  const bool storesHeights = written.heightsInFile || (written.headerless && o.enviHeader);
  if (o.asked("--height-range") && !storesHeights && !o.metadata && !o.target && !erodes) {
    return UsageError{r.name("--height-range") + " gives the heights in metres, and no output of this run carries "
                      "them: " + outputs + "; " + formatNamesWhere([](const FormatRow& f) { return f.heightsInFile; }) +
                      " store them, " + r.name("--header") + " gives " +
                      formatNamesWhere([](const FormatRow& f) { return f.headerless && !f.heightsInFile; }) +
                      " their scale, and " + r.name("--metadata") + " and " + r.name("--target") +
                      " record them"};
  }
  // A placed map in such a format needs a world file named after it, and standard output gives no
  // name to build that from.
  if (placed && o.parameters.outputFile == "-" && !written.worldFile.empty()) {
    return UsageError{"OUTPUT '-' is standard output, and the world file that places a " + std::string(written.name) +
                      " needs a file name to write beside; give OUTPUT a name"};
  }
  if (r.epsg) {
    const std::string code = std::to_string(*r.epsg);
    const auto crs = crsFromEpsg(*r.epsg);
    if (const auto* problem = std::get_if<std::string>(&crs)) {
      return UsageError{r.name("--epsg") + " " + code + ": " + *problem};
    }
    const Crs& found = std::get<Crs>(crs);
    // The node distance is the usual fallback for the cell size, but as metres it would be misread
    // as degrees here. The check also guarantees that `o.cellSize` holds a value where it is read
    // below.
    if (found.geographic && !o.cellSize) {
      return UsageError{r.name("--epsg") + " " + code + " (" + found.name + ") is a geographic CRS, whose cells are "
                        "in degrees: give " + r.name("--cell-size") + " in degrees (NODE_DISTANCE is in metres)"};
    }
    // Rows go south from the origin's latitude; the last row's must be one.
    const double originY = o.origin ? o.origin->second : 0.0;
    // The distance from the first row to the last is one less than the number of rows. From
    // latitude 90 with cells of 1 degree, 181 rows end at exactly -90 and are taken; 182 would end
    // at -91 and are refused.
    const double rows = static_cast<double>(std::max<std::int64_t>(o.height, 1) - 1 + (o.repeatEdges ? 1 : 0));
    const double south = found.geographic ? originY - *o.cellSize * rows : 0.0;
    if (found.geographic && (originY > 90.0 || south < -90.0)) {
      return UsageError{r.name("--origin") + " and " + r.name("--cell-size") + " put the rows of the map from latitude " +
                        shortestText(originY) + " to " + shortestText(south) + ", beyond the poles (90 to -90) of " +
                        r.name("--epsg") + " " + code + " (" + found.name + ")"};
    }
  }
  r.plan.placed = placed;
  return std::nullopt;
}

// Options that apply to some formats only.
Problem resolveHeaderless(Resolving& r) {
  // Compares with the format finally chosen, which may have come from the extension or a config
  // and not from `--format`.
  if (r.o.enviHeader && !formatRow(r.plan.format).headerless) {
    return UsageError{r.name("--header") + " applies to " + headerlessNames() + " files, not to " +
                      std::string(formatName(r.plan.format))};
  }
  return std::nullopt;
}

// Every file of the run, in the order it writes them.
void planOutputs(const Resolving& r) {
  // Expects a plan that is complete except for its outputs, masks, whole-map steps and engine
  // note. It reads the place, the format and the erosion, so it has to be the last step of
  // resolveRunPlan.
  const RunOptions& o = r.o;
  RunPlan& plan = r.plan;
  const GenerationParameters& p = plan.parameters;
  const std::string_view worldFile = formatRow(plan.format).worldFile;

  // The samples of the file, or of each tile: the map's, one more each way
  // with --repeat-edges; tiles share their edge samples.
  const std::int64_t fileWidth = std::int64_t{p.width} + (o.repeatEdges ? 1 : 0);
  // Widened to 64 bits before the addition, so that the extra sample is not added in 32-bit
  // arithmetic.
  const std::int64_t fileHeight = std::int64_t{p.height} + (o.repeatEdges ? 1 : 0);
  const TileGrid grid = r.tiles.value_or(TileGrid{});
  // Neighbouring tiles share one line of samples, so it is the intervals that are divided: 1025
  // samples in 4 columns are 1024 intervals, 256 a tile, and so 257 samples a tile.
  const auto width = static_cast<std::int32_t>((fileWidth - 1) / grid.columns + 1);
  const auto height = static_cast<std::int32_t>((fileHeight - 1) / grid.rows + 1);

  for (std::int32_t row = 0; row < grid.rows; ++row) {
    for (std::int32_t column = 0; column < grid.columns; ++column) {
      PlannedOutput map;
      // '-': the map goes to standard output.
      map.path = r.tiles ? tilePath(p.outputFile, column, row) : p.outputFile == "-" ? "/dev/stdout" : p.outputFile;
      map.role = r.tiles ? "a tile" : "OUTPUT";
      map.kind = OutputKind::map;
      map.column = column;
      map.row = row;
      map.width = width;
      map.height = height;
      map.place = plan.place;
      if (r.tiles) {
        // Rows go south.
        map.place.originX += plan.place.cellSize * column * (width - 1);
        // Each tile moves by its intervals, not its samples, because the edge is shared. With
        // tiles 257 samples high and cells of 10 m, row 2 starts 5120 m south of the map's origin.
        map.place.originY -= plan.place.cellSize * row * (height - 1);
      }
      // The map goes into the list before its sidecars, and the sidecars before the next tile,
      // which keeps the files of one tile together.
      plan.outputs.push_back(map);
      // A sidecar describes its map: the map's size and place, its own path.
      const auto sidecar = [&](std::string path, std::string role, OutputKind kind) {
        PlannedOutput out = map;
        out.path = std::move(path);
        out.role = std::move(role);
        out.kind = kind;
        plan.outputs.push_back(std::move(out));
      };
      if (o.enviHeader) sidecar(enviHeaderPath(map.path), "the ENVI header", OutputKind::header);
      if (o.metadata) sidecar(metadataPath(map.path), "the metadata", OutputKind::metadata);
      if (plan.placed && !worldFile.empty()) {
        sidecar(worldFilePath(map.path, worldFile), "the world file", OutputKind::worldFile);
        if (r.epsg) sidecar(auxXmlPath(map.path), "the .aux.xml", OutputKind::auxXml);
      }
      // What an earlier placed run left beside this map, which GDAL would
      // read as this map's place, goes with the set.
      if (!worldFile.empty() && p.outputFile != "-") {
        // A placed run writes its own world file, so an old one is stale only when this run is not
        // placed. The .aux.xml is written only with an EPSG code, so a placed run without a code
        // still marks the old one as stale.
        if (!plan.placed) sidecar(worldFilePath(map.path, worldFile), "the old world file", OutputKind::stale);
        if (!plan.placed || !r.epsg) sidecar(auxXmlPath(map.path), "the old .aux.xml", OutputKind::stale);
      }
    }
  }
  // There is one preview of the whole map, even when the map is cut into tiles.
  if (o.preview) {
    PlannedOutput preview;
    preview.path = *o.preview;
    preview.role = "--preview";
    preview.kind = OutputKind::preview;
    plan.outputs.push_back(preview);
  }
  // A mask lines up with the map: it has the file's samples (closed as the
  // map is, with --repeat-edges) and is cut into the same tiles, named
  // from the mask's own name.
  for (const MaskRow& row : kMasks) {
    const auto file = o.masks.find(row.kind);
    if (file == o.masks.end()) continue;
    for (std::int32_t tileRow = 0; tileRow < grid.rows; ++tileRow) {
      for (std::int32_t column = 0; column < grid.columns; ++column) {
        PlannedOutput mask;
        mask.path = r.tiles ? tilePath(file->second, column, tileRow) : file->second;
        mask.role = std::string(row.option);
        mask.kind = OutputKind::mask;
        mask.mask = row.kind;
        mask.maskFormat = *formatFromExtension(file->second);
        mask.column = column;
        mask.row = tileRow;
        mask.width = width;
        mask.height = height;
        mask.place = plan.place;
        // A mask holds values normalised to 0..1, so the map's heights in metres must not be
        // attached to it.
        mask.place.heights.reset();
        if (r.tiles) {
          mask.place.originX += plan.place.cellSize * column * (width - 1);
          mask.place.originY -= plan.place.cellSize * tileRow * (height - 1);
        }
        plan.outputs.push_back(mask);
      }
    }
    plan.masks.push_back(row.kind);
  }

  // The entries are the table's option names, not the front end's spellings. A format with no band
  // writer is added by its own name, since no option need have been given for it.
  if (o.preview) plan.wholeMapSteps.emplace_back("--preview");
  if (r.tiles) plan.wholeMapSteps.emplace_back("--tiles");
  if (o.repeatEdges) plan.wholeMapSteps.emplace_back("--repeat-edges");
  if (plan.erosion.steps > 0) plan.wholeMapSteps.emplace_back("--erode");
  for (const MaskKind kind : plan.masks) plan.wholeMapSteps.emplace_back(maskRow(kind).option);
  if (formatRow(plan.format).writeBand == nullptr) {
    plan.wholeMapSteps.push_back("the format " + std::string(formatName(plan.format)));
  }
  // The settings describe what is imported, so they get the width of one tile when the map is cut.
  // Without a height range there is no scale in metres to print, and the note stays as it was.
  if (r.target && r.heights) {
    plan.engineNote = engineSettings(*r.target, *r.heights, plan.place.cellSize, width, plan.format);
  }
}

}  // namespace

// Checks each value on its own, with no need of sizes, passes or an output name. The plan is only
// a place for the checks to write and is thrown away, so success here does not mean that
// resolveRunPlan will accept the options.
std::optional<UsageError> checkOptionValues(const RunOptions& o) {
  RunPlan plan;
  Resolving r{o, plan, EdgeMode::pinned, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  if (auto problem = resolveEdges(r)) return problem;
  if (auto problem = resolveOctaveValues(r)) return problem;
  return resolveValues(r);
}

std::variant<RunPlan, UsageError> resolveRunPlan(const RunOptions& o) {
  RunPlan plan;
  Resolving r{o, plan, EdgeMode::pinned, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // The order matters: the parameters need the resolved edge, and the erosion needs both the edge
  // and the final sizes. The first problem ends the run of checks, so the user sees one message at
  // a time.
  for (const auto step : {resolveEdges, resolveValues, resolveParameters, resolveErosion}) {
    if (auto problem = step(r)) return std::move(*problem);
  }
  // A run for the heights only skips these checks, which would otherwise demand a format for an
  // output it does not have.
  if (o.files) {
    for (const auto step : {resolveFormat, resolvePlace, resolveHeaderless}) {
      if (auto problem = step(r)) return std::move(*problem);
    }
  }
  plan.edge = r.edge;
  plan.quiet = o.quiet;
  if (o.progress) {
    if (*o.progress != "bar" && *o.progress != "json") {
      return UsageError{r.name("--progress") + " takes bar or json, not " + r.word("--progress")};
    }
    plan.progress = *o.progress == "json" ? ProgressForm::json : ProgressForm::bar;
  }
  plan.sync = o.sync;
  plan.allowUnstable = o.allowUnstable;
  plan.strict = o.strict;
  plan.repeatEdges = o.repeatEdges;
  plan.tiles = r.tiles;
  plan.heightScale = r.heights;
  plan.place.heights = r.heights;
  // Without a cell size of its own the map is laid out at the simulation's node distance. The
  // erosion takes this same value below, so the spacing written to the files and the one it
  // computes with agree.
  plan.place.cellSize = o.cellSize.value_or(plan.parameters.nodeDistance);
  if (o.origin) std::tie(plan.place.originX, plan.place.originY) = *o.origin;
  plan.place.epsg = r.epsg;
  plan.erosion.cellSize = plan.place.cellSize;
  plan.relief = r.heights.value_or(kDefaultRelief);
  // Comes after the place is filled in, because each output copies it and shifts its own copy for
  // its tile.
  if (o.files) planOutputs(r);
  return plan;
}

}  // namespace morvane
