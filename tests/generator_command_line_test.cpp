// morvane-gen's command line: options anywhere, strict numbers, and a
// message naming what is wrong, from the parser or from the run's checks.

#include <gtest/gtest.h>

#include <algorithm>

#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/conversions.hpp"
#include "app/generator_command_line.hpp"

namespace morvane {
namespace {

// Runs the parser alone, which is enough for syntax errors and for help or version requests.
// resolve() below goes one stage further, to the checks of a whole run, and most tests use that.
std::variant<GeneratorCommand, UsageError> parse(const std::vector<std::string>& arguments) {
  // The views borrow the characters of the caller's strings, so `arguments` has to outlive the
  // call. When the argument is a braced list, its temporaries live to the end of the full
  // expression, which covers the call and whatever is read from its result in that same
  // expression.
  const std::vector<std::string_view> views(arguments.begin(), arguments.end());
  return parseGeneratorCommandLine(views);
}

// The run a command line asks for: parsed, then resolved.
std::variant<RunPlan, UsageError> resolve(const std::vector<std::string>& arguments) {
  // Not const, so that the message can be moved out of the variant on the next line.
  auto parsed = parse(arguments);
  // The first stage's error is returned as it is, so a caller sees one kind of failure whichever
  // stage refused the line.
  if (auto* error = std::get_if<UsageError>(&parsed)) return std::move(*error);
  // The error case has returned by now, so the get cannot throw. Only the options go on and the
  // request is dropped, which is why lines asking for help or the version are tested through
  // parse() instead.
  return resolveRunPlan(std::get<GeneratorCommand>(parsed).options);
}

// Looks for the header among the files the run plans to write rather than for a flag, so a test
// using it shows that --header led to an output and not merely that it was read.
bool hasHeader(const RunPlan& plan) {
  // A plan without outputs gives false, as any_of does for an empty range.
  return std::any_of(plan.outputs.begin(), plan.outputs.end(),
                     [](const PlannedOutput& out) { return out.kind == OutputKind::header; });
}

// Puts each argument in brackets so that blanks and empty words stay visible in a failure:
// {"m.raw", " 5"} becomes "[m.raw] [ 5] ", and an empty argument shows as "[]". An empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& a : arguments) text += "[" + a + "] ";
  return text;
}

// One command line that must be taken, with what its plan must hold. The table fills the fields by
// position, so their order matters: a row may stop after the format, but one that gives threads
// has to spell out enviHeader first, as the 4096 row does with false.
struct Accepted {
  std::vector<std::string> arguments;
  std::string outputFile;
  HeightmapFormat format;
  bool enviHeader = false;
  // Zero is free to mean this because the option itself takes 1 to 4096 and refuses '0', as a row
  // of the rejected lines shows.
  int threads = 0;  // 0: absent
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would be shown as the raw bytes of the struct. The arguments
// alone are printed, since they identify the row.
void PrintTo(const Accepted& c, std::ostream* os) { *os << joined(c.arguments); }

// Holds no state of its own. It ties the parameter type to the TEST_P body and to the table
// instantiated under the same name.
class AcceptedCommandLine : public ::testing::TestWithParam<Accepted> {};

// Checks one row against the resolved plan. The fields compared are those a row can state, so the
// sizes and other numbers on these lines only have to be accepted here; their values are tested
// further down.
TEST_P(AcceptedCommandLine, GivesTheOptions) {
  const Accepted& c = GetParam();
  const auto result = resolve(c.arguments);
  // An assertion rather than an expectation, because the get below would throw on an error. The
  // streamed message is evaluated only on failure, when the variant holds the UsageError, so
  // reading it there is valid.
  ASSERT_TRUE(std::holds_alternative<RunPlan>(result)) << std::get<UsageError>(result).message;
  const RunPlan& plan = std::get<RunPlan>(result);
  // The name is expected exactly as typed: the "map.TIF" and "terrain.BIN" rows keep their
  // capitals even though a format was settled for them.
  EXPECT_EQ(plan.parameters.outputFile, c.outputFile);
  EXPECT_EQ(plan.format, c.format);
  // Compared both ways, so a header that nobody asked for fails a row just as a lost one does.
  EXPECT_EQ(hasHeader(plan), c.enviHeader);
  // Folds an absent option into 0, the same value the row has by default, so rows without
  // --threads also check that no count was made up.
  EXPECT_EQ(plan.threads.value_or(0), c.threads);
}

// The rows go from formats told by extension, through explicit formats, to the placing of options.
// In the tr.r16 row --threads takes the "2", so the positional words left are 1025, 1025, 300 and
// 7: width, height, iterations and seed. The "-" row is accepted because --format is there; the
// same line without it is among the rejected ones. A raw name takes r16 or r32 here but not png16,
// which the rejected lines also cover.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedCommandLine,
    ::testing::Values(
        Accepted{{"map.r16", "5", "5", "1"}, "map.r16", HeightmapFormat::r16},
        Accepted{{"map.png", "5", "5", "1"}, "map.png", HeightmapFormat::png16},
        Accepted{{"map.raw", "5", "5", "1"}, "map.raw", HeightmapFormat::raw8},
        Accepted{{"map.r32", "5", "5", "1", "--header"}, "map.r32", HeightmapFormat::r32, true},
        // An explicit format names one for a name without a known extension,
        // and picks among the formats of one kind.
        Accepted{{"--format", "png8", "map.png", "5", "5", "1"}, "map.png", HeightmapFormat::png8},
        Accepted{{"--format", "tiff16", "map.TIF", "5", "5", "1"}, "map.TIF", HeightmapFormat::tiff16},
        Accepted{{"--format=pgm16", "map", "5", "5", "1"}, "map", HeightmapFormat::pgm16},
        // A generic raw name holds any headerless samples (Unity's importer lists .raw).
        Accepted{{"--format", "r16", "terrain.raw", "5", "5", "1"}, "terrain.raw", HeightmapFormat::r16},
        Accepted{{"--format", "r32", "terrain.BIN", "5", "5", "1"}, "terrain.BIN", HeightmapFormat::r32},
        Accepted{{"--header", "--threads", "3", "m.r16", "5", "5", "1"}, "m.r16",
                 HeightmapFormat::r16, true, 3},
        Accepted{{"--threads=4096", "--quiet", "m.bin", "5", "5", "1"}, "m.bin",
                 HeightmapFormat::raw8, false, 4096},
        // Options anywhere: after OUTPUT, between and after the numbers.
        Accepted{{"tr.r16", "1025", "--threads", "2", "1025", "300", "7", "--header", "-q"},
                 "tr.r16", HeightmapFormat::r16, true, 2},
        Accepted{{"m.heights", "5", "5", "1", "--format=r16"}, "m.heights", HeightmapFormat::r16},
        // After "--" even a dash starts OUTPUT.
        Accepted{{"--format", "raw8", "--", "--map", "5", "5", "1"}, "--map", HeightmapFormat::raw8},
        Accepted{{"--format", "r16", "-", "5", "5", "1"}, "-", HeightmapFormat::r16}));

// Gives all ten numbers after OUTPUT, in their fixed order: width, height, iterations, seed,
// lowest and highest initial height, viscosity, wave speed, timestep and node distance. A second,
// shorter line then shows what the numbers left out become.
TEST(GeneratorCommandLine, PositionalNumbersInMorvanesNotation) {
  // Each number tries another spelling. "-2.5e1" is -25, "1d2" takes d as an exponent letter and
  // gives 100, "-.5" has no digit before the point, "7." has none after it, and "+0.5" carries a
  // plus sign. The floats are all exact in binary, so they can be compared with plain equality
  // below.
  const auto result =
      resolve({"m.raw", "9", "8", "0", "-3", "-500", "-2.5e1", "1d2", "-.5", "+0.5", "7."});
  ASSERT_TRUE(std::holds_alternative<RunPlan>(result)) << std::get<UsageError>(result).message;
  // Refers into `result`, which therefore has to stay alive and unchanged while the fields are
  // read.
  const GenerationParameters& p = std::get<RunPlan>(result).parameters;
  EXPECT_EQ(p.width, 9);
  EXPECT_EQ(p.height, 8);
  // Zero iterations is a valid run, the lowest count allowed; '-1' is refused with a message of
  // its own.
  EXPECT_EQ(p.iterations, 0);
  EXPECT_EQ(p.seed, -3);  // a negative number is positional, not an option
  EXPECT_EQ(p.minInitialHeight, -500.0f);
  EXPECT_EQ(p.maxInitialHeight, -25.0f);
  EXPECT_EQ(p.viscosity, 100.0f);
  EXPECT_EQ(p.waveSpeed, -0.5f);
  EXPECT_EQ(p.timestep, 0.5f);
  EXPECT_EQ(p.nodeDistance, 7.0f);

  // Stops after ITERATIONS, the shortest purely positional form that makes a run.
  const auto defaults = resolve({"m.raw", "9", "8", "2"});
  const GenerationParameters& d = std::get<RunPlan>(defaults).parameters;
  // A seed that was not given stays an empty optional, so it can be told from an explicit 0.
  EXPECT_FALSE(d.seed.has_value());
  // Read from the named constant, so the test follows the default if its value is changed.
  EXPECT_EQ(d.timestep, kDefaultTimestep);
}

// Takes seeds beyond 32 bits, up to both ends of the 64-bit range. Modulo 2^32 the first two are
// the same seed: 4294967297 is 2^32 + 1 and -4294967295 is 1 - 2^32, so both come to 1. The next
// value above the range, 9223372036854775808, is refused in the rejected lines.
TEST(GeneratorCommandLine, SeedsAreReducedAsMorvaneReducesThem) {
  // morvane accumulates the digits in 32 bits; any 64-bit seed agrees with it.
  for (const char* seed : {"4294967297", "-4294967295", "9223372036854775807",
                           "-9223372036854775808", "2147483648", "-1"}) {
    const auto result = resolve({"m.raw", "9", "8", "2", seed});
    // Streams the seed because the loop runs all six inside one test, and the failure would not
    // otherwise say which.
    ASSERT_TRUE(std::holds_alternative<RunPlan>(result)) << seed;
    // The expected value comes from convertInteger and not from a written number, so what is held
    // fixed is that the two readings agree. The seed is an optional here: an empty one compares
    // unequal to any number, so a seed that got lost fails as well.
    EXPECT_EQ(std::get<RunPlan>(result).parameters.seed, convertInteger(seed))
        << seed;
  }
}

// Uses parse() because these lines describe no complete run, and resolving them would fail on what
// is missing. The parser has to return the request instead of an error, or the get would throw and
// fail the test.
TEST(GeneratorCommandLine, HelpAndVersionNeedNothingElse) {
  EXPECT_EQ(std::get<GeneratorCommand>(parse({"--help"})).request, GeneratorRequest::help);
  // OUTPUT stands here without its sizes, and that is no error once help is asked for.
  EXPECT_EQ(std::get<GeneratorCommand>(parse({"-h", "m"})).request, GeneratorRequest::help);
  EXPECT_EQ(std::get<GeneratorCommand>(parse({"--quiet", "--version"})).request,
            GeneratorRequest::version);
  // The request comes last, after a width that is no number and an option that does not exist. It
  // still wins, so the parser may not report either of those before it has looked for a request in
  // the rest of the line.
  EXPECT_EQ(std::get<GeneratorCommand>(parse({"m.raw", "ten", "--bogus", "-V"})).request,
            GeneratorRequest::version);
  // A complete run followed by --help is a request for help, not a run.
  EXPECT_EQ(std::get<GeneratorCommand>(parse({"m.raw", "5", "5", "1", "--help"})).request,
            GeneratorRequest::help);
}

// One command line that must be refused, with the message it must give. Both fields are needed in
// a row, since each refusal is told apart by its text.
struct Rejected {
  std::vector<std::string> arguments;
  // The whole text, compared for equality. A change of wording, or of a list quoted in it such as
  // the known formats, has to be made here too.
  std::string message;
};

// Prints the arguments only; the two messages are already shown by the comparison that failed.
void PrintTo(const Rejected& c, std::ostream* os) { *os << joined(c.arguments); }

// A separate fixture from the accepted lines, as a TestWithParam class carries a single parameter
// type.
class RejectedCommandLine : public ::testing::TestWithParam<Rejected> {};

// Goes through both stages, so a row does not say whether the parser or the run's checks refuse
// the line. A check can move from one to the other without touching the table, as long as the
// message stays the same.
TEST_P(RejectedCommandLine, NamesTheProblem) {
  const auto result = resolve(GetParam().arguments);
  // Stops here if the line was accepted, since there would be no message to read.
  ASSERT_TRUE(std::holds_alternative<UsageError>(result));
  // When a line has several mistakes, this also fixes which is reported first, because only one
  // message can match.
  EXPECT_EQ(std::get<UsageError>(result).message, GetParam().message);
}

// Some messages carry worked numbers. Features of 8 nodes halve to 4, 2 and 1 over four octaves,
// and 1 is below 2, so three is the most. Five rows of one degree from latitude -88 reach -92. A
// side of 2049 in two tiles gives (2049 - 1) / 2 + 1 = 1025 samples each, because neighbours share
// an edge; four tiles need 4 k + 1, so 1024 fails while 1021 and 1025 fit. The sides offered in
// place of a refused one are the nearest below and above it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedCommandLine,
    ::testing::Values(
        Rejected{{"--bogus", "m.raw", "5", "5", "1"}, "unknown option '--bogus'"},
        Rejected{{"m.raw", "5", "5", "1", "--bogus"}, "unknown option '--bogus'"},
        Rejected{{"--header=yes", "m.raw", "5", "5", "1"}, "unknown option '--header=yes'; --header takes no value"},
        Rejected{{"-x", "m.raw", "5", "5", "1"}, "unknown option '-x'"},
        Rejected{{"m.raw", "5", "5", "1", "-e5x"}, "unknown option '-e5x'"},
        Rejected{{"--format"}, "--format needs a value"},
        Rejected{{"-", "5", "5", "1"}, "OUTPUT '-' is standard output: give its format with --format"},
        Rejected{{"--format=r16", "-", "5", "5", "1", "--metadata"},
                 "OUTPUT '-' is standard output, and --metadata needs a file name to write beside; give OUTPUT a "
                 "name"},
        // Nothing given is silently overridden or ignored.
        Rejected{{"--format", "r16", "--format", "png16", "m.bytes", "5", "5", "1"},
                 "--format is given twice ('r16', then 'png16'); give it once"},
        Rejected{{"--wrap", "m.r16", "5", "5", "1", "--wrap"}, "--wrap is given twice; give it once"},
        Rejected{{"--format", "png16", "m.r16", "5", "5", "1"},
                 "--format png16 does not fit OUTPUT 'm.r16', whose extension names r16; give a name that fits, "
                 "or drop --format"},
        Rejected{{"--format", "png16", "m.raw", "5", "5", "1"},
                 "--format png16 does not fit OUTPUT 'm.raw', whose extension names raw8; give a name that fits, "
                 "or drop --format"},
        Rejected{{"--format", "raw8", "m.r32", "5", "5", "1"},
                 "--format raw8 does not fit OUTPUT 'm.r32', whose extension names r32; give a name that fits, "
                 "or drop --format"},
        Rejected{{"m.r16", "5", "5", "1", "--preview", "look.jpg"},
                 "--preview writes a PNG picture: give it a name ending in .png, not 'look.jpg'"},
        Rejected{{"--preview", "m.r16", "257", "257", "100"},
                 "--preview writes a PNG picture: give it a name ending in .png, not 'm.r16'"},
        Rejected{{"--format", "--header", "m.raw", "5", "5", "1"},
                 "--format needs a value, and the word after it, '--header', is an option"},
        Rejected{{"m.r16", "5", "5", "1", "--epsg", "32633"},
                 "--epsg places the map on the ground, and no output of this run carries a place: OUTPUT 'm.r16' "
                 "is r16; GeoTIFF (tiff32, tiff16) carries it, a world file and .aux.xml beside png8, png16 and "
                 "pgm16, the ENVI header (--header) beside raw8, r16 and r32, and --metadata"},
        Rejected{{"m.exr", "5", "5", "1", "--cell-size", "30"},
                 "--cell-size sets the spacing of the nodes on the ground, and no output of this run carries it: "
                 "OUTPUT 'm.exr' is exr; GeoTIFF (tiff32, tiff16) carries it, a world file and .aux.xml beside "
                 "png8, png16 and pgm16, the ENVI header (--header) beside raw8, r16 and r32, and --metadata, and "
                 "the settings that --target prints with --height-range"},
        // CRSs as PROJ knows them.
        Rejected{{"m.tif", "5", "5", "1", "--epsg", "30000"},
                 "--epsg 30000: EPSG has no CRS 30000 (in PROJ's database here)"},
        Rejected{{"m.tif", "5", "5", "1", "--epsg", "4978"},
                 "--epsg 4978: EPSG:4978 (WGS 84) is a geocentric CRS, not a geographic or projected one"},
        Rejected{{"m.png", "5", "5", "1", "--epsg", "4326"},
                 "--epsg 4326 (WGS 84) is a geographic CRS, whose cells are in degrees: give --cell-size in "
                 "degrees (NODE_DISTANCE is in metres)"},
        Rejected{{"m.tif", "5", "5", "1", "--epsg", "4326", "--cell-size", "1", "--origin", "0,-88"},
                 "--origin and --cell-size put the rows of the map from latitude -88 to -92, beyond the poles "
                 "(90 to -90) of --epsg 4326 (WGS 84)"},
        // The erosion's options.
        // The octaves.
        Rejected{{"m.r16", "65", "65", "--feature-size", "8", "--octaves", "4"},
                 "--octaves 4: the finest octave's features would be 1.00 nodes, below 2; a feature size of 8.0 "
                 "takes at most 3"},
        Rejected{{"m.r16", "5", "5", "1", "--roughness", "0.5"},
                 "--roughness shapes the octaves, and this run has one: give --octaves N"},
        Rejected{{"m.r16", "5", "5", "1", "--octaves", "0"}, "--octaves needs a whole number from 1 to 16, not '0'"},
        Rejected{{"m.r16", "65", "60", "10", "--warp", "61"},
                 "--warp needs a number of nodes from 0 to the shorter side (60), not '61'"},
        Rejected{{"m.r16", "65", "60", "10", "--warp", "-1"},
                 "--warp needs a number of nodes from 0 to the shorter side (60), not '-1'"},
        Rejected{{"m.r16", "65", "65", "10", "--grain", "30"},
                 "--grain needs ANGLE,STRENGTH: an angle in degrees and a strength from 0 to 1, not '30'"},
        Rejected{{"m.r16", "65", "65", "10", "--grain", "30,1.5"},
                 "--grain needs ANGLE,STRENGTH: an angle in degrees and a strength from 0 to 1, not '30,1.5'"},
        Rejected{{"m.r16", "65", "65", "10", "--grain", "inf,0.5"},
                 "--grain needs ANGLE,STRENGTH: an angle in degrees and a strength from 0 to 1, not 'inf,0.5'"},
        Rejected{{"m.r16", "65", "65", "10", "--octaves", "2", "--roughness", "3"},
                 "--roughness needs a number from 0 to 2, not '3'"},
        Rejected{{"m.r16", "65", "65", "0", "--octaves", "2"},
                 "--octaves halves the feature size the passes give, and these give none: it needs ITERATIONS "
                 "above 0 and VISCOSITY, WAVE_SPEED, TIMESTEP and NODE_DISTANCE above 0"},
        Rejected{{"m.r16", "5", "5", "1", "--uplift", "0.001"},
                 "--uplift shapes the erosion, and this run does not erode: give --erode STEPS"},
        Rejected{{"m.r16", "5", "5", "1", "--erode", "0"},
                 "--erode needs a number of steps from 1 to 1000000, not '0'"},
        Rejected{{"m.r16", "5", "5", "1", "--erode", "3", "--diffusivity", "1e6"},
                 "--diffusivity '1e6' diffuses, with --erosion-timestep '1000' over cells 10 m apart, in 48000000 "
                 "stable sub-steps a step, more than the 10000 a step takes: lower either, or space the cells wider "
                 "(--cell-size)"},
        Rejected{{"m.r16", "5", "5", "1", "--erode", "3", "--slope-exponent", "0"},
                 "--slope-exponent needs a number above 0, not '0'"},
        Rejected{{"m.r16", "5", "5", "1", "--erode", "3", "--routing", "d4"},
                 "--routing does not know 'd4' (use mfd or d8)"},
        Rejected{{"m.r16", "5", "5", "1", "--routing", "d8"},
                 "--routing routes the erosion's water, and this run neither erodes nor writes a flow map: give "
                 "--erode STEPS"},
        Rejected{{"m.r16", "5", "5", "1", "--erode", "3", "--routing", "d8", "--deposition", "1"},
                 "--deposition is a part of multiple-flow routing, which --routing d8 leaves out: give --routing "
                 "mfd"},
        Rejected{{"m.r16", "5", "5", "1", "--erode", "3", "--talus", "90"},
                 "--talus needs an angle of 0 (none) to below 90 degrees, not '90'"},
        Rejected{{"m.r16", "5", "5", "1", "--erode", "3", "--deposition", "-1"},
                 "--deposition needs a number of 0 or more, not '-1'"},
        Rejected{{"m.r16", "5", "5", "1", "--erode", "3", "--sea-level", "0.2"},
                 "--sea-level sets the sea of a wrapped map or an island (a pinned or free map drains at its "
                 "border): give --wrap or --edge island"},
        Rejected{{"m.r16", "5", "5", "1", "--erode", "3", "--edge", "island", "--routing", "d8", "--sea-level", "0.2"},
                 "--sea-level sets an island's sea with multiple-flow routing, which --routing d8 leaves out (an "
                 "island drains at its border): give --routing mfd"},
        Rejected{{"m.r16", "5", "5", "1", "--erode", "3", "--wrap", "--sea-level", "1"},
                 "--sea-level needs a fraction of the height range from 0 to below 1, not '1'"},
        Rejected{{"m.r16", "5", "5", "1", "--wear-map", "w.png"},
                 "--wear-map shows where the erosion wore the land down, and this run does not erode: give --erode "
                 "STEPS"},
        Rejected{{"m.r16", "5", "5", "1", "--flow-map", "f.jpg"},
                 "--flow-map writes the drainage area in the format its extension names; give it one of .raw "
                 "(raw8), .r8 (raw8), .bin (raw8), .r16 (r16), .png (png16), .pgm (pgm16), .r32 (r32), .tif "
                 "(tiff32), .tiff (tiff32), .exr (exr), not 'f.jpg'"},
        Rejected{{"m.tif", "5", "5", "1", "--epsg", "99"},
                 "--epsg needs the EPSG code of a geographic or projected CRS, 1024 to 32766, not '99'"},
        Rejected{{"--format=png16", "-", "5", "5", "1", "--origin", "1,2"},
                 "OUTPUT '-' is standard output, and the world file that places a png16 needs a file name to "
                 "write beside; give OUTPUT a name"},
        Rejected{{"m.r16", "5", "5", "1", "--height-range", "0,100"},
                 "--height-range gives the heights in metres, and no output of this run carries them: OUTPUT "
                 "'m.r16' is r16; r32, tiff32, tiff16 and exr store them, --header gives raw8 and r16 their scale, "
                 "and --metadata and --target record them"},
        Rejected{{"--format", "tiff", "m.raw", "5", "5", "1"},
                 "--format does not know 'tiff' (use raw8, r16, png8, png16, pgm16, r32, tiff32, tiff16 or exr)"},
        Rejected{{"--threads", "0", "m.raw", "5", "5", "1"},
                 "--threads needs a whole number from 1 to 4096, not '0'"},
        Rejected{{"--threads=-2", "m.raw", "5", "5", "1"},
                 "--threads needs a whole number from 1 to 4096, not '-2'"},
        Rejected{{"--threads", "4097", "m.raw", "5", "5", "1"},
                 "--threads needs a whole number from 1 to 4096, not '4097'"},
        Rejected{{"m.raw", "5", "5", "1", "--threads", "2x"},
                 "--threads needs a whole number from 1 to 4096, not '2x'"},
        Rejected{{"--preview"}, "--preview needs a value"},
        Rejected{{"--preview=", "m.raw", "5", "5", "1"}, "--preview needs a file name"},
        Rejected{{}, "missing positional argument OUTPUT"},
        Rejected{{"--quiet", "m.raw", "5", "5"},
                 "missing positional argument ITERATIONS: give the passes after HEIGHT (or --passes N), or the "
                 "features' size in nodes with --feature-size L"},
        // Messages that point at the fix.
        Rejected{{"m.r16", "513", "513", "--feture-size", "64"},
                 "unknown option '--feture-size'; did you mean --feature-size?"},
        Rejected{{"m.r16", "513", "513", "1", "--octave", "6"}, "unknown option '--octave'; did you mean --octaves?"},
        Rejected{{"m.r16", "513", "513", "1", "--zzz"}, "unknown option '--zzz'"},
        Rejected{{"513", "513", "map.r16"}, "OUTPUT comes first, then WIDTH and HEIGHT: give 'map.r16' before '513'"},
        Rejected{{"map.r16", "513", "513", "--octaves", "6"},
                 "--octaves halves the first octave's feature size, and this run gives none: give --feature-size L, "
                 "or the passes that make it (ITERATIONS, or --passes N)"},
        // A wrong value first: mending the count alone would not make a run.
        Rejected{{"map.r16", "513", "513", "--octaves", "0"}, "--octaves needs a whole number from 1 to 16, not '0'"},
        Rejected{{"m.raw", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"},
                 "too many arguments: '11' follows NODE_DISTANCE"},
        Rejected{{"m.raw", "ten", "5", "1"}, "WIDTH must be a whole number, not 'ten'"},
        Rejected{{"m.raw", "5", "0", "1"}, "HEIGHT must be at least 1, not '0'"},
        Rejected{{"m.raw", "5", "5", "-1"}, "ITERATIONS must be at least 0, not '-1'"},
        Rejected{{"m.raw", "5", "5", "1e3"}, "ITERATIONS must be a whole number, not '1e3'"},
        Rejected{{"m.raw", "5", " 5", "1"}, "HEIGHT must be a whole number, not ' 5'"},
        Rejected{{"m.raw", "2147483648", "5", "1"}, "WIDTH must be at most 2147483647, not '2147483648'"},
        Rejected{{"m.raw", "5", "99999999999999999999", "1"},
                 "HEIGHT must be at most 2147483647, not '99999999999999999999'"},
        Rejected{{"m.raw", "5", "5", "1", "9223372036854775808"},
                 "SEED must be a whole number of at most 64 bits, not '9223372036854775808'"},
        Rejected{{"m.raw", "5", "5", "1", "7", "-500", "500", "100", "100", "0,033"},
                 "TIMESTEP must be a number, not '0,033'"},
        Rejected{{"m.raw", "5", "5", "1", "7", "", "500"}, "MIN must be a number, not ''"},
        Rejected{{"m.raw", "5", "5", "1", "7", "1+5"}, "MIN must be a number, not '1+5'"},
        Rejected{{"m.raw", "5", "5", "1", "7", "0", "2e+"}, "MAX must be a number, not '2e+'"},
        Rejected{{"m.raw", "5", "5", "1", "7", "0", "1", "inf"}, "VISCOSITY must be a number, not 'inf'"},
        Rejected{{"m.raw", "5", "5", "1", "7", "-500", "1e400"},
                 "MAX must be a number that a 32-bit float holds (at most 3.4e38 either way), not '1e400'"},
        Rejected{{"m.raw", "5", "5", "1", "--min=-1e39"},
                 "--min must be a number that a 32-bit float holds (at most 3.4e38 either way), not '-1e39'"},
        // Named parameters: each given once, read as strictly as by place.
        Rejected{{"m.raw", "5", "5", "1", "7", "--seed", "8"},
                 "--seed '8' and SEED '7' both give the same parameter; give one of them"},
        Rejected{{"m.raw", "5", "5", "--passes", "ten"}, "--passes must be a whole number, not 'ten'"},
        Rejected{{"m.raw", "5", "5", "1", "--seed", "now"},
                 "--seed must be a whole number of at most 64 bits or 'random', not 'now'"},
        Rejected{{"m.raw", "5", "5", "--viscosity", "10"},
                 "missing positional argument ITERATIONS: give the passes after HEIGHT (or --passes N), or the "
                 "features' size in nodes with --feature-size L"},
        Rejected{{"T.jpg", "5", "5", "1"},
                 "cannot tell the format of 'T.jpg': give --format, or one of the extensions "
                 ".raw (raw8), .r8 (raw8), .bin (raw8), .r16 (r16), .png (png16), .pgm (pgm16), "
                 ".r32 (r32), .tif (tiff32), .tiff (tiff32), .exr (exr)"},
        Rejected{{"--header", "m.png", "5", "5", "1"},
                 "--header applies to raw8, r16 and r32 files, not to png16"},
        Rejected{{"m.r32", "5", "5", "1", "--height-range", "100"},
                 "--height-range needs LOW,HIGH, two numbers with LOW below HIGH, not '100'"},
        Rejected{{"m.r32", "5", "5", "1", "--height-range=5,-5"},
                 "--height-range needs LOW,HIGH, two numbers with LOW below HIGH, not '5,-5'"},
        Rejected{{"m.r32", "5", "5", "1", "--height-range=0,1e999"},
                 "--height-range needs LOW,HIGH, two numbers with LOW below HIGH, not '0,1e999'"},
        Rejected{{"m.r32", "5", "5", "1", "--height-range=-1e39,0"},
                 "--height-range needs heights that a 32-bit float holds (at most 3.4e38 either way), not '-1e39,0'"},
        Rejected{{"m.r32", "5", "5", "1", "--height-range", "0,12m"},
                 "--height-range needs LOW,HIGH, two numbers with LOW below HIGH, not '0,12m'"},
        Rejected{{"m.r16", "1024", "1024", "1", "--tiles", "4,4"},
                 "--tiles: 4 tiles sharing their edges need a width of 4 k + 1 samples, such as "
                 "1021 or 1025, not 1024"},
        Rejected{{"m.r16", "1025", "1025", "1", "--tiles", "4"},
                 "--tiles needs COLUMNS,ROWS, whole numbers from 1 to 64, not '4'"},
        Rejected{{"m.r16", "1025", "1025", "1", "--tiles=0,2"},
                 "--tiles needs COLUMNS,ROWS, whole numbers from 1 to 64, not '0,2'"},
        Rejected{{"m.r16", "1024", "1024", "1", "--target", "unity"},
                 "--target: Unity cannot import a side of 1024; the nearest it takes are 513 or 1025"},
        Rejected{{"m.r16", "2049", "2049", "1", "--tiles=2,2", "--target=unreal"},
                 "--target: Unreal cannot import a side of 1025; the nearest it takes are 1021 or 1055 "
                 "(the size of each tile)"},
        Rejected{{"m.r16", "1009", "1009", "1", "--target", "godot"},
                 "--target does not know 'godot' (use unreal or unity)"},
        // The closed tile is what must fit: 1024 wrapped + 1 = 1025.
        Rejected{{"m.r16", "1025", "1025", "1", "--wrap", "--repeat-edges", "--target", "unity"},
                 "--target: Unity cannot import a side of 1026; the nearest it takes are 1025 or 2049"},
        Rejected{{"--repeat-edges", "m.r16", "5", "5", "1"},
                 "--repeat-edges closes a wrapped map; it needs --wrap"},
        Rejected{{"--wrap", "--repeat-edges", "m.r16", "2147483647", "1", "1"},
                 "--repeat-edges adds a row and a column: WIDTH and HEIGHT must be below 2147483647"}));

// A config read as the command line's options: each wrong key named, each
// value through the checks the options get.
struct WrongConfig {
  // The content of the config itself. The test hands it over through a reader, so no file is
  // written or opened.
  std::string json;
  // Compared in full. It quotes 'run.json', the name on the test's fixed command line, and mostly
  // names keys as the JSON has them, such as erosion.steps, where the command line would say
  // --erode.
  std::string message;
};

// Shows the JSON only, since the command line is the same for each row.
void PrintTo(const WrongConfig& c, std::ostream* os) { *os << c.json; }

// Has its own parameter type, and its test calls the parser with a reader, which the parse()
// helper does not pass.
class RejectedConfig : public ::testing::TestWithParam<WrongConfig> {};

// A config can be refused while it is read or later, when the options it stands for are checked as
// a run. The test takes the message from whichever stage gives it, so a row need not say which.
TEST_P(RejectedConfig, NamesTheKey) {
  // A local that the lambda below captures by reference. It has to outlive the parser's calls to
  // the reader, and it does, being declared first in the same scope.
  const std::string text = GetParam().json;
  // Both alternatives are std::string, so the one to fill has to be chosen by index; building the
  // variant from a plain string would not compile. The path is ignored, which means any name would
  // yield the same text.
  const ConfigReader reader = [&](const std::string&) { return std::variant<std::string, std::string>(std::in_place_index<0>, text);
  };
  // Sizes and iterations are left out on purpose: they have to come from the config's parameters.
  // OUTPUT has a known extension, so its name gives no cause for refusal.
  const std::vector<std::string_view> line{"--config", "run.json", "m.r16"};
  auto parsed = parseGeneratorCommandLine(line, reader);
  // Filled by one of the two branches below and compared once at the end.
  std::string message;
  if (auto* error = std::get_if<UsageError>(&parsed)) {
    message = error->message;
  } else {
    // The parser had no complaint, so the config reads well as options and the fault has to show
    // when they are resolved.
    const auto plan = resolveRunPlan(std::get<GeneratorCommand>(parsed).options);
    // A plan here means that the wrong config was accepted. The row then fails with its JSON
    // instead of throwing at the next get.
    ASSERT_TRUE(std::holds_alternative<UsageError>(plan)) << text;
    message = std::get<UsageError>(plan).message;
  }
  EXPECT_EQ(message, GetParam().message);
}

// Arrays nested `depth` deep.
std::string nested(std::size_t depth) {
  // The parentheses matter: they ask for `depth` copies of the bracket, while braces would be read
  // as a list of characters. nested(2) gives "[[]]", and a depth of 0 gives an empty string.
  std::string text(depth, '[');
  text.append(depth, ']');
  return text;
}

// A config of a 9 x 9 run with `rest` after its parameters.
std::string withRun(std::string_view rest) {
  // Leaves the outer object open, so `rest` has to start with a comma and end with the closing
  // brace. withRun(R"(, "wrap": 1})") makes {"parameters": {...}, "wrap": 1}. The parameters are
  // valid by themselves, which leaves `rest` as the only thing to refuse.
  std::string text = R"({"parameters": {"width": 9, "height": 9, "iterations": 2})";
  text += rest;
  return text;
}

// The order of the checks shows in the rows. Two MiB of blanks is reported for its size, not as
// broken JSON, and a hundred nested arrays for their depth, not for the missing parameters. Values
// are quoted as parsed and printed again, so the height range given low first comes back with
// "high" first. Ten billion steps must appear unchanged, not cut to 32 bits. MORVANE_VERSION is
// joined to its neighbours at compile time and so has to be a string literal.
INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedConfig,
    ::testing::Values(
        WrongConfig{"{", "--config 'run.json' is not the metadata of a run (OUTPUT.json): it is not JSON: line 1, "
                         "column 2: unexpected end of input; expected string literal"},
        WrongConfig{"{\n  \"parameters\": {\"width\": 9,}\n}",
                    "--config 'run.json' is not the metadata of a run (OUTPUT.json): it is not JSON: line 2, "
                    "column 29: unexpected '}'; expected string literal"},
        WrongConfig{R"({"parameters": {"width": 1e99999}})",
                    "--config 'run.json' is not the metadata of a run (OUTPUT.json): it is not JSON that a run "
                    "reads: number overflow parsing '1e99999'"},
        // A key no run writes is a mistake, named with the key it is nearest to.
        WrongConfig{withRun(R"(, "octave": 6})"),
                    "--config 'run.json': octave is not a key of a run's metadata; did you mean octaves?"},
        WrongConfig{withRun(R"(, "erosion": {"steps": 5, "erodability": 1e-5}})"),
                    "--config 'run.json': erosion.erodability is not a key of a run's metadata; did you mean "
                    "erodibility?"},
        WrongConfig{R"({"parameters": {"width": 9, "height": 9, "iterations": 2, "colour": 1}})",
                    "--config 'run.json': parameters.colour is not a key of a run's metadata"},
        // A record of a later version may ask for bytes this one does not make.
        WrongConfig{withRun(R"(, "version": "99.0.0"})"),
                    "--config 'run.json': version is 99.0.0, later than this morvane-gen's " MORVANE_VERSION
                    ", whose bytes may differ from the record's: make it with 99.0.0 or later"},
        WrongConfig{withRun(R"(, "version": "five"})"),
                    R"(--config 'run.json': version must be a version, MAJOR.MINOR.PATCH, not "five")"},
        // An erosion's steps are --erode's: none is refused as --erode 0 is.
        WrongConfig{withRun(R"(, "erosion": {"steps": 0}})"),
                    "--config 'run.json': erosion.steps needs a number of steps from 1 to 1000000, not '0'"},
        WrongConfig{withRun(R"(, "erosion": {"routing": "mfd"}})"),
                    "--config 'run.json': erosion.steps is missing: an erosion's record gives its steps"},
        WrongConfig{"[1]", "--config 'run.json' is not the metadata of a run (OUTPUT.json): it has no \"parameters\" "
                           "object"},
        WrongConfig{nested(100),
                    "--config 'run.json' is not the metadata of a run (OUTPUT.json): it nests deeper than 64"},
        WrongConfig{std::string(2 << 20, ' '),
                    "--config 'run.json' is not the metadata of a run (OUTPUT.json): it is larger than 1 MiB"},
        WrongConfig{R"({"parameters": {"width": "9"}})",
                    R"(--config 'run.json': parameters.width must be a number, not "9")"},
        WrongConfig{R"({"parameters": {"width": 0, "height": 9, "iterations": 2}})",
                    "--config 'run.json': parameters.width must be at least 1, not '0'"},
        WrongConfig{withRun(R"(, "wrap": 1})"), "--config 'run.json': wrap must be true or false, not 1"},
        WrongConfig{withRun(R"(, "format": "jpeg"})"),
                    R"(--config 'run.json': format must be a format of --list-formats, not "jpeg")"},
        WrongConfig{withRun(R"(, "tile": {"columns": 0, "rows": 0}})"),
                    "--config 'run.json': tile.columns, tile.rows needs COLUMNS,ROWS, whole numbers from 1 to 64, not "
                    "'0,0'"},
        WrongConfig{withRun(R"(, "tile": {"columns": -2, "rows": 1}})"),
                    "--config 'run.json': tile.columns, tile.rows needs COLUMNS,ROWS, whole numbers from 1 to 64, not "
                    "'-2,1'"},
        WrongConfig{withRun(R"(, "heightRange": {"low": -1e300, "high": 1e300}})"),
                    "--config 'run.json': heightRange needs heights that a 32-bit float holds (at most 3.4e38 either "
                    "way), not '{\"high\":1e+300,\"low\":-1e+300}'"},
        WrongConfig{withRun(R"(, "cellSize": 0})"),
                    "--config 'run.json': cellSize needs a number of metres above 0, not '0'"},
        WrongConfig{withRun(R"(, "origin": [1]})"),
                    "--config 'run.json': origin must be [X, Y], two numbers, not [1]"},
        WrongConfig{withRun(R"(, "erosion": {"steps": 10000000000}})"),
                    "--config 'run.json': erosion.steps needs a number of steps from 1 to 1000000, not '10000000000'"},
        WrongConfig{withRun(R"(, "erosion": {"steps": 5, "timestep": -1}})"),
                    "--config 'run.json': erosion.timestep needs a number of years above 0, not '-1'"},
        WrongConfig{withRun(R"(, "erosion": 3})"),
                    "--config 'run.json': erosion must be an object or null, not 3"}));

