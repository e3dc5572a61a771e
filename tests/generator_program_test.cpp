// morvane-gen run as a real process: the same map as morvane, the formats
// from one field, the files beside it, and its exit statuses.

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "png_reader.hpp"
#include "process.hpp"
#include "scratch_dir.hpp"

namespace morvane {
namespace {

using testing::ProcessResult;
using testing::runProcess;

class Generator : public testing::ScratchDirTest {
 protected:
  void SetUp() override {
    testing::ScratchDirTest::SetUp();
    testing::skipUnlessForcedKernelRuns();
  }

  static ProcessResult gen(const std::vector<std::string>& arguments,
                           const testing::ProcessOptions& options = {}) {
    ProcessResult r = runProcess(MORVANE_GEN_BINARY, arguments, options);
    EXPECT_EQ(r.signal, 0);
    return r;
  }

  // Runs and expects a silent success.
  void generate(const std::vector<std::string>& arguments) {
    const ProcessResult r = gen(arguments);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(Generator, Raw8IsMorvanesFile) {
  const std::vector<std::vector<std::string>> cases = {
      {"6", "4", "3", "7"},
      {"37", "23", "17", "-9", "-3", "40", "50", "80", "0.02", "3"},
      {"300", "200", "40", "5"},
      {"64", "2", "5"},
      {"0", "7", "3"},
      {"9", "9", "4", "1", "1e39", "1e39"},  // not-a-number field
  };
  for (const auto& numbers : cases) {
    ASSERT_EQ(runProcess(MORVANE_BINARY, concat({path("morvane.raw")}, numbers)).exitStatus, 0);
    const std::string expected = read(path("morvane.raw"));
    generate(concat({path("gen.raw")}, numbers));
    EXPECT_EQ(read(path("gen.raw")), expected);
    for (const char* threads : {"1", "3"}) {
      generate(concat({"--format", "raw8", "--threads", threads, path("named.png")}, numbers));
      EXPECT_EQ(read(path("named.png")), expected) << threads << " threads";
    }
  }
}

std::vector<unsigned> r16Samples(const std::string& bytes) {
  std::vector<unsigned> samples;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<unsigned char>(bytes[i]) |
                      static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8);
  }
  return samples;
}

TEST_F(Generator, EveryFormatHoldsTheSameField) {
  const std::vector<std::string> numbers{"45", "31", "25", "11"};
  generate(concat({path("m.raw")}, numbers));
  generate(concat({path("m.r16")}, numbers));
  generate(concat({path("m.png")}, numbers));
  generate(concat({path("m.pgm")}, numbers));
  generate(concat({"--format", "png8", path("m8.png")}, numbers));

  const std::string raw = read(path("m.raw"));
  const std::vector<unsigned> r16 = r16Samples(read(path("m.r16")));
  ASSERT_EQ(raw.size(), 45u * 31u);
  ASSERT_EQ(r16.size(), raw.size());
  bool finerThanBytes = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // v * 65535 is exactly 257 times v * 255, so truncation agrees.
    ASSERT_EQ(r16[i] / 257, static_cast<unsigned char>(raw[i])) << i;
    finerThanBytes = finerThanBytes || r16[i] % 257 != 0;
  }
  EXPECT_TRUE(finerThanBytes) << "16-bit samples must not be widened bytes";

