// The eroded maps' bytes, pinned: each command line of the table, run by
// morvane-gen, writes files whose bytes hash as they did when the table was
// made (both routings; pinned, free, wrapped and island edges; deposition,
// talus, uplift, a slope exponent other than 1, other cells; the masks, the
// tiles and the metadata, its version aside). A change to the erosion that
// keeps its bytes keeps this test; one that means to change them says so
// here, with the new hashes.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "process.hpp"
#include "scratch_dir.hpp"

namespace morvane {
namespace {

struct ErodedRun {
  const char* name;
  std::vector<std::string> arguments;  // after OUTPUT, m.r16; file names are the scratch directory's
  std::map<std::string, std::uint64_t> files;  // every file the run leaves, and its hash
};

void PrintTo(const ErodedRun& run, std::ostream* os) { *os << run.name; }

// FNV-1a over the bytes; a metadata record's line of the version is left
// out, so that a new version keeps the table.
std::uint64_t bytesHash(const std::string& name, const std::string& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    end = end == std::string::npos ? bytes.size() : end + 1;
    const std::string_view line(bytes.data() + at, end - at);
    if (!(name.ends_with(".json") && line.find("\"version\"") != std::string_view::npos)) {
      for (const char c : line) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
      }
    }
    at = end;
  }
  return h;
}

class ErodedBytes : public testing::ScratchDirTest, public ::testing::WithParamInterface<ErodedRun> {};

TEST_P(ErodedBytes, AreAsPinned) {
  const ErodedRun& run = GetParam();
  std::vector<std::string> line{"-q", path("m.r16")};
  for (const std::string& a : run.arguments) line.push_back(a.ends_with(".r16") ? path(a) : a);
  const testing::ProcessResult r = testing::runProcess(MORVANE_GEN_BINARY, line);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  std::map<std::string, std::uint64_t> made;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    made[name] = bytesHash(name, read(entry.path().string()));
  }
  EXPECT_EQ(made, run.files);
}

const ErodedRun kRuns[] = {
    {"pinned, mfd",
     {"129", "97", "60", "7", "-500", "500", "10", "--erode", "20", "--flow-map", "f.r16", "--deposition-map", "d.r16", "--wear-map", "w.r16", "--metadata"},
     {{"d.r16", 0x6462acb3c5f338dfull}, {"f.r16", 0x268b01953c78be96ull}, {"m.r16", 0x3e4be2172a4bbee8ull}, {"m.r16.json", 0x3f9ebb0dce28faf4ull}, {"w.r16", 0x61300446a5114949ull}}},
    {"pinned, d8",
     {"129", "97", "60", "7", "-500", "500", "10", "--erode", "20", "--routing", "d8", "--flow-map", "f.r16", "--metadata"},
     {{"f.r16", 0xac2ec6b71cdf1c76ull}, {"m.r16", 0x118d263f04ade581ull}, {"m.r16.json", 0x65dea3f5e6f454f9ull}}},
    {"free edge, deposition and talus",
     {"129", "97", "60", "7", "-500", "500", "10", "--edge", "free", "--erode", "20", "--deposition", "1", "--talus", "30", "--deposition-map", "d.r16"},
     {{"d.r16", 0xb9ca2709d54941e4ull}, {"m.r16", 0xcec51a551c8fa569ull}}},
    {"wrapped, mfd",
     {"128", "96", "60", "7", "-500", "500", "10", "--wrap", "--erode", "20", "--flow-map", "f.r16"},
     {{"f.r16", 0x9c7bd9fc4dfdcd21ull}, {"m.r16", 0x34c6b74147fcd0cdull}}},
    {"wrapped, d8",
     {"128", "96", "60", "7", "-500", "500", "10", "--wrap", "--erode", "20", "--routing", "d8"},
     {{"m.r16", 0x52a6435708e9aec7ull}}},
    {"wrapped, its sea given, tiles of the closed map",
     {"128", "96", "60", "7", "-500", "500", "10", "--wrap", "--repeat-edges", "--erode", "10", "--sea-level", "0.3", "--tiles", "2,2", "--flow-map", "f.r16"},
     {{"f_x0_y0.r16", 0x3d8ecf04b6c6d178ull}, {"f_x0_y1.r16", 0xca24a0d3cc370ff7ull}, {"f_x1_y0.r16", 0x8929afaf573798e0ull}, {"f_x1_y1.r16", 0x14353da74fccfe67ull}, {"m_x0_y0.r16", 0x3245fe924adebbffull}, {"m_x0_y1.r16", 0x19882bbe4652c8aaull}, {"m_x1_y0.r16", 0xddc27f60bb44e3c5ull}, {"m_x1_y1.r16", 0x6abcc98f99ad8e6full}}},
    {"island of octaves, mfd",
     {"257", "257", "--feature-size", "24", "--octaves", "4", "--seed", "7", "--edge", "island", "--erode", "10", "--wear-map", "w.r16"},
     {{"m.r16", 0x070bdc039e27ee83ull}, {"w.r16", 0x96d150811b13db5cull}}},
    {"island of octaves, d8",
     {"257", "257", "--feature-size", "24", "--octaves", "4", "--seed", "7", "--edge", "island", "--erode", "10", "--routing", "d8"},
     {{"m.r16", 0xf4103b80ec2ec1a7ull}}},
    {"uplift over a height range",
     {"129", "97", "60", "7", "-500", "500", "10", "--erode", "20", "--uplift", "0.002", "--height-range=0,400"},
     {{"m.r16", 0x2952e21320d0da77ull}}},
    {"slope exponent 1.5, mfd",
     {"129", "97", "60", "7", "-500", "500", "10", "--erode", "10", "--slope-exponent", "1.5", "--area-exponent", "0.4"},
     {{"m.r16", 0xac131cb029fe1c0cull}}},
    {"slope exponent 1.5, d8",
     {"129", "97", "60", "7", "-500", "500", "10", "--erode", "10", "--slope-exponent", "1.5", "--routing", "d8"},
     {{"m.r16", 0x8e25c15d28e89448ull}}},
    {"30 m cells",
     {"129", "97", "60", "7", "-500", "500", "10", "--erode", "20", "--cell-size", "30", "--metadata"},
     {{"m.r16", 0xe9bd8ac4cf5de19full}, {"m.r16.json", 0x77b6ca99e12bf5dfull}}},
};

INSTANTIATE_TEST_SUITE_P(Table, ErodedBytes, ::testing::ValuesIn(kRuns));

}  // namespace
}  // namespace morvane