// Uses r32, a format that stores heights. The same option on a plain r16 run is refused, because
// no output would carry it.
TEST(GeneratorCommandLine, HeightRangeInMetres) {
  // The value is split at the comma and each half read as a number, so 2.5e3 comes out as 2500.
  // The low end may be negative and need only be below the high one.
  const auto result = resolve({"m.r32", "5", "5", "1", "--height-range=-120.5,2.5e3"});
  ASSERT_TRUE(std::holds_alternative<RunPlan>(result)) << std::get<UsageError>(result).message;
  const auto& scale = std::get<RunPlan>(result).heightScale;
  // Has to be an assertion, as reading through an empty optional below would be undefined
  // behaviour.
  ASSERT_TRUE(scale.has_value());
  EXPECT_EQ(scale->low, -120.5);
  EXPECT_EQ(scale->high, 2500.0);
  // Without the option the scale stays empty, so later code can tell that no metres were given
  // from a range that was.
  EXPECT_FALSE(std::get<RunPlan>(resolve({"m.r32", "5", "5", "1"})).heightScale);
}

// Follows sizes through tiling, edge closing and the engines' limits, then the sample format a
// target picks, and last the import note. The refused counterparts are in the rejected lines.
TEST(GeneratorCommandLine, TilesAndTargets) {
  // 4033 is 4 x 1008 + 1, so four tiles to a side that share their edges get 1008 + 1 = 1009
  // samples each. The target is checked against that tile side and not against the whole map.
  const auto tiled = resolve({"m.png", "4033", "4033", "1", "--tiles", "4,4", "--target", "unreal"});
  ASSERT_TRUE(std::holds_alternative<RunPlan>(tiled)) << std::get<UsageError>(tiled).message;
  const RunPlan& plan = std::get<RunPlan>(tiled);
  ASSERT_TRUE(plan.tiles.has_value());
  EXPECT_EQ(plan.tiles->columns, 4);
  EXPECT_EQ(plan.tiles->rows, 4);
  // Counts only the map files, since a plan's outputs can be of other kinds too, such as headers.
  // Four columns by four rows make 16.
  EXPECT_EQ(std::count_if(plan.outputs.begin(), plan.outputs.end(),
                          [](const PlannedOutput& out) { return out.kind == OutputKind::map; }),
            16);
  // The first planned output is a tile and has a tile's width, not the 4033 of the whole map.
  EXPECT_EQ(plan.outputs.front().width, 1009);
  // A wrapped map of 1024 gains one repeated row and column and is written as 1025, which Unity
  // takes. Starting from 1025 would give 1026, which is refused.
  const auto closed = resolve({"m.r16", "1024", "1024", "1", "--wrap", "--repeat-edges", "--target=unity"});
  EXPECT_TRUE(std::holds_alternative<RunPlan>(closed)) << std::get<UsageError>(closed).message;
  // Unity reads a .raw name's samples as 16 bits: --target unity gives them
  // 16, unless --format says otherwise.
  for (const auto& [line, format] :
       {std::pair{std::vector<std::string>{"t.raw", "1025", "1025", "1", "--target", "unity"}, HeightmapFormat::r16},
        std::pair{std::vector<std::string>{"t.bin", "33", "33", "1", "--target", "unity"}, HeightmapFormat::r16},
        std::pair{std::vector<std::string>{"t.raw", "33", "33", "1", "--target", "unity", "--format", "raw8"},
                  HeightmapFormat::raw8},
        std::pair{std::vector<std::string>{"t.raw", "33", "33", "1"}, HeightmapFormat::raw8},
        std::pair{std::vector<std::string>{"t.r8", "33", "33", "1", "--target", "unity"}, HeightmapFormat::raw8}}) {
    // The rows separate three influences. The target raises .raw and .bin to r16, an explicit
    // --format raw8 overrules it, and without a target .raw stays raw8. The name t.r8 states 8
    // bits by itself, so it keeps raw8 even for Unity.
    const auto result = resolve(line);
    ASSERT_TRUE(std::holds_alternative<RunPlan>(result)) << std::get<UsageError>(result).message;
    // Adds the line to the failure, because the five rows share one test and several expect the
    // same format.
    EXPECT_EQ(std::get<RunPlan>(result).format, format) << joined(line);
  }
  // The terrain's width is a count of intervals, not of samples: 1025 samples span 1024 gaps of 10
  // m, the node distance when none is given, which makes 10240. The height is the range's span,
  // 600 - 0.
  const auto unity = resolve({"t.raw", "1025", "1025", "1", "--target", "unity", "--height-range=0,600"});
  EXPECT_EQ(std::get<RunPlan>(unity).engineNote,
            "for Unity, import it with Depth Bit 16, Byte Order Windows and Flip Vertically ticked (so that north, "
            "the preview's top, is +z), and set the terrain's width and length to 10240.00 and its height to 600.00");
}

