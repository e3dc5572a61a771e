/*
 * Describes the program's positions and options in one constant table, a row each with its texts,
 * type, default and range, and answers questions about them. The functions before the table supply
 * what its rows point to: defaults are read from default-constructed parameter structs, ranges
 * from the limits the headers define. optionRow and placeRow find a row by name or by position.
 * rendered puts a row's default and range into its texts, while numberRangeOf runs the same range
 * functions for a given map size, so help and numbers share one source. Nothing here changes after
 * the program is built, so the functions can be called in any order.
 */
#include "driver/option_schema.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include <morvane/generation.hpp>

#include "base/text.hpp"
#include "driver/feature_size.hpp"
#include "driver/octaves.hpp"
#include "driver/run_options.hpp"
#include "export/number_text.hpp"

namespace morvane {
namespace {

// Defaults as the help shows them, read from the parameters'
// own defaults: the shortest text that reads back as the value.
template <auto Field>
std::string defaultOf() {
  // The type of the member pointer picks the struct to read: a float member of
  // GenerationParameters takes the first branch, and what is left must be a member of
  // ErosionParameters. It has to be if constexpr, since the branch not taken would apply a pointer
  // of one class to an object of the other, which does not compile. A member of
  // GenerationParameters that is not a float falls into the second branch and stops the build
  // there.
  if constexpr (std::is_same_v<decltype(Field), float GenerationParameters::*>) {
    // The temporary carries the struct's own default values, so a default changed there reaches
    // the help without an edit here.
    return numberText(GenerationParameters{}.*Field);
  } else {
    // One default-constructed ErosionParameters stands for the erosion whatever the routing. A
    // number whose default differs between mfd and d8 therefore needs a function of its own, as
    // defaultErodibility is.
    return numberText(ErosionParameters{}.*Field);
  }
}

// The sea level has two defaults, one a number and one a share of the nodes that has no fixed
// number, so its text is put together here. It lands inside "(default {default})" and has to read
// on from there; which case takes which default is told in the description of --sea-level.
std::string lowestThird() { return numberText(kWrappedSeaFraction) + ", or the lowest third of the nodes"; }
// K is the number whose default the help gives for both routings: first the one for mfd, then
// after a semicolon the one for d8. Both come from erosionDefaults, which numberDefault reads as
// well, so the help and that function agree for either routing.
std::string defaultErodibility() {
  return numberText(erosionDefaults(FlowRouting::mfd).erodibility) + "; with d8 " +
         numberText(erosionDefaults(FlowRouting::d8).erodibility);
}
// The name is read from the struct's routing rather than written as a word, so the help follows a
// change of the default. The explicit std::string gives the function the return type that the
// table's defaultOf pointers share.
std::string defaultRouting() { return std::string(routingName(ErosionParameters{}.routing)); }
// Fixed words, as no seed is the absence of a value and not a number to print. They repeat the
// rule that a run without a seed counts as seed 1, so they must be changed by hand if that rule
// changes.
std::string noSeed() { return "none (the same as 1)"; }
// Reads 1 from the member initialiser of Octaves: one octave, which is the plain map.
std::string oneOctave() { return std::to_string(Octaves{}.count); }
// Octaves starts its roughness at kDefaultRoughness, 0.8, so the second octave has 2^-0.8, about
// 0.57, of the first one's amplitude unless the user says otherwise.
std::string defaultRoughness() { return numberText(Octaves{}.roughness); }
// The default is 0.0, for which Octaves::stacked() stays false when there is one octave as well,
// so a run that asks for neither gives the plain field.
std::string noWarp() { return numberText(Octaves{}.warp); }

// The ranges, as the plan checks them.
std::optional<NumberRange> octavesRange(std::int32_t, std::int32_t) {
  // In order: lowest, highest, whether the lowest is taken, whether the highest is, and whether
  // the number must be whole. The two unnamed parameters are the map's width and height, which do
  // not matter here. This is the widest range, 1 to 16; the feature size can allow fewer, as a
  // first octave of 64 nodes reaches the finest permitted size of 2 nodes at the sixth (64 / 2^5 =
  // 2).
  return NumberRange{1.0, static_cast<double>(kMostOctaves), true, true, true};
}
std::optional<NumberRange> roughnessRange(std::int32_t, std::int32_t) {
  // Both ends are taken. At 0 the octaves weigh the same, as 2^0 is 1; at 2 an octave has a
  // quarter of the amplitude of the one before it.
  return NumberRange{0.0, kMostRoughness, true, true, false};
}
// Depends on the map: a warp may displace by up to the shorter side, so a map of 1025 x 513 takes
// 0 to 513. For a size of 0 by 0 this gives the useless range 0 to 0, which is why the row of
// --warp carries rangeWords for the texts.
std::optional<NumberRange> warpRange(std::int32_t width, std::int32_t height) {
  return NumberRange{0.0, static_cast<double>(std::min(width, height)), true, true, false};
}
std::optional<NumberRange> featureSizeRange(std::int32_t width, std::int32_t height) {
  // Both limits come from feature_size.hpp, and the upper one grows with the map. The row of
  // --feature-size repeats them in words ("8 to an eighth of the shorter side") for texts written
  // without a map, so a change of either limit has to be made in those words too.
  return NumberRange{kSmallestFeatureSize, largestFeatureSize(width, height), true, true, false};
}
std::optional<NumberRange> erodeRange(std::int32_t, std::int32_t) {
  // The range begins at 1 because leaving the option out is how a run goes without erosion. The 0
  // that the row gives as its control's start value lies outside this range and means none, as the
  // row's unit says.
  return NumberRange{1.0, static_cast<double>(kMaxErosionSteps), true, true, true};
}
// The lowest end is taken and the highest is not, which rangeText writes as "0 to below 1". The
// sea is the nodes at or below this fraction of the height range, so at 1 it would cover the whole
// map and leave no land to erode.
std::optional<NumberRange> seaLevelRange(std::int32_t, std::int32_t) { return NumberRange{0.0, 1.0, true, false, false}; }
std::optional<NumberRange> threadsRange(std::int32_t, std::int32_t) {
  // Whole numbers from 1: the default of using every CPU is had by leaving the option out, and 0
  // is not in the range as another way to ask for it.
  return NumberRange{1.0, static_cast<double>(kMaxThreads), true, true, true};
}
// GeoTIFF stores the code in a 16-bit key.
std::optional<NumberRange> epsgRange(std::int32_t, std::int32_t) { return NumberRange{1024.0, 32766.0, true, true, true}; }
// Columns and rows each.
std::optional<NumberRange> tilesRange(std::int32_t, std::int32_t) {
  // The option takes a pair, and this one range holds for its two numbers separately, which is why
  // the description says "each way". Whether a count divides the map exactly depends on the size
  // and is not part of the range.
  return NumberRange{1.0, static_cast<double>(kMaxTilesPerSide), true, true, true};
}
// The member pointer is a template argument and not a parameter, so that each instance is an
// ordinary function of width and height whose address fits the rangeOf of a row. A lambda that
// captured the field could not be stored there.
template <double ErosionParameters::*Field>
std::optional<NumberRange> erosionRange(std::int32_t, std::int32_t) {
  // Searches the table of erosion numbers for the entry with the same member, so the limits are
  // written in that table and not again in the rows here.
  for (const ErosionNumber& n : kErosionNumbers) {
    // The highest end is not taken, and whether the lowest is comes from the entry. An entry from
    // 0, not taken, with an infinite highest end reads "above 0"; with 0 taken it reads "0 or
    // more"; with a finite highest end of 90 it reads "0 to below 90". Fractions are allowed, as
    // the last false says.
    if (n.field == Field) return NumberRange{n.lowest, n.highest, n.lowestTaken, false, false};
  }
  // A member without an entry in the table has no range. The option then counts as unlimited for
  // numberRangeOf, and a {range} in its texts is replaced by nothing, so a new erosion option
  // needs its entry there as well as its row here.
  return std::nullopt;
}

// The first kParameterRows rows must stay the positions without an option, as commandLineOptions
// cuts them off by count. Designated initialisers have to follow the order in which OptionRow
// declares its members, and members left out take their defaults. Defaults and ranges are pointers
// to functions, so the table can be constexpr although the texts they make are std::string. In
// help and description, {default} and {range} are filled in by rendered; other braces, such as the
// {i} and {j} of --tiles, stay as written.
constexpr OptionRow kRows[] = {
    // The positional parameters without an option of their own.
    {.name = "OUTPUT", .type = OptionType::file, .place = Place::output, .python = "path"},
    {.name = "WIDTH", .type = OptionType::whole, .place = Place::width, .python = "width",
     .configKey = "parameters.width"},
    {.name = "HEIGHT", .type = OptionType::whole, .place = Place::height, .python = "height",
     .configKey = "parameters.height"},
    {.name = "--passes",
     .value = "N",
     .help = "ITERATIONS: the solver's passes (then ITERATIONS is left out)",
     .description = "The positional ITERATIONS by name, read as strictly: the solver's passes. ITERATIONS is "
         "then left out, and a parameter given both ways is a usage error.",
     .type = OptionType::whole,
     .place = Place::iterations,
     .python = "passes",
     .configKey = "parameters.iterations"},
    {.name = "--config",
     .value = "FILE",
     .help = "make a run again from its metadata (OUTPUT.json): what the\n"
         "command line does not give comes from FILE",
     .description = "Make a run again from its metadata (*OUTPUT*`.json`, written with `--metadata`): the "
         "parameters, format, edges, height range, place and tiles that the command line does not "
         "give come from *FILE*, so that `morvane-gen --config old.r16.json new.r16` writes the "
         "bytes of the run that wrote old.r16. What the command line gives wins; every value of "
         "*FILE* is checked as the options are, and a wrong one is named by its key.",
     .type = OptionType::file},
    {.name = "--feature-size",
     .value = "L",
     .help = "the passes for features of about L nodes (the correlation\n"
         "length along rows), {range};\n"
         "then ITERATIONS is left out",
     .description = "Choose the passes so that the map's features are about *L* nodes: its correlation "
         "length along rows, the lag at which the autocorrelation of the heights falls to 1/e. "
         "The rule is n = VISCOSITY (L NODE_DISTANCE)^2 / (8 WAVE_SPEED^2 TIMESTEP), from the "
         "damped waves relaxing as diffusion; *L* runs from {range}, "
         "and ITERATIONS is left out.",
     .type = OptionType::number,
     .python = "feature_size",
     .configKey = "featureSize",
     .control = "feature size",
     .unit = "nodes",
     .start = "64",
     .rangeOf = featureSizeRange,
     .rangeWords = "8 to an eighth of the shorter side"},
    {.name = "--octaves",
     .value = "N",
     .help = "the sum of N wave fields, each of half the feature size of\n"
         "the one before (default {default}); large ones solved coarser",
     .description = "Make the map the sum of *N* wave fields ({range}), octaves of relief at every scale: the "
         "first has the feature size asked for (`--feature-size`, or the size the passes give), each next "
         "one half the size of the one before and its amplitude scaled by 2^-H (`--roughness`). Octave k "
         "draws its start heights from the seed plus k times 0x9E3779B9, modulo 2^32. An octave whose "
         "features span 32 nodes or more is solved on a grid coarser by a power of two and brought to "
         "the map by a Catmull-Rom spline, so large features cost little. The finest octave's features "
         "must span 2 nodes or more.",
     .defaultOf = oneOctave,
     .type = OptionType::whole,
     .python = "octaves",
     .configKey = "octaves",
     .control = "octaves",
     .start = "5",
     .rangeOf = octavesRange},
    {.name = "--roughness",
     .value = "H",
     .help = "each octave's amplitude 2^-H times the one before's\n"
         "(default {default})",
     .description = "The roughness of `--octaves`: each octave's amplitude is 2^-*H* times the one before's, "
         "*H* from {range}; the map's spectrum then falls as about the frequency to the power -(2 H + 2).",
     .defaultOf = defaultRoughness,
     .type = OptionType::number,
     .python = "roughness",
     .configKey = "roughness",
     .control = "roughness",
     .rangeOf = roughnessRange},
    {.name = "--warp",
     .value = "AMOUNT",
     .help = "sample the octaves at places displaced by up to about AMOUNT\n"
         "nodes, so that shapes stop being round (default {default}: none)",
     .description = "Displace where every octave is sampled by two smooth fields of the first octave's "
         "feature size (each of standard deviation *AMOUNT* nodes, from the seeds of the octaves after "
         "the last), so that shapes stop being round and ridges bend; 0, the default, for none. With one "
         "octave the plain field is warped.",
     .defaultOf = noWarp,
     .type = OptionType::number,
     .python = "warp",
     .configKey = "warp",
     .control = "warp",
     .unit = "nodes",
     .rangeOf = warpRange,
     .rangeWords = "0 to the shorter side"},
    {.name = "--grain",
     .value = "ANGLE,STRENGTH",
     .help = "draw the features out along a direction, ANGLE degrees\n"
         "anticlockwise from the map's rows, STRENGTH from 0 (none) to 1\n"
         "(the most: about 1.5 times as long along it as across it)",
     .description = "Draw the features out along a direction, as strata and faults grain real land: the "
         "passes smooth faster along *ANGLE* (degrees anticlockwise from the map's rows, as the map is "
         "drawn with its first row at the top) than across it, so ridges and valleys run along it, up to "
         "about 1.5 times as long as they are wide at *STRENGTH* 1; 0, the default, for none. Every "
         "octave takes it; the plain field with a grain is solved as the octaves are, over the nine "
         "nearest nodes.",
     .type = OptionType::pair,
     .python = "grain",
     .configKey = "grain"},
    {.name = "--seed",
     .value = "N|random",
     .help = "SEED; 'random' draws one from the system, tells it and\n"
         "records it in the metadata",
     .description = "The positional SEED by name: any 64-bit integer, reduced to 32 bits as morvane reduces "
         "it. `--seed random` draws a seed from the system, prints it and records it in the "
         "metadata, so that the map can be made again.",
     .defaultOf = noSeed,
     .type = OptionType::seed,
     .place = Place::seed,
     .python = "seed",
     .configKey = "parameters.seed",
     .control = "seed",
     .start = "7"},
    {.name = "--min",
     .value = "H",
     .help = "MIN: the lowest start height",
     .description = "The positional MIN by name: the lowest random start height.",
     .defaultOf = defaultOf<&GenerationParameters::minInitialHeight>,
     .type = OptionType::number,
     .place = Place::min,
     .python = "min",
     .configKey = "parameters.minInitialHeight"},
    {.name = "--max",
     .value = "H",
     .help = "MAX: the highest start height",
     .description = "The positional MAX by name: the highest random start height.",
     .defaultOf = defaultOf<&GenerationParameters::maxInitialHeight>,
     .type = OptionType::number,
     .place = Place::max,
     .python = "max",
     .configKey = "parameters.maxInitialHeight"},
    {.name = "--viscosity",
     .value = "V",
     .help = "VISCOSITY: the damping",
     .description = "The positional VISCOSITY by name: the damping. Higher values hold the waves back, so "
         "the map stays rougher for the same passes.",
     .defaultOf = defaultOf<&GenerationParameters::viscosity>,
     .type = OptionType::number,
     .place = Place::viscosity,
     .python = "viscosity",
     .configKey = "parameters.viscosity"},
    {.name = "--wave-speed",
     .value = "C",
     .help = "WAVE_SPEED",
     .description = "The positional WAVE_SPEED by name: how far disturbances spread per pass, up to the "
         "stability bound.",
     .defaultOf = defaultOf<&GenerationParameters::waveSpeed>,
     .type = OptionType::number,
     .place = Place::waveSpeed,
     .python = "wave_speed",
     .configKey = "parameters.waveSpeed"},
    {.name = "--timestep",
     .value = "T",
     .help = "TIMESTEP: simulated time per pass",
     .description = "The positional TIMESTEP by name: the simulated time per pass.",
     .defaultOf = defaultOf<&GenerationParameters::timestep>,
     .type = OptionType::number,
     .place = Place::timestep,
     .python = "timestep",
     .configKey = "parameters.timestep"},
    {.name = "--node-distance",
     .value = "D",
     .help = "NODE_DISTANCE: the spacing of the nodes",
     .description = "The positional NODE_DISTANCE by name: the spacing of the nodes, in metres.",
     .defaultOf = defaultOf<&GenerationParameters::nodeDistance>,
     .type = OptionType::number,
     .place = Place::nodeDistance,
     .python = "node_distance",
     .configKey = "parameters.nodeDistance"},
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
     .type = OptionType::text,
     .python = "format",
     .configKey = "format"},
    {.name = "--cell-size",
     .value = "S",
     .help = "the spacing of the nodes on the ground, in the CRS's units\n"
         "(degrees for a geographic one; default NODE_DISTANCE)",
     .description = "The spacing of the nodes on the ground, in the CRS's units: by default NODE_DISTANCE; "
         "for a geographic CRS degrees, and then required. GeoTIFF carries it in its keys; with "
         "it, png8 and png16 get a world file (*NAME*`.pgw`) and *NAME*`.png.aux.xml`, pgm16 "
         "*NAME*`.wld` and *NAME*`.pgm.aux.xml`, and the ENVI header (`--header`) a map info. exr "
         "carries no place.",
     .type = OptionType::number,
     .python = "cell_size",
     .configKey = "cellSize"},
    {.name = "--origin",
     .value = "X,Y",
     .help = "where the centre of node (0, 0) lies (default 0,0)",
     .description = "The coordinates of the centre of node (0, 0), PixelIsPoint (default 0,0), carried as "
         "`--cell-size` is.",
     .type = OptionType::pair,
     .python = "origin",
     .configKey = "origin"},
    {.name = "--epsg",
     .value = "CODE",
     .help = "the CRS by its EPSG code, geographic or projected: in GeoTIFF's\n"
         "keys, the ENVI header, or a world file and .aux.xml beside a\n"
         "PNG or PGM",
     .description = "A geographic or projected CRS by its EPSG code ({range}), as PROJ's database "
         "knows it, carried as `--cell-size` is, with the coordinate system string in the ENVI "
         "header and the `.aux.xml`.",
     .type = OptionType::whole,
     .python = "epsg",
     .configKey = "epsg",
     .rangeOf = epsgRange},
    {.name = "--height-range",
     .value = "LOW,HIGH",
     .help = "the heights in metres the map spans: r32 stores them, and\n"
         "the ENVI header gives raw8 and r16 their scale",
     .description = "The heights in metres that the map spans: r32 stores LOW + v (HIGH - LOW) for the "
         "normalised height v, tiff32, tiff16 and exr the heights as well; the ENVI header of a "
         "raw8 or r16 file carries the gain and offset that turn its samples into metres.",
     .type = OptionType::pair,
     .python = "height_range",
     .configKey = "heightRange",
     .control = "height range",
     .unit = "metres"},
    {.name = "--header",
     .help = "also write an ENVI header, OUTPUT.hdr (raw8, r16 and r32)",
     .description = "Also write an ENVI header, *OUTPUT*`.hdr`, beside a raw8, r16 or r32 file, so that GDAL "
         "and QGIS open it with its size.",
     .type = OptionType::flag,
     .python = "header"},
    {.name = "--metadata",
     .help = "also write OUTPUT.json: size, sample type, byte order,\n"
         "height range and every parameter of the run",
     .description = "Also write *OUTPUT*`.json`: the file's width and height in samples, format, sample "
         "type, byte order and row order, the height range, cell size and origin, whether the map "
         "wraps, every generation parameter as the program read it, and the version.",
     .type = OptionType::flag,
     .python = "metadata"},
    {.name = "--tiles",
     .value = "C,R",
     .help = "write C x R tiles, STEM_x{i}_y{j}.EXT, that share their edge\n"
         "samples: (WIDTH - 1) / C + 1 a side, which must divide exactly",
     .description = "Write C x R tiles ({range} each way), *STEM*`_x`*i*`_y`*j*`.`*EXT* (i from the left, j from the top), that "
         "share one row or column of samples with each neighbour: (WIDTH - 1) / C + 1 samples a "
         "side, which must divide exactly; all from one normalisation of the whole map, with a "
         "header and metadata per tile. The masks (`--flow-map`, `--deposition-map`, `--wear-map`) are "
         "cut into the same tiles, each named from its own file.",
     .wholeMap = true,
     .type = OptionType::pair,
     .configKey = "tile",
     .rangeOf = tilesRange},
    {.name = "--target",
     .value = "unreal|unity",
     .help = "refuse a map (or tile) size the engine cannot import",
     .description = "Refuse a map or tile size the engine cannot import, naming the nearest sizes it takes "
         "(Unreal: quads per section 7, 15, 31, 63, 127 or 255, times 1 or 2 sections, times the "
         "components, plus 1; Unity: square, 2^n + 1 from 33 to 4097); with `--height-range`, "
         "print the settings to type in the engine.",
     .type = OptionType::choice},
    {.name = "--preview",
     .value = "FILE",
     .help = "also write a shaded colour picture of the map, as PNG, at\n"
         "most 1024 pixels on its longer side",
     .description = "Also write a picture of the map to *FILE* as an 8-bit RGB PNG: a colour ramp by height "
         "shaded by a hillshade lit from the north-west, at most 1024 pixels on its longer side.",
     .wholeMap = true,
     .type = OptionType::file},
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
         "over a sixth of the shorter side, so that the map is land surrounded by sea (with "
         "`--octaves`, a round island whose relief draws the coast, on a sea floor that keeps "
         "its relief).",
     .type = OptionType::choice,
     .python = "edge",
     .configKey = "edge",
     .control = "edge",
     .start = "pinned"},
    {.name = "--wrap",
     .help = "a seamless map: periodic in both directions, no border",
     .description = "A seamless map, periodic in both directions: no border is held at 0, every node draws a "
         "start height, and an edge node's neighbours come from the opposite edge, so the map "
         "tiles without a seam. The preview is shaded across the edges as well.",
     .type = OptionType::flag,
     .python = "edge 'wrap'",
     .configKey = "wrap"},
    {.name = "--repeat-edges",
     .help = "with --wrap, also repeat the first row and column at the end\n"
         "(WIDTH + 1 x HEIGHT + 1 samples, as engines take a tile)",
     .description = "With `--wrap`: also write the first row and column again after the last, WIDTH + 1 by "
         "HEIGHT + 1 samples, so that opposite edges are equal, as engines take a seamless tile; the "
         "masks are closed the same way, so that they line up with it.",
     .wholeMap = true,
     .type = OptionType::flag,
     .configKey = "repeatEdges"},
    {.name = "--erode",
     .value = "STEPS",
     .help = "erode the map by STEPS steps of stream-power incision and\n"
         "hillslope diffusion, in metres over the height range (or 0 to\n"
         "1000 m) at --cell-size spacing",
     .description = "Erode the map by *STEPS* steps ({range}) of a landscape-evolution stage after the "
         "solve: the heights spread over the height range in metres (0 to 1000 m without "
         "`--height-range`), the nodes `--cell-size` apart; each step uplift, routing of every "
         "node's water to its lower neighbours (`--routing`; closed basins filled to their lowest "
         "passes), stream-power incision dh/dt = -K A^m S^n solved implicitly, deposition "
         "(`--deposition`), talus (`--talus`) and hillslope diffusion. The outlets are the border, "
         "which comes down with the land beside it, and the sea of a wrapped map or an island "
         "(`--sea-level`). "
         "The same bytes on every thread count.",
     .wholeMap = true,
     .type = OptionType::whole,
     .python = "steps",
     .configKey = "erosion.steps",
     .control = "erosion steps",
     .unit = "steps (0: none)",
     .start = "0",
     .rangeOf = erodeRange},
    {.name = "--erosion-timestep",
     .value = "YEARS",
     .help = "years per erosion step (default {default})",
     .description = "Years an erosion step spans; needs `--erode`.",
     .defaultOf = defaultOf<&ErosionParameters::timestep>,
     .type = OptionType::number,
     .python = "timestep",
     .configKey = "erosion.timestep",
     .needsErosion = true,
     .rangeOf = erosionRange<&ErosionParameters::timestep>},
    {.name = "--erodibility",
     .value = "K",
     .help = "K of dh/dt = -K A^m S^n (default {default})",
     .description = "K of the stream-power law dh/dt = -K A^m S^n; needs `--erode`.",
     .defaultOf = defaultErodibility,
     .type = OptionType::number,
     .python = "erodibility",
     .configKey = "erosion.erodibility",
     .control = "erodibility",
     .unit = "per year",
     .needsErosion = true,
     .rangeOf = erosionRange<&ErosionParameters::erodibility>},
    {.name = "--area-exponent",
     .value = "M",
     .help = "m of the stream-power law (default {default})",
     .description = "m, the exponent of the drainage area in the stream-power law; needs `--erode`.",
     .defaultOf = defaultOf<&ErosionParameters::areaExponent>,
     .type = OptionType::number,
     .python = "area_exponent",
     .configKey = "erosion.areaExponent",
     .needsErosion = true,
     .rangeOf = erosionRange<&ErosionParameters::areaExponent>},
    {.name = "--slope-exponent",
     .value = "N",
     .help = "n of the stream-power law (default {default})",
     .description = "n, the exponent of the slope in the stream-power law, above 0; needs `--erode`.",
     .defaultOf = defaultOf<&ErosionParameters::slopeExponent>,
     .type = OptionType::number,
     .python = "slope_exponent",
     .configKey = "erosion.slopeExponent",
     .needsErosion = true,
     .rangeOf = erosionRange<&ErosionParameters::slopeExponent>},
    {.name = "--diffusivity",
     .value = "D",
     .help = "hillslope diffusion, m^2 a year (default {default})",
     .description = "The hillslope diffusivity, in square metres a year; needs `--erode`.",
     .defaultOf = defaultOf<&ErosionParameters::diffusivity>,
     .type = OptionType::number,
     .python = "diffusivity",
     .configKey = "erosion.diffusivity",
     .needsErosion = true,
     .rangeOf = erosionRange<&ErosionParameters::diffusivity>},
    {.name = "--uplift",
     .value = "U",
     .help = "metres a year the land rises while eroding (default {default})",
     .description = "Metres a year the land rises while it erodes; needs `--erode`.",
     .defaultOf = defaultOf<&ErosionParameters::uplift>,
     .type = OptionType::number,
     .python = "uplift",
     .configKey = "erosion.uplift",
     .needsErosion = true,
     .rangeOf = erosionRange<&ErosionParameters::uplift>},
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
     .type = OptionType::choice,
     .python = "routing",
     .configKey = "erosion.routing",
     .control = "routing",
     .needsErosion = true},
    {.name = "--sea-level",
     .value = "FRACTION",
     .help = "the sea of a wrapped map or an island, a fraction of the height\n"
         "range (default {default})",
     .description = "The sea of a wrapped map's or an island's erosion, where its water leaves the map: the "
         "nodes at or below *FRACTION* ({range}) of the height range. By default, with "
         "`--routing mfd`, a wrapped map's is a fixed fraction (the default), which erodes it about as much as a pinned map, "
         "and an island's is the lowest third of its nodes before the erosion (the sea its preview "
         "paints), so that its rivers end at its coast and its sea floor stays; with d8 a wrapped "
         "map's is the lowest third of the nodes (Morvane 0.4's), and an island drains at its "
         "border alone. A lower sea leaves more land to erode. Needs `--erode`, and `--wrap` or "
         "`--edge island` (with `--routing mfd`).",
     .defaultOf = lowestThird,
     .type = OptionType::number,
     .python = "sea_level",
     .configKey = "erosion.seaLevel",
     .needsErosion = true,
     .rangeOf = seaLevelRange},
    {.name = "--deposition",
     .value = "G",
     .help = "sediment settling, G x the flux / area (default {default}: none)",
     .description = "How readily the sediment the rivers carry settles, *G* ({range}, dimensionless): of "
         "what reaches a node, *G* x that / its drainage area settles there (never above the node's "
         "lowest donor), so that basins and valley floors fill as plains and fans. Needs `--routing "
         "mfd`.",
     .defaultOf = defaultOf<&ErosionParameters::deposition>,
     .type = OptionType::number,
     .python = "deposition",
     .configKey = "erosion.deposition",
     .control = "deposition",
     .needsErosion = true,
     .rangeOf = erosionRange<&ErosionParameters::deposition>},
    {.name = "--talus",
     .value = "DEGREES",
     .help = "slopes steeper than this relax towards it (default {default}: none)",
     .description = "The talus angle, {range} degrees (0 for none): each step, the ground creeps where it "
         "is steeper than the angle, the faster the steeper, alike in every direction and the mass "
         "kept, so that rock faces become scree and the hills between valleys round. Needs "
         "`--routing mfd`.",
     .defaultOf = defaultOf<&ErosionParameters::talusAngle>,
     .type = OptionType::number,
     .python = "talus",
     .configKey = "erosion.talusAngle",
     .control = "talus angle",
     .unit = "degrees (0: none)",
     .needsErosion = true,
     .rangeOf = erosionRange<&ErosionParameters::talusAngle>},
    {.name = "--channel-head",
     .value = "AREA",
     .help = "water draining less than AREA square metres does not incise\n"
             "(default {default}: it cuts everywhere)",
     .description = "The drainage area at which channels begin, {range} square metres: water draining "
         "less does not cut the ground, which the hillslope diffusion shapes instead, so that hills are "
         "rounded between their valleys rather than combed by gullies (0, the default: water cuts "
         "everywhere). "
         "Needs `--routing mfd`.",
     .defaultOf = defaultOf<&ErosionParameters::channelHead>,
     .type = OptionType::number,
     .python = "channel_head",
     .configKey = "erosion.channelHead",
     .control = "channel head",
     .unit = "square metres",
     .needsErosion = true,
     .rangeOf = erosionRange<&ErosionParameters::channelHead>},
    {.name = "--flow-map",
     .value = "FILE",
     .help = "also write the drainage area, log-scaled to 0..1, in the\n"
         "format FILE's extension names (a mask for texturing)",
     .description = "Also write the drainage area of the map as routed by the erosion, log-scaled to 0 (a "
         "node alone) to 1 (the largest river), in the format *FILE*'s extension names: a mask "
         "for texturing rivers.",
     .wholeMap = true,
     .type = OptionType::file},
    {.name = "--deposition-map",
     .value = "FILE",
     .help = "also write where the erosion raised the land (sediment\n"
         "settled), scaled to 0..1, in FILE's extension's format",
     .description = "Also write where the erosion raised the land, where sediment settled (`--deposition`) "
         "or talus came to rest: the height each node gained over the erosion, divided by the most "
         "any node gained, in the format *FILE*'s extension names; a mask for texturing plains, fans "
         "and scree. Needs `--erode`.",
     .wholeMap = true,
     .type = OptionType::file},
    {.name = "--wear-map",
     .value = "FILE",
     .help = "also write where the erosion wore the land down, scaled to\n"
         "0..1, in FILE's extension's format",
     .description = "Also write where the erosion wore the land down: the height each node lost over the "
         "erosion, divided by the most any node lost, in the format *FILE*'s extension names; a mask "
         "for texturing bare rock and gullies. Needs `--erode`.",
     .wholeMap = true,
     .type = OptionType::file},
    {.name = "--threads",
     .value = "N",
     .help = "threads to use (default: every CPU this process may use)",
     .description = "Use *N* threads ({range}); by default every CPU the process may use. The output does "
         "not depend on it.",
     .type = OptionType::whole,
     .python = "threads",
     .rangeOf = threadsRange},
    {.name = "--allow-unstable",
     .help = "write a map that blew up (its nodes that are not finite as\n"
         "0) instead of failing",
     .description = "Write a map whose final field holds nodes that are not finite (a run beyond the "
         "stability bound), storing them as 0. Without it such a run is an error: nothing is "
         "written, and the message names the count and the bound.",
     .type = OptionType::flag,
     .python = "allow_unstable"},
    {.name = "--strict",
     .help = "every warning ends the run as an error, before any file",
     .description = "Make every warning an error, found before any file is touched: parameters beyond the "
         "stability bound, a timestep of 0, a flat map, an output that would be written in place.",
     .type = OptionType::flag},
    {.name = "--fsync",
     .help = "sync each output to the disk before it replaces its file",
     .description = "Sync each output to the disk before it replaces its file, and each directory after the "
         "renames, so that a crash of the machine soon after the run leaves the new files or the "
         "old ones. Without it the files are as safe from a failed or interrupted run, but a "
         "crash of the machine may leave what the file system had not yet written.",
     .type = OptionType::flag},
    {.name = "--quiet",
     .shortName = "-q",
     .help = "no progress (it is shown only on a terminal)",
     .description = "No progress. Progress is drawn on standard error only when it is a terminal: a line per "
         "stage (initial field, solving, normalising, writing each output, the preview) with its "
         "percentage and the time left, fitted to the terminal's width.",
     .type = OptionType::flag},
    {.name = "--progress",
     .value = "bar|json",
     .help = "the progress as a bar on a terminal (bar), or as a JSON object\n"
         "a line on standard error, terminal or not (json) (default bar)",
     .description = "How the progress is shown: `bar`, the default, draws it on standard error when that is "
         "a terminal (see `--quiet`), naming the octave being solved (\"octave 3 of 7\") and the "
         "erosion's step; `json` writes a JSON object a line on standard error, terminal or not, for "
         "a program to read: `stage`, `done`, `total` and `fraction` (0 to 1) at the start of each "
         "stage, at each hundredth of it and at its end (`finished` true), `unit` (\"step\") where "
         "the stage counts something a reader knows, and `part`, `index` and `count` while a part of "
         "the run is made (\"octave\", 3, 7). Other lines on standard error (errors and "
         "warnings) are not JSON.",
     .type = OptionType::choice},
    {.name = "--help",
     .shortName = "-h",
     .help = "print this text and exit",
     .description = "Print the usage text on standard output and exit.",
     .type = OptionType::action},
    {.name = "--version",
     .shortName = "-V",
     .help = "print the version and exit",
     .description = "Print the version on standard output and exit.",
     .type = OptionType::action},
    {.name = "--list-formats",
     .help = "print the formats, their extensions and samples, and exit",
     .description = "Print every format with its extensions, sample type and byte order, and exit.",
     .type = OptionType::action},
    {.name = "--",
     .help = "end of options (for an OUTPUT that begins with '-')",
     .description = "End of options, for an *OUTPUT* that begins with a dash.",
     .type = OptionType::action},
};
// Counts OUTPUT, WIDTH and HEIGHT at the head of kRows. A row added among them without raising
// this number would push HEIGHT into the list of options, and a number too high would hide
// --passes.
constexpr std::size_t kParameterRows = 3;

