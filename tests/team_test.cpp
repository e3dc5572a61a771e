// The team of one: every format's band writer, given the whole map as the
// one band, writes the whole-map writer's bytes; the range of a team's
// bands is the range of the map by the exact rule, not-a-numbers and all.
// (The ranks of an MPI job are held to morvane-gen's bytes in
// mpi_program_test.cpp.)

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <morvane/byte_sink.hpp>
#include <morvane/normalise.hpp>

#include "team/solo_team.hpp"
#include "export/formats.hpp"
#include "export/height_range.hpp"
#include "field/initial_field.hpp"
#include "field/random_source.hpp"
#include "scratch_dir.hpp"

namespace morvane {
namespace {

class SoloBands : public testing::ScratchDirTest, public ::testing::WithParamInterface<HeightmapFormat> {};

TEST_P(SoloBands, OneBandIsTheWholeFile) {
  const FormatRow& format = formatRow(GetParam());
  ASSERT_NE(format.writeBand, nullptr);
  RandomSource random;
  random.seed(3);
  // Taller than a band of PNG rows and a row of GeoTIFF tiles.
  GridPair pair = makeInitialField({300, 290, -500.0f, 500.0f}, random, 2);
  HeightGrid& map = pair[0];
  normaliseField(map, 2);
  HeightmapOptions options;
  options.heights = HeightScale{-20.0, 80.0};
  options.epsg = 32633;

  MemorySink whole;
  ASSERT_TRUE(format.writeMap(whole, map, 3, options));

  const std::string file = path("band");
  std::ofstream(file, std::ios::binary).close();
  const SoloTeam team;
  const auto shared = team.openShared(file);
  ASSERT_TRUE(shared->error().empty()) << shared->error();
  ASSERT_TRUE(format.writeBand(team, *shared, MapBand{map, 0, map.width(), map.height()}, 3, options));
  ASSERT_TRUE(shared->close());
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(bytes.size(), whole.bytes().size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), reinterpret_cast<const char*>(whole.bytes().data())));
}

std::vector<HeightmapFormat> formatsWithBands() {
  std::vector<HeightmapFormat> formats;
  for (const FormatRow& row : formatTable()) {
    if (row.writeBand != nullptr) formats.push_back(row.format);
  }
  return formats;
}

INSTANTIATE_TEST_SUITE_P(Formats, SoloBands, ::testing::ValuesIn(formatsWithBands()),
                         [](const auto& format) { return std::string(formatName(format.param)); });

TEST(SoloTeam, ASharedFileThatCannotBeOpenedSaysWhy) {
  const SoloTeam team;
  const auto shared = team.openShared("/nonexistent-dir/band");
  EXPECT_EQ(shared->error(), "No such file or directory");
  const std::byte one{1};
  EXPECT_FALSE(shared->writeAt(0, std::span(&one, 1)));
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct RangeCase {
  const char* name;
  std::vector<float> samples;
};

TEST(TeamRange, OneBandIsTheMapsRangeByTheRule) {
  const RangeCase cases[] = {
      {"plain", {3.0f, -1.0f, 7.5f, 2.0f}},
      {"signed zeros", {0.0f, -0.0f, 0.0f}},
      {"a not-a-number first", {kNaN, 4.0f, -2.0f, 9.0f}},
      {"a not-a-number later", {4.0f, kNaN, -2.0f, 9.0f, kNaN, 1.0f}},
  };
  const SoloTeam team;
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const HeightRange expected = findHeightRange(c.samples);
    const auto got = teamHeightRange(team, c.samples, 2);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got->lo), std::bit_cast<std::uint32_t>(expected.lo));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got->hi), std::bit_cast<std::uint32_t>(expected.hi));
  }
  EXPECT_FALSE(teamHeightRange(team, {}, 2).has_value());
}

}  // namespace
}  // namespace morvane