// Checks the two flags where the plan keeps them: wrap among the parameters of the generation,
// repeatEdges on the plan itself.
TEST(GeneratorCommandLine, WrapAndRepeatEdges) {
  const auto plain = resolve({"m.r16", "5", "5", "1"});
  // Wrapping has to be asked for; a plain line leaves it off.
  EXPECT_FALSE(std::get<RunPlan>(plain).parameters.wrap);
  // The flags are given together because --repeat-edges is refused without --wrap.
  const auto wrapped = resolve({"m.r16", "5", "5", "1", "--wrap", "--repeat-edges"});
  ASSERT_TRUE(std::holds_alternative<RunPlan>(wrapped));
  EXPECT_TRUE(std::get<RunPlan>(wrapped).parameters.wrap);
  EXPECT_TRUE(std::get<RunPlan>(wrapped).repeatEdges);
}

// Resolves the same run twice, once by option names and once by place, and compares the
// parameters. Width and height stand by place in both lines, so they are not compared.
TEST(GeneratorCommandLine, NamedParametersAreThePositionalOnes) {
  // The values all differ from each other, so two names wired to each other's fields would show as
  // a mismatch. --min is joined to its negative value by an equals sign, while the other options
  // take the next word.
  const auto named = resolve({"m.r16", "65", "33", "--passes", "120", "--seed", "7", "--min=-20", "--max", "30",
                              "--viscosity", "10", "--wave-speed", "90", "--timestep", "0.02", "--node-distance", "5"});
  // The same values in their fixed order: iterations, seed, lowest and highest height, viscosity,
  // wave speed, timestep, node distance.
  const auto placed = resolve({"m.r16", "65", "33", "120", "7", "-20", "30", "10", "90", "0.02", "5"});
  ASSERT_TRUE(std::holds_alternative<RunPlan>(named)) << std::get<UsageError>(named).message;
  ASSERT_TRUE(std::holds_alternative<RunPlan>(placed));
  const GenerationParameters& a = std::get<RunPlan>(named).parameters;
  const GenerationParameters& b = std::get<RunPlan>(placed).parameters;
  EXPECT_EQ(a.iterations, b.iterations);
  EXPECT_EQ(a.seed, b.seed);
  // Pointers to members let one loop cover the float parameters. The list can only be deduced if
  // all of its fields have one type, so iterations and the optional seed are compared separately
  // above. A new float parameter has to be added here by hand.
  for (const auto field : {&GenerationParameters::minInitialHeight, &GenerationParameters::maxInitialHeight,
                           &GenerationParameters::viscosity, &GenerationParameters::waveSpeed,
                           &GenerationParameters::timestep, &GenerationParameters::nodeDistance}) {
    // Exact equality is intended. 0.02 has no exact binary form, so the two sides match only if
    // both ways of giving a number round the text alike.
    EXPECT_EQ(a.*field, b.*field);
  }
  // Some by place, the rest by name; 'random' leaves the seed to the program.
  const auto mixed = resolve({"m.r16", "65", "33", "120", "--seed", "random", "--viscosity", "10"});
  ASSERT_TRUE(std::holds_alternative<RunPlan>(mixed)) << std::get<UsageError>(mixed).message;
  // The seed below is empty, as it also is when none is given, so this flag is what shows that the
  // word 'random' was read.
  EXPECT_TRUE(std::get<RunPlan>(mixed).randomSeed);
  EXPECT_FALSE(std::get<RunPlan>(mixed).parameters.seed.has_value());
  // A parameter given by name is taken even though the positional list stopped earlier, at
  // ITERATIONS; the optional numbers before it need not be filled in.
  EXPECT_EQ(std::get<RunPlan>(mixed).parameters.viscosity, 10.0f);
}