// Indexed by the value of Place, so the order here must be that of the enumeration. These are the
// names of the positions in the usage, which the rows cannot give: the row for the wave speed is
// named --wave-speed, its position WAVE_SPEED. One name too many does not compile, but one too few
// leaves an empty name at the end without a word from the compiler.
constexpr std::string_view kPlaceNames[kPlaceCount]{
    "OUTPUT", "WIDTH",     "HEIGHT",     "ITERATIONS", "SEED",         "MIN",
    "MAX",    "VISCOSITY", "WAVE_SPEED", "TIMESTEP",   "NODE_DISTANCE"};

}  // namespace

// Turns a range into the words that follow an option in help and description. It first settles
// which ends are open, then chooses between four forms: "any number", "X or more", "above X", and
// a span from one end to the other.
std::string rangeText(const NumberRange& r) {
  // Ends are kept as double even for whole numbers, so these go through long long to print 1024.0
  // as "1024" and a large limit without an exponent. The cast needs a finite value that fits,
  // which holds because an infinite highest end returns before it is printed.
  const auto number = [&](double v) { return r.whole ? std::to_string(static_cast<long long>(v)) : numberText(v); };
  // The lower end counts as open when it is infinite or when it is the most negative finite
  // double. That value is how a range can say "any finite number", and printing it would give a
  // text of no use to a reader.
  const bool lowest = std::isfinite(r.lowest) && r.lowest > -std::numeric_limits<double>::max();
  // On this side an infinite value is what marks the end as open.
  const bool highest = std::isfinite(r.highest);
  // Has to come before the next test, which prints the lowest end and would otherwise write out
  // the open one.
  if (!lowest && !highest) return "any number";
  // The highest end is open here, so the form depends on whether the lowest is taken: from 0 it is
  // "0 or more" if so and "above 0" if not.
  if (!highest) return r.lowestTaken ? number(r.lowest) + " or more" : "above " + number(r.lowest);
  // Each end says for itself whether it is taken: {1, 16} with both taken gives "1 to 16", {0, 1}
  // without the highest gives "0 to below 1", and without either end "above 0 to below 1". The
  // std::string around "below " is needed so that both arms of the conditional have one type.
  return (r.lowestTaken ? number(r.lowest) : "above " + number(r.lowest)) + " to " +
         (r.highestTaken ? std::string() : std::string("below ")) + number(r.highest);
}