  const auto png16 = testing::decodePng(path("m.png"));
  ASSERT_TRUE(png16.has_value());
  EXPECT_EQ(png16->bitDepth, 16);
  const auto png8 = testing::decodePng(path("m8.png"));
  ASSERT_TRUE(png8.has_value());
  EXPECT_EQ(png8->bitDepth, 8);
  const std::string pgm = read(path("m.pgm"));
  const std::string header = "P5\n45 31\n65535\n";
  ASSERT_EQ(pgm.substr(0, header.size()), header);
  for (std::size_t i = 0; i < r16.size(); ++i) {
    const unsigned fromPng = png16->samples[2 * i] << 8 | png16->samples[2 * i + 1];
    const unsigned fromPgm = static_cast<unsigned char>(pgm[header.size() + 2 * i]) << 8 |
                             static_cast<unsigned char>(pgm[header.size() + 2 * i + 1]);
    ASSERT_EQ(fromPng, r16[i]) << i;
    ASSERT_EQ(fromPgm, r16[i]) << i;
    ASSERT_EQ(png8->samples[i], static_cast<unsigned char>(raw[i])) << i;
  }
}

TEST_F(Generator, HeaderAndPreviewGoBesideTheMap) {
  generate({"--header", path("m.r16"), "33", "17", "5"});
  const std::string header = read(path("m.r16.hdr"));
  EXPECT_NE(header.find("\nsamples = 33\n"), std::string::npos) << header;
  EXPECT_NE(header.find("\nlines = 17\n"), std::string::npos) << header;
  EXPECT_NE(header.find("\ndata type = 12\n"), std::string::npos) << header;

  generate({"--preview", path("look.png"), path("m.raw"), "1500", "600", "3"});
  const auto preview = testing::decodePng(path("look.png"));
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->width, 750u);
  EXPECT_EQ(preview->height, 300u);
  EXPECT_EQ(preview->colourType, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(preview->bitDepth, 8);
  EXPECT_EQ(read(path("m.raw")).size(), 1500u * 600u);
}

TEST_F(Generator, UsageErrorsExitWithStatus2) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus", path("m"), "5", "5", "1"}, "unknown option '--bogus'"},
      {{path("m"), "5", "5"}, "missing positional argument ITERATIONS"},
      {{"--threads", "many", path("m"), "5", "5", "1"}, "--threads needs a whole number"},
      {{"--format", "tga", path("m"), "5", "5", "1"}, "--format does not know 'tga'"},
  };
  for (const auto& [arguments, message] : cases) {
    const ProcessResult r = gen(arguments);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("morvane-gen: " + message, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Try 'morvane-gen --help'"), std::string::npos);
    EXPECT_TRUE(dirIsEmpty());
  }
}

TEST_F(Generator, HelpAndVersionGoToStandardOutput) {
  const ProcessResult help = gen({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.out.rfind("Usage: morvane-gen [options] OUTPUT WIDTH HEIGHT ITERATIONS", 0), 0u);
  EXPECT_EQ(help.err, "");
  const ProcessResult version = gen({"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.out, "morvane-gen " MORVANE_VERSION "\n");
}

TEST_F(Generator, RunFailuresExitWithStatus1) {
  const ProcessResult unopenable = gen({path("missing/m.r16"), "5", "5", "1"});
  EXPECT_EQ(unopenable.exitStatus, 1);
  EXPECT_EQ(unopenable.err, "ERROR: Could not open " + path("missing/m.r16") + " for binary write!\n");

  const ProcessResult badPreview = gen({"--preview", path("missing/p.png"), path("m.r16"), "5", "5", "1"});
  EXPECT_EQ(badPreview.exitStatus, 1);
  EXPECT_EQ(badPreview.err, "ERROR: Could not open " + path("missing/p.png") + " for binary write!\n");

  const ProcessResult refused = gen({path("m.r16"), "-4", "6", "1"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.err, "ERROR: Map size -4 x 6 is invalid: width and height must not be negative!\n");

  if (access("/dev/full", W_OK) == 0) {
    const ProcessResult full = gen({"--format", "png16", "/dev/full", "64", "64", "2"});
    EXPECT_EQ(full.exitStatus, 1);
    EXPECT_EQ(full.err, "ERROR: Could not write /dev/full!\n");
  }
}

TEST_F(Generator, ProgressBarOnlyOnATerminal) {
  const std::vector<std::string> arguments{path("m.r16"), "200", "200", "400"};
  const ProcessResult onTerminal = gen(arguments, {.stderrOnTerminal = true});
  EXPECT_EQ(onTerminal.exitStatus, 0);
  EXPECT_NE(onTerminal.err.find("morvane-gen: solving ["), std::string::npos) << onTerminal.err;
  EXPECT_NE(onTerminal.err.find("] 100%\n"), std::string::npos) << onTerminal.err;

  const ProcessResult quiet = gen(concat({"--quiet"}, arguments), {.stderrOnTerminal = true});
  EXPECT_EQ(quiet.exitStatus, 0);
  EXPECT_EQ(quiet.err, "");
}

}  // namespace
}  // namespace morvane