// The library's defaults are the programs': what --erode resolves to with
// each routing is erosionDefaults' record, and a wrapped map's sea with mfd
// is the library's default fraction.
TEST(GeneratorCommandLine, TheErosionsDefaultsAreTheLibrarys) {
  // The first line names no routing, so it also shows that mfd is what --erode uses by itself. The
  // second asks for d8, whose defaults are fetched separately.
  for (const auto& [line, routing] : {std::pair{std::vector<std::string>{"m.r16", "9", "9", "1", "--erode", "5"},
                                                FlowRouting::mfd},
                                      std::pair{std::vector<std::string>{"m.r16", "9", "9", "1", "--erode", "5",
                                                                         "--routing", "d8"},
                                                FlowRouting::d8}}) {
    const auto result = resolve(line);
    ASSERT_TRUE(std::holds_alternative<RunPlan>(result)) << std::get<UsageError>(result).message;
    const ErosionParameters& got = std::get<RunPlan>(result).erosion;
    // Asked for with the routing the row expects, since the defaults depend on it.
    const ErosionParameters library = erosionDefaults(routing);
    // Compared on its own because the loop below covers only the numbers.
    EXPECT_EQ(got.routing, library.routing);
    // Walks the table that pairs each numeric option with its field, so a number added there is
    // checked without a change here. n.field binds before the member-pointer operator, so no
    // brackets are needed. The option's name is streamed to tell which number differs.
    for (const ErosionNumber& n : kErosionNumbers) EXPECT_EQ(got.*n.field, library.*n.field) << n.option;
  }
  // A default-constructed record has to start from the mfd value too, so code that fills one in
  // without calling erosionDefaults gets the same erodibility.
  EXPECT_EQ(ErosionParameters{}.erodibility, erosionDefaults(FlowRouting::mfd).erodibility);
  // Wrapping adds a sea level although the line gives none; a wrapped map has no border for the
  // water to drain at.
  const auto wrapped = resolve({"m.r16", "9", "9", "1", "--erode", "5", "--wrap"});
  EXPECT_EQ(std::get<RunPlan>(wrapped).seaLevel, kWrappedSeaFraction);
  // The same line with d8. The fraction belongs to multiple-flow routing, so the level has to stay
  // empty here instead of carrying a default that the routing leaves out.
  const auto d8 = resolve({"m.r16", "9", "9", "1", "--erode", "5", "--wrap", "--routing", "d8"});
  EXPECT_FALSE(std::get<RunPlan>(d8).seaLevel.has_value());
}

}  // namespace
}  // namespace morvane