// The whole table, the positions without an option included. The span looks into a constant with
// static storage, so it stays valid for the length of the program and the caller owns nothing.
std::span<const OptionRow> optionSchema() { return kRows; }

// The table from --passes on, in its order. Positions that also have an option, such as --seed or
// --min, are in it, since they are rows of their own after the first three.
std::span<const OptionRow> commandLineOptions() { return std::span<const OptionRow>(kRows).subspan(kParameterRows); }

// Looks a row up by its exact name, dashes included, going through the table in order. Short names
// are not compared, so "--quiet" is found and "-q" is not, while "WIDTH" is found because it is a
// row's name. The pointer is into the table and stays valid.
const OptionRow* optionRow(std::string_view name) {
  for (const OptionRow& row : kRows) {
    if (row.name == name) return &row;
  }
  // An unknown name is an ordinary answer and not an error, so a caller has to test for null
  // before it uses the row, as numberRangeOf does.
  return nullptr;
}

// Finds the row that fills a position, for instance the row of --passes for Place::iterations. It
// returns a reference, so there is no way to say "none": the table must hold a row for each place.
// The first match wins, so a second row with the same place would not be found.
const OptionRow& placeRow(Place place) {
  for (const OptionRow& row : kRows) {
    if (row.place == place) return row;
  }
  return kRows[0];  // every place has its row (a test holds it so)
}

