// morvane-gen's command line: options before the positional arguments, and
// a message naming what is wrong.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/generator_command_line.hpp"

namespace morvane {
namespace {

std::variant<GeneratorCommand, UsageError> parse(const std::vector<std::string>& arguments) {
  const std::vector<std::string_view> views(arguments.begin(), arguments.end());
  return parseGeneratorCommandLine(views);
}

std::string joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& a : arguments) text += "[" + a + "] ";
  return text;
}

struct Accepted {
  std::vector<std::string> arguments;
  std::string outputFile;
  HeightmapFormat format;
  bool enviHeader = false;
  int threads = 0;  // 0: absent
};

void PrintTo(const Accepted& c, std::ostream* os) { *os << joined(c.arguments); }

class AcceptedCommandLine : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedCommandLine, GivesTheOptions) {
  const Accepted& c = GetParam();
  const auto result = parse(c.arguments);
  ASSERT_TRUE(std::holds_alternative<GeneratorCommand>(result)) << std::get<UsageError>(result).message;
  const GeneratorOptions& o = std::get<GeneratorCommand>(result).options;
  EXPECT_EQ(o.parameters.outputFile, c.outputFile);
  EXPECT_EQ(o.format, c.format);
  EXPECT_EQ(o.enviHeader, c.enviHeader);
  EXPECT_EQ(o.threads.value_or(0), c.threads);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedCommandLine,
    ::testing::Values(
        Accepted{{"map.r16", "5", "5", "1"}, "map.r16", HeightmapFormat::r16},
        Accepted{{"map.png", "5", "5", "1"}, "map.png", HeightmapFormat::png16},
        Accepted{{"map.raw", "5", "5", "1"}, "map.raw", HeightmapFormat::raw8},
        // An explicit format wins over the extension.
        Accepted{{"--format", "png8", "map.raw", "5", "5", "1"}, "map.raw", HeightmapFormat::png8},
        Accepted{{"--format=pgm16", "map", "5", "5", "1"}, "map", HeightmapFormat::pgm16},
        Accepted{{"--header", "--threads", "3", "m.r16", "5", "5", "1"}, "m.r16",
                 HeightmapFormat::r16, true, 3},
        Accepted{{"--threads=4096", "--quiet", "m", "5", "5", "1"}, "m", HeightmapFormat::raw8,
                 false, 4096},
        // After "--" even a dash starts OUTPUT.
        Accepted{{"--", "--map", "5", "5", "1"}, "--map", HeightmapFormat::raw8},
        Accepted{{"-", "5", "5", "1"}, "-", HeightmapFormat::raw8}));

TEST(GeneratorCommandLine, PositionalArgumentsReadAsMorvaneReadsThem) {
  const auto result = parse({"m", "9", "8", "x", "-3", "-500", "-2.5e1", "1d2", "", "0.5", "7"});
  ASSERT_TRUE(std::holds_alternative<GeneratorCommand>(result));
  const GenerationParameters& p = std::get<GeneratorCommand>(result).options.parameters;
  EXPECT_EQ(p.width, 9);
  EXPECT_EQ(p.height, 8);
  EXPECT_EQ(p.iterations, 0);  // not a number
  EXPECT_EQ(p.seed, -3);       // negative numbers are not options once OUTPUT is seen
  EXPECT_EQ(p.minInitialHeight, -500.0f);
  EXPECT_EQ(p.maxInitialHeight, -25.0f);
  EXPECT_EQ(p.viscosity, 100.0f);
  EXPECT_EQ(p.waveSpeed, 0.0f);  // present but empty
  EXPECT_EQ(p.timestep, 0.5f);
  EXPECT_EQ(p.nodeDistance, 7.0f);

  const auto defaults = parse({"m", "9", "8", "2"});
  const GenerationParameters& d = std::get<GeneratorCommand>(defaults).options.parameters;
  EXPECT_FALSE(d.seed.has_value());
  EXPECT_EQ(d.timestep, kDefaultTimestep);
}

TEST(GeneratorCommandLine, HelpAndVersionNeedNothingElse) {
  EXPECT_EQ(std::get<GeneratorCommand>(parse({"--help"})).request, GeneratorRequest::help);
  EXPECT_EQ(std::get<GeneratorCommand>(parse({"-h", "m"})).request, GeneratorRequest::help);
  EXPECT_EQ(std::get<GeneratorCommand>(parse({"--quiet", "--version"})).request,
            GeneratorRequest::version);
}

struct Rejected {
  std::vector<std::string> arguments;
  std::string message;
};

void PrintTo(const Rejected& c, std::ostream* os) { *os << joined(c.arguments); }

class RejectedCommandLine : public ::testing::TestWithParam<Rejected> {};

TEST_P(RejectedCommandLine, NamesTheProblem) {
  const auto result = parse(GetParam().arguments);
  ASSERT_TRUE(std::holds_alternative<UsageError>(result));
  EXPECT_EQ(std::get<UsageError>(result).message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedCommandLine,
    ::testing::Values(
        Rejected{{"--bogus", "m", "5", "5", "1"}, "unknown option '--bogus'"},
        Rejected{{"--header=yes", "m", "5", "5", "1"}, "unknown option '--header=yes'"},
        Rejected{{"-x", "m", "5", "5", "1"}, "unknown option '-x'"},
        Rejected{{"--format"}, "--format needs a value"},
        Rejected{{"--format", "tiff", "m", "5", "5", "1"},
                 "--format does not know 'tiff' (use raw8, r16, png8, png16 or pgm16)"},
        Rejected{{"--threads", "0", "m", "5", "5", "1"},
                 "--threads needs a whole number from 1 to 4096, not '0'"},
        Rejected{{"--threads=-2", "m", "5", "5", "1"},
                 "--threads needs a whole number from 1 to 4096, not '-2'"},
        Rejected{{"--threads", "4097", "m", "5", "5", "1"},
                 "--threads needs a whole number from 1 to 4096, not '4097'"},
        Rejected{{"--threads", "2x", "m", "5", "5", "1"},
                 "--threads needs a whole number from 1 to 4096, not '2x'"},
        Rejected{{"--preview"}, "--preview needs a value"},
        Rejected{{"--preview=", "m", "5", "5", "1"}, "--preview needs a file name"},
        Rejected{{}, "missing positional argument OUTPUT"},
        Rejected{{"--quiet", "m", "5", "5"}, "missing positional argument ITERATIONS"},
        Rejected{{"m", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"},
                 "too many arguments: '11' follows NODE_DISTANCE"},
        Rejected{{"--header", "m.png", "5", "5", "1"},
                 "--header applies to raw8 and r16 files, not to png16"},
        Rejected{{"m.png", "0", "5", "1"},
                 "a PNG cannot hold an empty map (0 x 5); use raw8, r16 or pgm16"},
        Rejected{{"--preview", "p.png", "m.r16", "4", "0", "1"},
                 "--preview cannot show an empty map (4 x 0)"},
        Rejected{{"--preview", "m.r16", "m.r16", "4", "4", "1"},
                 "--preview 'm.r16' would overwrite the map's own output"},
        Rejected{{"--header", "--preview", "m.raw.hdr", "m.raw", "4", "4", "1"},
                 "--preview 'm.raw.hdr' would overwrite the map's own output"}));

}  // namespace
}  // namespace morvane
