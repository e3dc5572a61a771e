#include "app/generator_command_line.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "app/conversions.hpp"
#include "app/run_config.hpp"
#include "base/text.hpp"
#include "driver/octaves.hpp"

namespace morvane {

struct OptionParse {
  GeneratorCommand& command;
  bool help = false;
  std::vector<std::pair<const OptionRow*, std::string_view>> given;  // with their values
  // The words of the named parameters, by their place on the command line
  // (3 ITERATIONS for --passes, 4 SEED for --seed, ...).
  std::array<std::optional<std::string_view>, 11> named;
  std::optional<std::string_view> config;  // --config FILE
};

namespace {

using Problem = std::optional<std::string>;

constexpr std::array<std::string_view, 11> kPositionalNames{
    "OUTPUT", "WIDTH",      "HEIGHT",   "ITERATIONS", "SEED",         "MIN",
    "MAX",    "VISCOSITY", "WAVE_SPEED", "TIMESTEP",  "NODE_DISTANCE"};
constexpr std::size_t kRequired = 4;
constexpr std::size_t kIterations = 3;

// The option each positional parameter is in the option table and the
// run's options: OUTPUT, WIDTH and HEIGHT have none of their own.
constexpr std::array<std::string_view, 11> kParameterOptions{
    "OUTPUT", "WIDTH", "HEIGHT", "--passes", "--seed", "--min", "--max", "--viscosity", "--wave-speed", "--timestep",
    "--node-distance"};

// A number the run's checks then take or refuse: NaN for a word that is
// not one, so that the message names the word as given.
double realOf(std::string_view word) {
  return isRealWord(word) ? convertRealToDouble(word) : std::numeric_limits<double>::quiet_NaN();
}

// "A,B" as two numbers, NaN for either that is not one.
std::pair<double, double> pairOf(std::string_view value) {
  const std::size_t comma = value.find(',');
  if (comma == std::string_view::npos) return {realOf(""), realOf("")};
  return {realOf(value.substr(0, comma)), realOf(value.substr(comma + 1))};
}

// A whole number without a sign of its own ("+5" is not one); 0, which
// every count refuses, for any other word.
std::int64_t countOf(std::string_view word) {
  const std::optional<std::int64_t> n = integerWord(word);
  if (!n || word.front() == '+') return 0;
  return *n;
}

// Digits only, for --threads ("-2" and "+2" are not a count of threads).
std::int64_t digitsOf(std::string_view word) {
  std::int64_t value = 0;
  const char* end = word.data() + word.size();
  const auto [stop, error] = std::from_chars(word.data(), end, value);
  if (word.empty() || word.front() == '-' || error != std::errc() || stop != end) return 0;
  return value;
}

RunOptions& options(OptionParse& s) { return s.command.options; }

Problem takeConfig(OptionParse& s, std::string_view value) {
  s.config = value;
  return std::nullopt;
}

Problem takeFeatureSize(OptionParse& s, std::string_view value) {
  options(s).featureSize = realOf(value);
  return std::nullopt;
}

template <std::size_t Place>
Problem takeParameter(OptionParse& s, std::string_view value) {
  s.named[Place] = value;
  return std::nullopt;
}

Problem takeOctaves(OptionParse& s, std::string_view value) {
  options(s).octaves = countOf(value);
  return std::nullopt;
}

Problem takeRoughness(OptionParse& s, std::string_view value) {
  options(s).roughness = realOf(value);
  return std::nullopt;
}

Problem takeWarp(OptionParse& s, std::string_view value) {
  options(s).warp = realOf(value);
  return std::nullopt;
}

Problem takeSeaLevel(OptionParse& s, std::string_view value) {
  options(s).seaLevel = realOf(value);
  return std::nullopt;
}

Problem takeFormat(OptionParse& s, std::string_view value) {
  options(s).format = std::string(value);
  return std::nullopt;
}

Problem takeCellSize(OptionParse& s, std::string_view value) {
  options(s).cellSize = realOf(value);
  return std::nullopt;
}

Problem takeOrigin(OptionParse& s, std::string_view value) {
  options(s).origin = pairOf(value);
  return std::nullopt;
}

Problem takeEpsg(OptionParse& s, std::string_view value) {
  const std::optional<std::int64_t> code = integerWord(value);
  options(s).epsg = code && value.front() != '+' && value.front() != '-' ? *code : 0;
  return std::nullopt;
}

Problem takeHeightRange(OptionParse& s, std::string_view value) {
  options(s).heightRange = pairOf(value);
  return std::nullopt;
}

Problem takeTiles(OptionParse& s, std::string_view value) {
  const std::size_t comma = value.find(',');
  if (comma == std::string_view::npos) {
    options(s).tiles = std::pair<std::int64_t, std::int64_t>{0, 0};
  } else {
    options(s).tiles = std::pair{countOf(value.substr(0, comma)), countOf(value.substr(comma + 1))};
  }
  return std::nullopt;
}

Problem takeTarget(OptionParse& s, std::string_view value) {
  options(s).target = std::string(value);
  return std::nullopt;
}

Problem takePreview(OptionParse& s, std::string_view value) {
  options(s).preview = std::string(value);
  return std::nullopt;
}

// A switch: the option sets its flag.
template <bool RunOptions::*Flag>
Problem takeSwitch(OptionParse& s, std::string_view) {
  options(s).*Flag = true;
  return std::nullopt;
}

Problem takeEdge(OptionParse& s, std::string_view value) {
  options(s).edge = std::string(value);
  // --edge wrap is the wrap.
  if (value == "wrap") options(s).wrap = true;
  return std::nullopt;
}

Problem takeErode(OptionParse& s, std::string_view value) {
  options(s).erosionSteps = countOf(value);
  return std::nullopt;
}

template <double ErosionParameters::*Field>
Problem takeErosionNumber(OptionParse& s, std::string_view value) {
  options(s).erosion.*Field = realOf(value);
  return std::nullopt;
}

Problem takeRouting(OptionParse& s, std::string_view value) {
  options(s).routing = std::string(value);
  return std::nullopt;
}

template <MaskKind Kind>
Problem takeMask(OptionParse& s, std::string_view value) {
  options(s).masks[Kind] = std::string(value);
  return std::nullopt;
}

Problem takeThreads(OptionParse& s, std::string_view value) {
  options(s).threads = digitsOf(value);
  return std::nullopt;
}

Problem takeHelp(OptionParse& s, std::string_view) {
  s.help = true;
  return std::nullopt;
}

Problem takeVersion(OptionParse& s, std::string_view) {
  s.command.request = GeneratorRequest::version;
  return std::nullopt;
}

Problem takeListFormats(OptionParse& s, std::string_view) {
  if (s.command.request != GeneratorRequest::version) s.command.request = GeneratorRequest::listFormats;
  return std::nullopt;
}

// Defaults as the option table shows them, read from the parameters'
// own defaults: the shortest text that reads back as the value.
template <auto Field>
std::string defaultOf() {
  if constexpr (std::is_same_v<decltype(Field), float GenerationParameters::*>) {
    return numberText(GenerationParameters{}.*Field);
  } else {
    return numberText(ErosionParameters{}.*Field);
  }
}

std::string lowestThird() { return numberText(kWrappedSeaFraction) + ", or the lowest third of the nodes"; }
std::string defaultErodibility() {
  return numberText(erosionDefaults(FlowRouting::mfd).erodibility) + "; with d8 " +
         numberText(erosionDefaults(FlowRouting::d8).erodibility);
}
std::string defaultRouting() { return std::string(routingName(ErosionParameters{}.routing)); }
std::string noSeed() { return "none (the same as 1)"; }
std::string oneOctave() { return std::to_string(Octaves{}.count); }
std::string defaultRoughness() { return numberText(Octaves{}.roughness); }
std::string noWarp() { return numberText(Octaves{}.warp); }

constexpr OptionRow kOptions[] = {
    {.name = "--passes",
     .value = "N",
     .help = "ITERATIONS: the solver's passes (then ITERATIONS is left out)",
     .description = "The positional ITERATIONS by name, read as strictly: the solver's passes. ITERATIONS is "
         "then left out, and a parameter given both ways is a usage error.",
     .apply = takeParameter<3>},
    {.name = "--config",
     .value = "FILE",
     .help = "make a run again from its metadata (OUTPUT.json): what the\n"
         "command line does not give comes from FILE",
     .description = "Make a run again from its metadata (*OUTPUT*`.json`, written with `--metadata`): the "
         "parameters, format, edges, height range, place and tiles that the command line does not "
         "give come from *FILE*, so that `morvane-gen --config old.r16.json new.r16` writes the "
         "bytes of the run that wrote old.r16. What the command line gives wins; every value of "
         "*FILE* is checked as the options are, and a wrong one is named by its key.",
     .apply = takeConfig},
    {.name = "--feature-size",
     .value = "L",
     .help = "the passes for features of about L nodes (the correlation\n"
         "length along rows), 8 to an eighth of the shorter side;\n"
         "then ITERATIONS is left out",
     .description = "Choose the passes so that the map's features are about *L* nodes: its correlation "
         "length along rows, the lag at which the autocorrelation of the heights falls to 1/e. "
         "The rule is n = VISCOSITY (L NODE_DISTANCE)^2 / (8 WAVE_SPEED^2 TIMESTEP), from the "
         "damped waves relaxing as diffusion; *L* runs from 8 to an eighth of the shorter side, "
         "and ITERATIONS is left out.",
     .apply = takeFeatureSize},
    {.name = "--octaves",
     .value = "N",
     .help = "the sum of N wave fields, each of half the feature size of\n"
         "the one before (default {default}); large ones solved coarser",
     .description = "Make the map the sum of *N* wave fields (1 to 16), octaves of relief at every scale: the "
         "first has the feature size asked for (`--feature-size`, or the size the passes give), each next "
         "one half the size of the one before and its amplitude scaled by 2^-H (`--roughness`). Octave k "
         "draws its start heights from the seed plus k times 0x9E3779B9, modulo 2^32. An octave whose "
         "features span 32 nodes or more is solved on a grid coarser by a power of two and brought to "
         "the map by a Catmull-Rom spline, so large features cost little. The finest octave's features "
         "must span 2 nodes or more.",
     .defaultOf = oneOctave,
     .apply = takeOctaves},
    {.name = "--roughness",
     .value = "H",
     .help = "each octave's amplitude 2^-H times the one before's\n"
         "(default {default})",
     .description = "The roughness of `--octaves`: each octave's amplitude is 2^-*H* times the one before's, "
         "*H* from 0 to 2; the map's spectrum then falls as about the frequency to the power -(2 H + 2).",
     .defaultOf = defaultRoughness,
     .apply = takeRoughness},
    {.name = "--warp",
     .value = "AMOUNT",
     .help = "sample the octaves at places displaced by up to about AMOUNT\n"
         "nodes, so that shapes stop being round (default {default}: none)",
     .description = "Displace where every octave is sampled by two smooth fields of the first octave's "
         "feature size (each of standard deviation *AMOUNT* nodes, from the seeds of the octaves after "
         "the last), so that shapes stop being round and ridges bend; 0, the default, for none. With one "
         "octave the plain field is warped.",
     .defaultOf = noWarp,
     .apply = takeWarp},
    {.name = "--seed",
     .value = "N|random",
     .help = "SEED; 'random' draws one from the system, tells it and\n"
         "records it in the metadata",
     .description = "The positional SEED by name: any 64-bit integer, reduced to 32 bits as morvane reduces "
         "it. `--seed random` draws a seed from the system, prints it and records it in the "
         "metadata, so that the map can be made again.",
     .defaultOf = noSeed,
     .apply = takeParameter<4>},
    {.name = "--min",
     .value = "H",
     .help = "MIN: the lowest start height",
     .description = "The positional MIN by name: the lowest random start height.",
     .defaultOf = defaultOf<&GenerationParameters::minInitialHeight>,
     .apply = takeParameter<5>},
    {.name = "--max",
     .value = "H",
     .help = "MAX: the highest start height",
     .description = "The positional MAX by name: the highest random start height.",
     .defaultOf = defaultOf<&GenerationParameters::maxInitialHeight>,
     .apply = takeParameter<6>},
    {.name = "--viscosity",
     .value = "V",
     .help = "VISCOSITY: the damping",
     .description = "The positional VISCOSITY by name: the damping. Higher values hold the waves back, so "
         "the map stays rougher for the same passes.",
     .defaultOf = defaultOf<&GenerationParameters::viscosity>,
     .apply = takeParameter<7>},
    {.name = "--wave-speed",
     .value = "C",
     .help = "WAVE_SPEED",
     .description = "The positional WAVE_SPEED by name: how far disturbances spread per pass, up to the "
         "stability bound.",
     .defaultOf = defaultOf<&GenerationParameters::waveSpeed>,
     .apply = takeParameter<8>},
    {.name = "--timestep",
     .value = "T",
     .help = "TIMESTEP: simulated time per pass",
     .description = "The positional TIMESTEP by name: the simulated time per pass.",
     .defaultOf = defaultOf<&GenerationParameters::timestep>,
     .apply = takeParameter<9>},
    {.name = "--node-distance",
     .value = "D",
     .help = "NODE_DISTANCE: the spacing of the nodes",
     .description = "The positional NODE_DISTANCE by name: the spacing of the nodes, in metres.",
     .defaultOf = defaultOf<&GenerationParameters::nodeDistance>,
     .apply = takeParameter<10>},
    {.name = "--format",
     .value = "FORMAT",
     .help = "raw8, r16, png8, png16, pgm16, r32, tiff32, tiff16 or exr;\n"
         "by default from OUTPUT's extension: .raw .r8 .bin raw8,\n"
         ".r16 r16, .png png16, .pgm pgm16, .r32 r32 (32-bit float),\n"
         ".tif .tiff tiff32, .exr exr",
     .description = "`raw8` (one byte per node, morvane's own file), `r16` (16-bit little-endian raw: Unity, "
         "Godot, Unreal), `png8` (8-bit grayscale PNG), `png16` (16-bit grayscale PNG: Unreal, "
         "World Machine, Gaea, GDAL), `pgm16` (binary PGM, maxval 65535), `r32` (32-bit float "
         "little-endian raw: Gaea, World Machine, Houdini), `tiff32` or `tiff16` (GeoTIFF, "
         "Float32 heights or UInt16 samples, tiled and deflated: QGIS, GDAL) or `exr` (OpenEXR, "
         "one FLOAT channel Y, ZIP: Houdini, Blender, Gaea). By default the format follows the "
         "extension of *OUTPUT*: `.raw`, `.r8` and `.bin` give raw8, `.r16` r16, `.png` png16, "
         "`.pgm` pgm16, `.r32` r32, `.tif` and `.tiff` tiff32, `.exr` exr; any other extension "
         "needs `--format`. A generic raw name (`.raw`, `.bin`) takes any of raw8, r16 and r32.",
     .apply = takeFormat},
    {.name = "--cell-size",
     .value = "S",
     .help = "the spacing of the nodes on the ground, in the CRS's units\n"
         "(degrees for a geographic one; default NODE_DISTANCE)",
     .description = "The spacing of the nodes on the ground, in the CRS's units: by default NODE_DISTANCE; "
         "for a geographic CRS degrees, and then required. GeoTIFF carries it in its keys; with "
         "it, png8 and png16 get a world file (*NAME*`.pgw`) and *NAME*`.png.aux.xml`, pgm16 "
         "*NAME*`.wld` and *NAME*`.pgm.aux.xml`, and the ENVI header (`--header`) a map info. exr "
         "carries no place.",
     .apply = takeCellSize},
    {.name = "--origin",
     .value = "X,Y",
     .help = "where the centre of node (0, 0) lies (default 0,0)",
     .description = "The coordinates of the centre of node (0, 0), PixelIsPoint (default 0,0), carried as "
         "`--cell-size` is.",
     .apply = takeOrigin},
    {.name = "--epsg",
     .value = "CODE",
     .help = "the CRS by its EPSG code, geographic or projected: in GeoTIFF's\n"
         "keys, the ENVI header, or a world file and .aux.xml beside a\n"
         "PNG or PGM",
     .description = "A geographic or projected CRS by its EPSG code (1024 to 32766), as PROJ's database "
         "knows it, carried as `--cell-size` is, with the coordinate system string in the ENVI "
         "header and the `.aux.xml`.",
     .apply = takeEpsg},
    {.name = "--height-range",
     .value = "LOW,HIGH",
     .help = "the heights in metres the map spans: r32 stores them, and\n"
         "the ENVI header gives raw8 and r16 their scale",
     .description = "The heights in metres that the map spans: r32 stores LOW + v (HIGH - LOW) for the "
         "normalised height v, tiff32, tiff16 and exr the heights as well; the ENVI header of a "
         "raw8 or r16 file carries the gain and offset that turn its samples into metres.",
     .apply = takeHeightRange},
    {.name = "--header",
     .help = "also write an ENVI header, OUTPUT.hdr (raw8, r16 and r32)",
     .description = "Also write an ENVI header, *OUTPUT*`.hdr`, beside a raw8, r16 or r32 file, so that GDAL "
         "and QGIS open it with its size.",
     .apply = takeSwitch<&RunOptions::enviHeader>},
    {.name = "--metadata",
     .help = "also write OUTPUT.json: size, sample type, byte order,\n"
         "height range and every parameter of the run",
     .description = "Also write *OUTPUT*`.json`: the file's width and height in samples, format, sample "
         "type, byte order and row order, the height range, cell size and origin, whether the map "
         "wraps, every generation parameter as the program read it, and the version.",
     .apply = takeSwitch<&RunOptions::metadata>},
    {.name = "--tiles",
     .value = "C,R",
     .help = "write C x R tiles, STEM_x{i}_y{j}.EXT, that share their edge\n"
         "samples: (WIDTH - 1) / C + 1 a side, which must divide exactly",
     .description = "Write C x R tiles, *STEM*`_x`*i*`_y`*j*`.`*EXT* (i from the left, j from the top), that "
         "share one row or column of samples with each neighbour: (WIDTH - 1) / C + 1 samples a "
         "side, which must divide exactly; all from one normalisation of the whole map, with a "
         "header and metadata per tile. The masks (`--flow-map`, `--deposition-map`, `--wear-map`) are "
         "cut into the same tiles, each named from its own file.",
     .wholeMap = true,
     .apply = takeTiles},
    {.name = "--target",
     .value = "unreal|unity",
     .help = "refuse a map (or tile) size the engine cannot import",
     .description = "Refuse a map or tile size the engine cannot import, naming the nearest sizes it takes "
         "(Unreal: quads per section 7, 15, 31, 63, 127 or 255, times 1 or 2 sections, times the "
         "components, plus 1; Unity: square, 2^n + 1 from 33 to 4097); with `--height-range`, "
         "print the settings to type in the engine.",
     .apply = takeTarget},
    {.name = "--preview",
     .value = "FILE",
     .help = "also write a shaded colour picture of the map, as PNG, at\n"
         "most 1024 pixels on its longer side",
     .description = "Also write a picture of the map to *FILE* as an 8-bit RGB PNG: a colour ramp by height "
         "shaded by a hillshade lit from the north-west, at most 1024 pixels on its longer side.",
     .wholeMap = true,
     .apply = takePreview},
    {.name = "--edge",
     .value = "pinned|free|island|wrap",
     .help = "pinned: the border held at 0 (the default); free: no border,\n"
         "the map cut from the middle of a larger one; island: the\n"
         "heights brought down to the lowest at the border, land\n"
         "surrounded by sea; wrap: as --wrap",
     .description = "The map's edges: `pinned` holds the border at 0 through the solve (the default); `free` "
         "has no border: the run solves a map larger by the feature size on every side (at most "
         "the passes) and writes its middle, so that the features run off the edges; `wrap` is "
         "`--wrap`; `island` brings the final heights down to the map's lowest at the border, "
         "over a sixth of the shorter side, so that the map is land surrounded by sea.",
     .apply = takeEdge},
    {.name = "--wrap",
     .help = "a seamless map: periodic in both directions, no border",
     .description = "A seamless map, periodic in both directions: no border is held at 0, every node draws a "
         "start height, and an edge node's neighbours come from the opposite edge, so the map "
         "tiles without a seam. The preview is shaded across the edges as well.",
     .apply = takeSwitch<&RunOptions::wrap>},
    {.name = "--repeat-edges",
     .help = "with --wrap, also repeat the first row and column at the end\n"
         "(WIDTH + 1 x HEIGHT + 1 samples, as engines take a tile)",
     .description = "With `--wrap`: also write the first row and column again after the last, WIDTH + 1 by "
         "HEIGHT + 1 samples, so that opposite edges are equal, as engines take a seamless tile; the "
         "masks are closed the same way, so that they line up with it.",
     .wholeMap = true,
     .apply = takeSwitch<&RunOptions::repeatEdges>},
    {.name = "--erode",
     .value = "STEPS",
     .help = "erode the map by STEPS steps of stream-power incision and\n"
         "hillslope diffusion, in metres over the height range (or 0 to\n"
         "1000 m) at --cell-size spacing",
     .description = "Erode the map by *STEPS* steps (1 to 1000000) of a landscape-evolution stage after the "
         "solve: the heights spread over the height range in metres (0 to 1000 m without "
         "`--height-range`), the nodes `--cell-size` apart; each step uplift, routing of every "
         "node's water to its lower neighbours (`--routing`; closed basins filled to their lowest "
         "passes), stream-power incision dh/dt = -K A^m S^n solved implicitly, deposition "
         "(`--deposition`), talus (`--talus`) and hillslope diffusion. The outlets are the border, "
         "which comes down with the land beside it, and the sea of a wrapped map or an island "
         "(`--sea-level`). "
         "The same bytes on every thread count.",
     .wholeMap = true,
     .apply = takeErode},
    {.name = "--erosion-timestep",
     .value = "YEARS",
     .help = "years per erosion step (default {default})",
     .description = "Years an erosion step spans; needs `--erode`.",
     .defaultOf = defaultOf<&ErosionParameters::timestep>,
     .apply = takeErosionNumber<&ErosionParameters::timestep>},
    {.name = "--erodibility",
     .value = "K",
     .help = "K of dh/dt = -K A^m S^n (default {default})",
     .description = "K of the stream-power law dh/dt = -K A^m S^n; needs `--erode`.",
     .defaultOf = defaultErodibility,
     .apply = takeErosionNumber<&ErosionParameters::erodibility>},
    {.name = "--area-exponent",
     .value = "M",
     .help = "m of the stream-power law (default {default})",
     .description = "m, the exponent of the drainage area in the stream-power law; needs `--erode`.",
     .defaultOf = defaultOf<&ErosionParameters::areaExponent>,
     .apply = takeErosionNumber<&ErosionParameters::areaExponent>},
    {.name = "--slope-exponent",
     .value = "N",
     .help = "n of the stream-power law (default {default})",
     .description = "n, the exponent of the slope in the stream-power law, above 0; needs `--erode`.",
     .defaultOf = defaultOf<&ErosionParameters::slopeExponent>,
     .apply = takeErosionNumber<&ErosionParameters::slopeExponent>},
    {.name = "--diffusivity",
     .value = "D",
     .help = "hillslope diffusion, m^2 a year (default {default})",
     .description = "The hillslope diffusivity, in square metres a year; needs `--erode`.",
     .defaultOf = defaultOf<&ErosionParameters::diffusivity>,
     .apply = takeErosionNumber<&ErosionParameters::diffusivity>},
    {.name = "--uplift",
     .value = "U",
     .help = "metres a year the land rises while eroding (default {default})",
     .description = "Metres a year the land rises while it erodes; needs `--erode`.",
     .defaultOf = defaultOf<&ErosionParameters::uplift>,
     .apply = takeErosionNumber<&ErosionParameters::uplift>},
    {.name = "--routing",
     .value = "mfd|d8",
     .help = "the erosion's water to every lower neighbour by slope (mfd)\n"
         "or to the steepest one (d8) (default {default})",
     .description = "How the erosion routes water: `mfd` shares each node's water among its lower "
         "neighbours in proportion to their slope, which carves valleys at every angle; `d8` sends "
         "it all to the steepest, as Morvane 0.4 did (its bytes, and its eight-pointed stars). "
         "Lakes and flats drain along the steepest-descent routes to their lowest pass either way. "
         "Also the routing `--flow-map` shows.",
     .defaultOf = defaultRouting,
     .apply = takeRouting},
    {.name = "--sea-level",
     .value = "FRACTION",
     .help = "the sea of a wrapped map or an island, a fraction of the height\n"
         "range (default {default})",
     .description = "The sea of a wrapped map's or an island's erosion, where its water leaves the map: the "
         "nodes at or below *FRACTION* (0 to below 1) of the height range. By default, with "
         "`--routing mfd`, a wrapped map's is 0.2, which erodes it about as much as a pinned map, "
         "and an island's is the lowest third of its nodes before the erosion (the sea its preview "
         "paints), so that its rivers end at its coast and its sea floor stays; with d8 a wrapped "
         "map's is the lowest third of the nodes (Morvane 0.4's), and an island drains at its "
         "border alone. A lower sea leaves more land to erode. Needs `--erode`, and `--wrap` or "
         "`--edge island` (with `--routing mfd`).",
     .defaultOf = lowestThird,
     .apply = takeSeaLevel},
    {.name = "--deposition",
     .value = "G",
     .help = "sediment settling, G x the flux / area (default {default}: none)",
     .description = "How readily the sediment the rivers carry settles, *G* (0 or more, dimensionless): of "
         "what reaches a node, *G* x that / its drainage area settles there (never above the node's "
         "lowest donor), so that basins and valley floors fill as plains and fans. Needs `--routing "
         "mfd`.",
     .defaultOf = defaultOf<&ErosionParameters::deposition>,
     .apply = takeErosionNumber<&ErosionParameters::deposition>},
    {.name = "--talus",
     .value = "DEGREES",
     .help = "slopes steeper than this relax towards it (default {default}: none)",
     .description = "The talus angle, from 0 (none) to below 90 degrees: each step, slopes steeper than it "
         "between neighbours across and down relax towards it, the mass kept, so that rock faces "
         "become scree. Needs `--routing mfd`.",
     .defaultOf = defaultOf<&ErosionParameters::talusAngle>,
     .apply = takeErosionNumber<&ErosionParameters::talusAngle>},
    {.name = "--flow-map",
     .value = "FILE",
     .help = "also write the drainage area, log-scaled to 0..1, in the\n"
         "format FILE's extension names (a mask for texturing)",
     .description = "Also write the drainage area of the map as routed by the erosion, log-scaled to 0 (a "
         "node alone) to 1 (the largest river), in the format *FILE*'s extension names: a mask "
         "for texturing rivers.",
     .wholeMap = true,
     .apply = takeMask<MaskKind::flow>},
    {.name = "--deposition-map",
     .value = "FILE",
     .help = "also write where the erosion raised the land (sediment\n"
         "settled), scaled to 0..1, in FILE's extension's format",
     .description = "Also write where the erosion raised the land, where sediment settled (`--deposition`) "
         "or talus came to rest: the height each node gained over the erosion, divided by the most "
         "any node gained, in the format *FILE*'s extension names; a mask for texturing plains, fans "
         "and scree. Needs `--erode`.",
     .wholeMap = true,
     .apply = takeMask<MaskKind::deposition>},
    {.name = "--wear-map",
     .value = "FILE",
     .help = "also write where the erosion wore the land down, scaled to\n"
         "0..1, in FILE's extension's format",
     .description = "Also write where the erosion wore the land down: the height each node lost over the "
         "erosion, divided by the most any node lost, in the format *FILE*'s extension names; a mask "
         "for texturing bare rock and gullies. Needs `--erode`.",
     .wholeMap = true,
     .apply = takeMask<MaskKind::wear>},
    {.name = "--threads",
     .value = "N",
     .help = "threads to use (default: every CPU this process may use)",
     .description = "Use *N* threads (1 to 4096); by default every CPU the process may use. The output does "
         "not depend on it.",
     .apply = takeThreads},
    {.name = "--allow-unstable",
     .help = "write a map that blew up (its nodes that are not finite as\n"
         "0) instead of failing",
     .description = "Write a map whose final field holds nodes that are not finite (a run beyond the "
         "stability bound), storing them as 0. Without it such a run is an error: nothing is "
         "written, and the message names the count and the bound.",
     .apply = takeSwitch<&RunOptions::allowUnstable>},
    {.name = "--strict",
     .help = "every warning ends the run as an error, before any file",
     .description = "Make every warning an error, found before any file is touched: parameters beyond the "
         "stability bound, a timestep of 0, a flat map, an output that would be written in place.",
     .apply = takeSwitch<&RunOptions::strict>},
    {.name = "--fsync",
     .help = "sync each output to the disk before it replaces its file",
     .description = "Sync each output to the disk before it replaces its file, and each directory after the "
         "renames, so that a crash of the machine soon after the run leaves the new files or the "
         "old ones. Without it the files are as safe from a failed or interrupted run, but a "
         "crash of the machine may leave what the file system had not yet written.",
     .apply = takeSwitch<&RunOptions::sync>},
    {.name = "--quiet",
     .shortName = "-q",
     .help = "no progress (it is shown only on a terminal)",
     .description = "No progress. Progress is drawn on standard error only when it is a terminal: a line per "
         "stage (initial field, solving, normalising, writing each output, the preview) with its "
         "percentage and the time left, fitted to the terminal's width.",
     .apply = takeSwitch<&RunOptions::quiet>},
    {.name = "--help",
     .shortName = "-h",
     .help = "print this text and exit",
     .description = "Print the usage text on standard output and exit.",
     .apply = takeHelp},
    {.name = "--version",
     .shortName = "-V",
     .help = "print the version and exit",
     .description = "Print the version on standard output and exit.",
     .apply = takeVersion},
    {.name = "--list-formats",
     .help = "print the formats, their extensions and samples, and exit",
     .description = "Print every format with its extensions, sample type and byte order, and exit.",
     .apply = takeListFormats},
    {.name = "--",
     .help = "end of options (for an OUTPUT that begins with '-')",
     .description = "End of options, for an *OUTPUT* that begins with a dash.",
     .apply = nullptr},
};

}  // namespace

std::span<const OptionRow> generatorOptionTable() { return kOptions; }

namespace {

// A parameter's word and what to call it in a message: the positional
// name ("SEED"), the option that gave it ("--seed"), or the key of the
// config that did.
struct ParameterWord {
  std::string_view word;
  std::string label;
  bool fromConfig = false;
};
using ParameterWords = std::array<std::optional<ParameterWord>, kPositionalNames.size()>;

// A whole number: its value, or, beyond 64 bits, the end of the range on
// the side of its sign (which every size refuses).
std::optional<std::int64_t> wholeNumber(std::string_view word) {
  if (const auto value = integerWord(word)) return value;
  if (isRealWord(word) && word.find_first_of(".eEdD") == std::string_view::npos) {
    return word.front() == '-' ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return std::nullopt;
}

// The parameters' words as numbers, each a word of morvane's notation;
// their ranges are the run's checks.
std::optional<UsageError> readParameters(const ParameterWords& words, RunOptions& o) {
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (!words[k]) continue;
    o.given[std::string(kParameterOptions[k])] = GivenAs{words[k]->label, std::string(words[k]->word),
                                                         words[k]->fromConfig};
  }
  o.parameters.outputFile = std::string(words[0]->word);
  std::int64_t* const sizes[] = {&o.width, &o.height};
  for (std::size_t k = 1; k <= 3; ++k) {
    if (!words[k]) continue;
    const auto value = wholeNumber(words[k]->word);
    if (!value) return UsageError{words[k]->label + " must be a whole number, not " + quoted(words[k]->word)};
    if (k < 3) {
      *sizes[k - 1] = *value;
    } else {
      o.passes = *value;
    }
  }
  if (const auto& seed = words[4]) {
    const std::optional<std::int64_t> value = integerWord(seed->word);
    if (seed->label == "--seed" && seed->word == "random") {
      o.randomSeed = true;
    } else if (!value) {
      return UsageError{seed->label + " must be a whole number of at most 64 bits" +
                        (seed->label == "--seed" ? " or 'random'" : "") + ", not " + quoted(seed->word)};
    } else {
      o.seed = *value;
    }
  }
  float* const reals[] = {&o.parameters.minInitialHeight, &o.parameters.maxInitialHeight, &o.parameters.viscosity,
                          &o.parameters.waveSpeed,        &o.parameters.timestep,         &o.parameters.nodeDistance};
  for (std::size_t k = 0; k < std::size(reals); ++k) {
    const auto& given = words[5 + k];
    if (!given) continue;
    if (!isRealWord(given->word)) return UsageError{given->label + " must be a number, not " + quoted(given->word)};
    *reals[k] = convertReal(given->word);
  }
  return std::nullopt;
}

// "; did you mean --feature-size?" for a misspelt option's name; for a
// switch given a value ("--header=yes"), that it takes none.
std::string nearestOption(std::string_view name, const OptionRow* known) {
  if (known != nullptr) return "; " + std::string(known->name) + " takes no value";
  std::vector<std::string_view> names;
  for (const OptionRow& row : kOptions) {
    if (row.apply != nullptr && row.name.starts_with("--")) names.push_back(row.name);
  }
  const std::string_view near = name.starts_with("--") ? nearestWord(name, names) : std::string_view();
  return near.empty() ? std::string() : "; did you mean " + std::string(near) + "?";
}

bool isOption(std::string_view word) {
  const std::string_view name = word.substr(0, word.starts_with("--") ? word.find('=') : word.npos);
  return std::any_of(std::begin(kOptions), std::end(kOptions), [&](const OptionRow& row) {
    return row.apply != nullptr && (name == row.name || (!row.shortName.empty() && name == row.shortName));
  });
}

}  // namespace

std::variant<GeneratorCommand, UsageError> parseGeneratorCommandLine(
    std::span<const std::string_view> arguments, const ConfigReader& readConfig) {
  GeneratorCommand command;
  RunOptions& o = command.options;
  OptionParse parse{command, false, {}, {}, std::nullopt};
  std::vector<std::string_view> positional;
  std::optional<UsageError> firstError;
  bool optionsEnded = false;

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view a = arguments[i];
    if (optionsEnded || a.size() < 2 || a.front() != '-' || isRealWord(a)) {
      positional.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    const std::size_t equals = a.starts_with("--") ? a.find('=') : std::string_view::npos;
    const std::string_view name = a.substr(0, equals);
    const OptionRow* known = nullptr;
    for (const OptionRow& row : kOptions) {
      if (row.apply != nullptr && (name == row.name || (!row.shortName.empty() && name == row.shortName))) {
        known = &row;
      }
    }
    const bool takesValue = known != nullptr && !known->value.empty();
    if (known == nullptr || (!takesValue && equals != std::string_view::npos)) {
      if (!firstError) firstError = UsageError{"unknown option " + quoted(a) + nearestOption(name, known)};
      continue;
    }
    std::string_view value;
    if (takesValue) {
      if (equals != std::string_view::npos) {
        value = a.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        // "--format --header": the value is missing, not '--header'.
        const std::string_view next = arguments[i + 1];
        if (isOption(next) && !isRealWord(next)) {
          if (!firstError) {
            firstError = UsageError{std::string(known->name) + " needs a value, and the word after it, " +
                                    quoted(next) + ", is an option"};
          }
          continue;
        }
        value = arguments[++i];
      } else {
        if (!firstError) firstError = UsageError{std::string(known->name) + " needs a value"};
        continue;
      }
    }
    const Problem problem = known->apply(parse, value);
    if (parse.help) {
      command.request = GeneratorRequest::help;
      return command;
    }
    if (problem && !firstError) firstError = UsageError{*problem};
    for (const auto& [row, earlier] : parse.given) {
      if (row != known || firstError) continue;
      firstError = UsageError{std::string(known->name) + " is given twice" +
                              (takesValue ? " (" + quoted(earlier) + ", then " + quoted(value) + ")" : "") +
                              "; give it once"};
    }
    parse.given.emplace_back(known, value);
    o.given[std::string(known->name)] = GivenAs{std::string(known->name), std::string(value)};
  }
  if (command.request == GeneratorRequest::version || command.request == GeneratorRequest::listFormats) {
    return command;
  }
  if (firstError) return *firstError;

  // Each parameter given once: by its place, or by its option.
  ParameterWords words;
  for (std::size_t k = 0; k < kPositionalNames.size(); ++k) {
    const bool byPlace = k < positional.size();
    if (byPlace && parse.named[k]) {
      return UsageError{std::string(kParameterOptions[k]) + " " + quoted(*parse.named[k]) + " and " +
                        std::string(kPositionalNames[k]) + " " + quoted(positional[k]) +
                        " both give the same parameter; give one of them"};
    }
    if (byPlace) words[k] = ParameterWord{positional[k], std::string(kPositionalNames[k])};
    if (parse.named[k]) words[k] = ParameterWord{*parse.named[k], std::string(kParameterOptions[k])};
  }
  // What the command line leaves out, from the metadata of another run.
  ConfigParameters fromConfig;
  if (parse.config) {
    const std::string path(*parse.config);
    std::array<bool, 11> have{};
    for (std::size_t k = 0; k < words.size(); ++k) have[k] = words[k].has_value();
    // The feature size sets the passes.
    if (o.featureSize) have[kIterations] = true;
    auto read = readRunConfig(path, readConfig, have, o);
    if (auto* error = std::get_if<UsageError>(&read)) return std::move(*error);
    fromConfig = std::move(std::get<ConfigParameters>(read));
    for (std::size_t k = 0; k < words.size(); ++k) {
      if (!words[k] && fromConfig.words[k]) words[k] = ParameterWord{*fromConfig.words[k], fromConfig.labels[k], true};
    }
  }
  // "513 513 map.r16": the file to write given after the sizes.
  if (!positional.empty() && isRealWord(positional[0])) {
    const auto name = std::find_if(positional.begin() + 1, positional.end(),
                                   [](std::string_view w) { return !isRealWord(w); });
    if (name != positional.end()) {
      return UsageError{"OUTPUT comes first, then WIDTH and HEIGHT: give " + quoted(*name) + " before " +
                        quoted(positional[0])};
    }
  }
  for (std::size_t k = 0; k < kRequired; ++k) {
    if (k == kIterations && o.featureSize) continue;  // found from the feature size
    if (words[k]) continue;
    // A wrong value is the first thing to mend: an option's value may have
    // taken the word that was meant for OUTPUT.
    if (auto error = checkOptionValues(o)) return std::move(*error);
    if (k == kIterations && o.octaves.value_or(1) > 1) {
      return UsageError{"--octaves halves the first octave's feature size, and this run gives none: give "
                        "--feature-size L, or the passes that make it (ITERATIONS, or --passes N)"};
    }
    if (k == kIterations) {
      return UsageError{"missing positional argument ITERATIONS: give the passes after HEIGHT (or --passes N), "
                        "or the features' size in nodes with --feature-size L"};
    }
    return UsageError{"missing positional argument " + std::string(kPositionalNames[k])};
  }
  if (positional.size() > kPositionalNames.size()) {
    return UsageError{"too many arguments: " + quoted(positional[kPositionalNames.size()]) +
                      " follows NODE_DISTANCE"};
  }
  if (auto error = readParameters(words, o)) return *error;
  return command;
}

}  // namespace morvane