// The value of the place is used as an index without a check, so it must be one of the positions
// and not a count or a cast from an unknown number. The view is of a string literal and does not
// expire.
std::string_view placeName(Place place) { return kPlaceNames[static_cast<std::size_t>(place)]; }

// Fills the placeholders of a help or description text from the row it belongs to. Defaults go in
// first and ranges second, over the whole text, so a {range} inside a default's text would be
// filled in as well. With the row of --octaves, "(default {default})" becomes "(default 1)" and
// "({range})" becomes "(1 to 16)".
std::string rendered(std::string_view text, const OptionRow& row) {
  std::string out(text);
  // Searches from the start after each replacement until no placeholder is left, so a text may use
  // it more than once. A default whose own text contained "{default}" would keep the loop going
  // for ever.
  for (std::size_t at; (at = out.find("{default}")) != std::string::npos;) {
    // 9 is the length of "{default}" and has to change with it. A row without a default function
    // has the placeholder taken out and nothing put in its place, so the sentence around it must
    // not count on a value.
    out.replace(at, 9, row.defaultOf != nullptr ? row.defaultOf() : std::string());
  }
  // The same loop for the range, with the same condition: neither rangeWords nor the text of a
  // range may contain "{range}".
  for (std::size_t at; (at = out.find("{range}")) != std::string::npos;) {
    // Words given in the row win over numbers. They are for ranges that depend on the map, which
    // have no numbers until a size is known.
    std::string words(row.rangeWords);
    if (words.empty() && row.rangeOf != nullptr) {
      // There is no map at this point, so the range is asked for with a size of 0 by 0. That is
      // right for the functions that ignore the size; a row whose range uses it must give
      // rangeWords, as --feature-size and --warp do, or its help would show limits worked out for
      // an empty map.
      if (const auto range = row.rangeOf(0, 0)) words = rangeText(*range);
    }
    // 7 is the length of "{range}". If the row has neither words nor a range, the words are empty
    // and the placeholder just disappears.
    out.replace(at, 7, words);
  }
  return out;
}

// Gives the range an option has on a map of this size, so --warp answers 0 to 513 for 1025 x 513
// and --epsg answers 1024 to 32766 for any size. It returns numbers and leaves rangeWords aside,
// since here the size is known.
std::optional<NumberRange> numberRangeOf(std::string_view option, std::int32_t width, std::int32_t height) {
  const OptionRow* row = optionRow(option);
  // An unknown option and one without a range give the same empty result, so a caller that must
  // tell them apart has to ask optionRow. The test for null comes first because the second one
  // reads the row.
  if (row == nullptr || row->rangeOf == nullptr) return std::nullopt;
  // The range function may itself answer with nothing, as erosionRange does for a member without
  // an entry, and that is passed on as it is.
  return row->rangeOf(width, height);
}

// Gives an option's type as a word. The switch has no default case, so a compiler that warns about
// unhandled enumerators points here when OptionType gains a value. The views are of string
// literals and stay valid.
std::string_view optionTypeName(OptionType type) {
  switch (type) {
    case OptionType::whole: return "whole";
    case OptionType::number: return "number";
    case OptionType::pair: return "pair";
    case OptionType::seed: return "seed";
    case OptionType::choice: return "choice";
    case OptionType::text: return "text";
    case OptionType::file: return "file";
    case OptionType::flag: return "flag";
    case OptionType::action: return "action";
  }
  // Reached when the value is none of the types named above, such as a number cast to OptionType.
  // The return is there because running off the end of a function with a result is undefined.
  return "flag";
}

// Gives an option's default as a number, where defaultOf and its neighbours give it as text. It
// tries three sources in turn: the erosion numbers, the real-valued parameters of the solve, and
// the three numbers of Octaves. The first source with the name answers, and an option found in
// none has no default number.
std::optional<double> numberDefault(std::string_view option, FlowRouting routing) {
  // The routing matters for this source alone: the help shows one erodibility for mfd and another
  // for d8, so the caller has to pass the routing the run will use.
  const ErosionParameters erosion = erosionDefaults(routing);
  for (const ErosionNumber& n : kErosionNumbers) {
    // The entry holds a pointer to the member, so the value is read from the defaults of the
    // chosen routing without a branch for each option.
    if (n.option == option) return erosion.*n.field;
  }
  // Default-constructed, so it holds the same values that defaultOf prints for these options.
  const GenerationParameters run;
  for (const RealParameter& real : kRealParameters) {
    // The value goes through asTyped and not through a plain conversion. Widening a float to
    // double keeps its rounding in sight: 0.1f becomes about 0.100000001490116, which is not what
    // a user would type or expect to read.
    if (option == real.option) return asTyped(run.*real.field);
  }
  // These three are in neither table, so they are compared by name. A new number in Octaves needs
  // its line here and its own default function above.
  const Octaves octaves;
  // The count is an integer and becomes the double 1.0 in the result, so a caller that wants to
  // show it as a whole number has to look at the option's type.
  if (option == "--octaves") return octaves.count;
  if (option == "--roughness") return octaves.roughness;
  if (option == "--warp") return octaves.warp;
  // Covers options whose default is not a plain number as well as names that do not exist; the
  // result does not tell the two apart.
  return std::nullopt;
}

}  // namespace morvane
