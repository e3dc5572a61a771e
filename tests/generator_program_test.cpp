// morvane-gen run as a real process: the same map as morvane, the formats
// from one field, the files beside it, its messages and exit statuses, and
// what a failed or interrupted run leaves behind.

#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "png_reader.hpp"
#include "process.hpp"
#include "scratch_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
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

  // Runs and expects a success with nothing printed, or only `warning`.
  void generate(const std::vector<std::string>& arguments, const std::string& warning = "") {
    const ProcessResult r = gen(arguments);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "");
    if (warning.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.rfind("morvane-gen: warning: " + warning, 0), 0u) << r.err;
    }
  }

  std::set<std::string> names() const {
    std::set<std::string> n;
    for (const auto& entry : fs::directory_iterator(dir_)) n.insert(entry.path().filename().string());
    return n;
  }

  // "{}" in an argument stands for the scratch directory.
  std::vector<std::string> expand(const std::vector<std::string>& arguments) const {
    std::vector<std::string> out;
    for (std::string a : arguments) {
      for (std::size_t at; (at = a.find("{}")) != std::string::npos;) a.replace(at, 2, dir_.string());
      out.push_back(a);
    }
    return out;
  }
};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(Generator, Raw8IsMorvanesFile) {
  struct Case {
    std::vector<std::string> numbers;
    std::string warning;
    std::vector<std::string> options = {};  // morvane-gen's own
  };
  const Case cases[] = {
      {{"6", "4", "3", "7"}, ""},
      {{"37", "23", "17", "-9", "-3", "40", "50", "80", "0.02", "3"}, ""},
      {{"300", "200", "40", "5"}, ""},
      {{"64", "2", "5"}, "the map is flat"},
      // A map that blew up is morvane's too, when it is asked for.
      {{"30", "30", "300", "1", "-500", "500", "-100"}, "VISCOSITY x TIMESTEP is negative", {"--allow-unstable"}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(runProcess(MORVANE_BINARY, concat({path("morvane.raw")}, c.numbers)).exitStatus, 0);
    const std::string expected = read(path("morvane.raw"));
    generate(concat(concat({path("gen.raw")}, c.options), c.numbers), c.warning);
    EXPECT_TRUE(read(path("gen.raw")) == expected);
    for (const char* threads : {"1", "3"}) {
      generate(concat(concat({path("named.bytes"), "--format", "raw8", "--threads", threads}, c.options), c.numbers),
               c.warning);
      EXPECT_TRUE(read(path("named.bytes")) == expected) << threads << " threads";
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
  generate(concat({path("m.r32")}, numbers));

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
  // r32 holds the normalised floats the quantisers read.
  const std::string r32 = read(path("m.r32"));
  ASSERT_EQ(r32.size(), 4 * raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    float v = 0;
    std::memcpy(&v, r32.data() + 4 * i, 4);  // little-endian, as this machine
    ASSERT_EQ(r16[i], static_cast<unsigned>(static_cast<double>(v) * 65535.0)) << i;
  }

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

  // The options after the numbers, as a user types them.
  generate({path("m.raw"), "1500", "600", "3", "--preview", path("look.png")});
  const auto preview = testing::decodePng(path("look.png"));
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->width, 1024u);
  EXPECT_EQ(preview->height, 410u);
  EXPECT_EQ(preview->colourType, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(preview->bitDepth, 8);
  EXPECT_EQ(read(path("m.raw")).size(), 1500u * 600u);
}

TEST_F(Generator, WrappedMapsCloseIntoSeamlessTiles) {
  generate({path("open.r16"), "64", "48", "40", "7", "--wrap"});
  generate({path("tile.r16"), "64", "48", "40", "7", "--wrap", "--repeat-edges", "--header",
            "--preview", path("look.png")});
  const std::vector<unsigned> open = r16Samples(read(path("open.r16")));
  const std::vector<unsigned> tile = r16Samples(read(path("tile.r16")));
  ASSERT_EQ(open.size(), 64u * 48u);
  ASSERT_EQ(tile.size(), 65u * 49u);
  for (std::size_t y = 0; y < 49; ++y) {
    for (std::size_t x = 0; x < 65; ++x) {
      ASSERT_EQ(tile[y * 65 + x], open[(y % 48) * 64 + x % 64]) << x << ", " << y;
    }
  }
  EXPECT_NE(read(path("tile.r16.hdr")).find("\nsamples = 65\nlines = 49\n"), std::string::npos);
  // The preview shows the map itself, 64 x 48, not the closed tile.
  const auto preview = testing::decodePng(path("look.png"));
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->width, 64u);
  EXPECT_EQ(preview->height, 48u);
  // No border is pinned: the edge is as varied as the middle.
  std::set<unsigned> edge(open.begin(), open.begin() + 64);
  EXPECT_GT(edge.size(), 10u);
}

// Tiles share their edge samples and, put back together, are the map; each
// has its header and metadata, and the preview shows the whole map.
TEST_F(Generator, TilesShareTheirEdgesAndMakeTheMap) {
  const std::vector<std::string> numbers{"65", "49", "30", "7"};
  generate(concat({path("whole.r16")}, numbers));
  generate(concat({path("t.r16"), "--tiles", "4,2", "--header", "--metadata", "--preview", path("p.png")},
                  numbers));
  const std::vector<unsigned> whole = r16Samples(read(path("whole.r16")));
  constexpr std::size_t kW = 65, kTileW = 17, kTileH = 25;  // (65 - 1) / 4 + 1, (49 - 1) / 2 + 1
  for (std::int32_t row = 0; row < 2; ++row) {
    for (std::int32_t column = 0; column < 4; ++column) {
      const std::string name = "t_x" + std::to_string(column) + "_y" + std::to_string(row) + ".r16";
      const std::vector<unsigned> tile = r16Samples(read(path(name)));
      ASSERT_EQ(tile.size(), kTileW * kTileH) << name;
      for (std::size_t y = 0; y < kTileH; ++y) {
        for (std::size_t x = 0; x < kTileW; ++x) {
          const std::size_t mapX = static_cast<std::size_t>(column) * (kTileW - 1) + x;
          const std::size_t mapY = static_cast<std::size_t>(row) * (kTileH - 1) + y;
          ASSERT_EQ(tile[y * kTileW + x], whole[mapY * kW + mapX]) << name << " " << x << ", " << y;
        }
      }
      EXPECT_NE(read(path(name + ".hdr")).find("\nsamples = 17\nlines = 25\n"), std::string::npos);
      const auto j = nlohmann::json::parse(read(path(name + ".json")));
      EXPECT_EQ(j.at("tile").at("column"), column);
      EXPECT_EQ(j.at("tile").at("x"), column * 16);
      EXPECT_EQ(j.at("width"), 17);
    }
  }
  const auto preview = testing::decodePng(path("p.png"));
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->width, 65u);
  EXPECT_FALSE(std::filesystem::exists(path("t.r16")));
}

TEST_F(Generator, EngineSettingsForAMapInMetres) {
  const ProcessResult r = gen({path("m.png"), "127", "127", "5", "--target", "unreal", "--height-range=0,512"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "morvane-gen: for Unreal, import with X/Y scale 1000.00 and Z scale 100.0000 (the map "
                   "spans 512.00 m)\n");
}

// GDAL, where it is installed, as a GIS user's tool places every format
// that can carry a place: GeoTIFF by its keys, PNG and PGM by a world file
// and an .aux.xml, the raw formats by the ENVI header; a geographic CRS in
// degrees, a projected one in metres; each tile at its own place.
TEST_F(Generator, GdalPlacesEveryFormat) {
  const std::string gdalinfo = "/usr/bin/gdalinfo";
  if (access(gdalinfo.c_str(), X_OK) != 0) GTEST_SKIP() << "no gdalinfo here (Debian gdal-bin)";
  struct PlaceCase {
    const char* output;
    std::vector<std::string> options;
    std::vector<std::string> sidecars;
  };
  const std::vector<std::string> utm{"--epsg", "32633", "--cell-size", "30", "--origin=500000,4100000"};
  const std::vector<std::string> degrees{"--epsg", "4326", "--cell-size", "0.001", "--origin=10.5,45.25"};
  const PlaceCase cases[] = {
      {"m.tif", utm, {}},
      {"m16.tif", concat(degrees, {"--format", "tiff16"}), {}},
      {"m.png", utm, {"m.pgw", "m.png.aux.xml"}},
      {"m8.png", concat(degrees, {"--format", "png8"}), {"m8.pgw", "m8.png.aux.xml"}},
      {"m.pgm", utm, {"m.wld", "m.pgm.aux.xml"}},
      {"m.r16", concat(degrees, {"--header"}), {"m.r16.hdr"}},
      {"m.r32", concat(utm, {"--header"}), {"m.r32.hdr"}},
      {"m.raw", concat(utm, {"--header"}), {"m.raw.hdr"}},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.output);
    const bool geographic = c.options[1] == "4326";
    generate(concat({"-q", path(c.output), "300", "200", "20", "7"}, c.options));
    for (const std::string& sidecar : c.sidecars) EXPECT_TRUE(fs::exists(path(sidecar))) << sidecar;
    const ProcessResult r = runProcess(gdalinfo, {path(c.output)});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // The corner of node (0, 0)'s cell, half a cell up and left of its centre.
    const std::vector<std::string> lines =
        geographic ? std::vector<std::string>{"GEOGCRS[\"WGS 84\"", "ID[\"EPSG\",4326]", "Size is 300, 200",
                                              // GDAL's own sum, to its last bit
                                              "Origin = (10.49949999999999", ",45.250500000000002)",
                                              "Pixel Size = (0.001000000000000,-0.001000000000000)",
                                              "Lower Right (  10.7995000,  45.0505000)"}
                   : std::vector<std::string>{"PROJCRS[\"WGS 84 / UTM zone 33N\"", "ID[\"EPSG\",32633]",
                                              "Size is 300, 200",
                                              "Origin = (499985.000000000000000,4100015.000000000000000)",
                                              "Pixel Size = (30.000000000000000,-30.000000000000000)"};
    for (const std::string& line : lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  // GeoTIFF's samples in metres, as GDAL reads them.
  generate({"-q", path("h.tif"), "300", "200", "20", "7", "--height-range=0,1500", "--epsg", "32633"});
  const ProcessResult stats = runProcess(gdalinfo, {"-stats", path("h.tif")});
  for (const char* line : {"Driver: GTiff/GeoTIFF", "AREA_OR_POINT=Point", "COMPRESSION=DEFLATE", "PREDICTOR=3",
                           "Type=Float32", "Minimum=0.000, Maximum=1500.000"}) {
    EXPECT_NE(stats.out.find(line), std::string::npos) << line << "\n" << stats.out;
  }
  // Tiles, each at its own place: tile (1, 1) of 2 x 2 starts 150 columns
  // east and 100 rows south of the map's node (0, 0).
  generate({"-q", path("t.png"), "301", "201", "20", "7", "--tiles", "2,2", "--cell-size", "2", "--origin=100,200"});
  EXPECT_FALSE(fs::exists(path("t_x1_y1.png.aux.xml"))) << "no CRS, no .aux.xml";
  const ProcessResult tile = runProcess(gdalinfo, {path("t_x1_y1.png")});
  EXPECT_NE(tile.out.find("Origin = (399.000000000000000,1.000000000000000)"), std::string::npos) << tile.out;
  // Without a place, no sidecars: the bytes and files of a plain run.
  generate({"-q", path("plain.png"), "30", "20", "5"});
  EXPECT_FALSE(fs::exists(path("plain.pgw")));
}

// GDAL's PNG driver decodes the bands of a png16 (three here, each its own
// deflate piece) to the r16 of the same map.
TEST_F(Generator, GdalDecodesPng16AsTheR16) {
  const std::string translate = "/usr/bin/gdal_translate";
  if (access(translate.c_str(), X_OK) != 0) GTEST_SKIP() << "no gdal_translate here (Debian gdal-bin)";
  generate({path("map.png"), "700", "500", "40", "7"});
  generate({path("map.r16"), "700", "500", "40", "7"});
  const ProcessResult r =
      runProcess(translate, {"-q", "-of", "ENVI", "-ot", "UInt16", path("map.png"), path("gdal.raw")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(read(path("gdal.raw")) == read(path("map.r16")));
}

// Python's imaging library (Debian python3-pil), as image tools read the
// PNGs: every sample of png16 and png8 is the r16's, or its byte.
TEST_F(Generator, PythonImagingReadsThePngs) {
  const std::string python = "/usr/bin/python3";
  if (runProcess(python, {"-c", "import PIL"}).exitStatus != 0) GTEST_SKIP() << "no PIL here (Debian python3-pil)";
  generate({path("m16.png"), "700", "500", "40", "7"});
  generate({path("m8.png"), "700", "500", "40", "7", "--format", "png8"});
  generate({path("m.r16"), "700", "500", "40", "7"});
  const char* script =
      "import sys\n"
      "from PIL import Image\n"
      "raw = open(sys.argv[3], 'rb').read()\n"
      "r16 = [raw[2 * i] | raw[2 * i + 1] << 8 for i in range(len(raw) // 2)]\n"
      "wide = list(Image.open(sys.argv[1]).getdata())\n"
      "narrow = list(Image.open(sys.argv[2]).getdata())\n"
      "print(wide == r16, narrow == [v // 257 for v in r16])\n";
  const ProcessResult r = runProcess(python, {"-c", script, path("m16.png"), path("m8.png"), path("m.r16")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "True True\n");
}

// The metadata parsed back: enough to read the file, and the run as read.
TEST_F(Generator, MetadataDescribesTheFileAndTheRun) {
  generate({path("m.r16"), "64", "48", "30", "-7", "-3", "40", "50", "80", "0.02", "3", "--metadata",
            "--height-range=-50,1200", "--wrap", "--repeat-edges"});
  const auto j = nlohmann::json::parse(read(path("m.r16.json")));
  EXPECT_EQ(j.at("generator"), "morvane-gen");
  EXPECT_EQ(j.at("version"), MORVANE_VERSION);
  EXPECT_EQ(j.at("width"), 65);  // the file's samples: closed into a tile
  EXPECT_EQ(j.at("height"), 49);
  EXPECT_EQ(j.at("format"), "r16");
  EXPECT_EQ(j.at("sampleType"), "uint16");
  EXPECT_EQ(j.at("byteOrder"), "little-endian");
  EXPECT_EQ(j.at("rowOrder"), "top-down");
  EXPECT_EQ(j.at("heightRange").at("low"), -50.0);
  EXPECT_EQ(j.at("heightRange").at("high"), 1200.0);
  EXPECT_EQ(j.at("cellSize"), 3.0);
  EXPECT_EQ(j.at("wrap"), true);
  const auto& p = j.at("parameters");
  EXPECT_EQ(p.at("width"), 64);
  EXPECT_EQ(p.at("seed"), -7);
  EXPECT_EQ(p.at("maxInitialHeight"), 40.0);
  // The time step as its shortest text, which reads back to the float the
  // run used, exactly.
  EXPECT_EQ(p.at("timestep").get<double>(), 0.02);
  EXPECT_EQ(static_cast<float>(p.at("timestep").get<double>()), 0.02f);
  EXPECT_NE(read(path("m.r16.json")).find("\"timestep\": 0.02,"), std::string::npos);
  EXPECT_EQ(read(path("m.r16")).size(), 2u * 65u * 49u);

  generate({path("plain.png"), "9", "9", "1", "--metadata"});
  const auto plain = nlohmann::json::parse(read(path("plain.png.json")));
  EXPECT_TRUE(plain.at("heightRange").is_null());
  EXPECT_TRUE(plain.at("parameters").at("seed").is_null());
  EXPECT_EQ(plain.at("byteOrder"), "big-endian");
}

// One row per command line: its exit status, the start of what it prints
// on standard error, and the files of the scratch directory afterwards.
// Every output a row names exists beforehand holding "old"; a failed run
// must leave them so, and no run may leave a temporary behind.
struct CommandCase {
  std::vector<std::string> arguments;  // "{}" is the scratch directory
  std::vector<std::string> outputs;    // files in it the run writes
  int exitStatus;
  std::string message;  // the start of standard error; "" for silence
};

TEST_F(Generator, CommandLines) {
  const std::string kTry = "\nTry 'morvane-gen --help' for more information.\n";
  const CommandCase cases[] = {
      // Options after OUTPUT and the numbers take effect.
      {{"{}/tr.r16", "65", "65", "30", "7", "--preview", "{}/look.png", "-q", "--threads", "2"},
       {"tr.r16", "look.png"}, 0, ""},
      {{"{}/m.raw", "ten", "5", "1"}, {"m.raw"}, 2,
       "morvane-gen: WIDTH must be a whole number, not 'ten'" + kTry},
      {{"{}/m.raw", "9", "9", "1", "7", "-500", "500", "100", "100", "0,033"}, {"m.raw"}, 2,
       "morvane-gen: TIMESTEP must be a number, not '0,033'" + kTry},
      {{"{}/m.raw", "9", "9", "-3"}, {"m.raw"}, 2,
       "morvane-gen: ITERATIONS must be at least 0, not '-3'" + kTry},
      {{"{}/m.raw", "-4", "6", "1"}, {"m.raw"}, 2,
       "morvane-gen: WIDTH must be at least 1, not '-4'" + kTry},
      {{"{}/T.jpg", "9", "9", "1"}, {"T.jpg"}, 2, "morvane-gen: cannot tell the format of '"},
      {{"{}/m.raw", "9", "9", "1", "--bogus"}, {"m.raw"}, 2, "morvane-gen: unknown option '--bogus'"},
      // The same file under two names.
      {{"--preview", "{}/./same.png", "{}/same.png", "9", "9", "1"}, {"same.png"}, 2,
       "morvane-gen: --preview '{}/./same.png' is the same file as OUTPUT '{}/same.png'" + kTry},
      {{"--preview", "{}/gone/../new.png", "{}/new.png", "9", "9", "1"}, {}, 2,
       "morvane-gen: --preview '{}/gone/../new.png' is the same file as OUTPUT '{}/new.png'" + kTry},
      {{"--header", "--preview", "{}/m.raw.hdr", "{}/m.raw", "9", "9", "1"}, {}, 2,
       "morvane-gen: --preview writes a PNG picture: give it a name ending in .png, not '{}/m.raw.hdr'"},
      {{"--preview", "{}/m.png", "{}/m.png", "9", "9", "1"}, {}, 2,
       "morvane-gen: --preview '{}/m.png' is the same file as OUTPUT '{}/m.png'"},
      // Failures to write, with the system's reason, found before solving.
      {{"{}/missing/m.r16", "9", "9", "1"}, {}, 1,
       "morvane-gen: error: cannot write '{}/missing/m.r16': No such file or directory\n"},
      {{"{}/m.r16", "9", "9", "1", "--preview", "{}/missing/p.png"}, {"m.r16"}, 1,
       "morvane-gen: error: cannot write '{}/missing/p.png': No such file or directory\n"},
      {{"--format", "r16", "{}", "9", "9", "1"}, {}, 1,
       "morvane-gen: error: cannot write '{}': Is a directory\n"},
      {{"{}/m.r16", "2147483647", "2147483647", "1"}, {"m.r16"}, 1,
       "morvane-gen: error: map size 2147483647 x 2147483647 is too large"},
      // Warnings, and the run goes on.
      {{"{}/m.r16", "40", "40", "60", "1", "-500", "500", "100", "230"}, {"m.r16"}, 0,
       "morvane-gen: warning: WAVE_SPEED x TIMESTEP / NODE_DISTANCE is 0.7590, above the "
       "stability bound 1/sqrt(2) = 0.7071: expect a checkerboard of spikes, then a field that "
       "is not finite. The largest stable WAVE_SPEED at this TIMESTEP and NODE_DISTANCE is "
       "214.27\n"},
      // Just inside the bound: silent; just outside: the warning.
      {{"{}/m.r16", "40", "40", "60", "1", "-500", "500", "100", "214.2"}, {"m.r16"}, 0, ""},
      {{"{}/m.r16", "40", "40", "60", "1", "-500", "500", "100", "214.3"}, {"m.r16"}, 0,
       "morvane-gen: warning: WAVE_SPEED x TIMESTEP / NODE_DISTANCE is 0.7072, above"},
      {{"{}/m.r16", "40", "40", "60", "1", "-500", "500", "-100"}, {"m.r16"}, 0,
       "morvane-gen: warning: VISCOSITY x TIMESTEP is negative"},
      // A map that blew up is an error, the old file kept, unless asked for.
      {{"{}/m.r16", "30", "30", "300", "1", "-500", "500", "-100"}, {"m.r16"}, 1,
       "morvane-gen: warning: VISCOSITY x TIMESTEP is negative: the damping feeds the waves, and the field blows "
       "up\nmorvane-gen: error: 784 of 900 nodes of the map are not finite: the run blew up (VISCOSITY x TIMESTEP "
       "is negative, so the damping feeds the waves); nothing was written (--allow-unstable writes it anyway)\n"},
      {{"{}/m.r16", "30", "30", "300", "1", "-500", "500", "-100", "--allow-unstable"}, {"m.r16"}, 0,
       "morvane-gen: warning: VISCOSITY x TIMESTEP is negative: the damping feeds the waves, and the field blows "
       "up\nmorvane-gen: warning: 784 of 900 nodes are not finite (the run blew up or started from heights beyond "
       "the float range), so the map is written as all zeros\n"},
      // With --strict a warning is the run's end.
      {{"{}/m.r16", "2", "2", "1", "--strict"}, {"m.r16"}, 1,
       "morvane-gen: error: the map is flat (every node at height 0.000000), so it is written as all zeros; "
       "nothing was written (--strict makes every warning an error)\n"},
      {{"{}/m.r16", "40", "40", "60", "1", "-500", "500", "100", "100", "0"}, {"m.r16"}, 0,
       "morvane-gen: warning: TIMESTEP is 0: the waves do not move, so the map is its start field, random noise\n"},
      {{"{}/m.r16", "2", "2", "1"}, {"m.r16"}, 0,
       "morvane-gen: warning: the map is flat (every node at height 0.000000), so it is written "
       "as all zeros\n"},
      {{"{}/m.r16", "20", "20", "200", "1", "-500", "500", "100", "1000"}, {"m.r16"}, 1,
       "morvane-gen: warning: WAVE_SPEED x TIMESTEP"},
  };
  for (const CommandCase& c : cases) {
    for (const std::string& name : c.outputs) write(path(name), "old");
    const std::set<std::string> before = names();
    const std::vector<std::string> arguments = expand(c.arguments);
    const ProcessResult r = gen(arguments);
    const std::string context = ::testing::PrintToString(arguments);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << context << "\n" << r.err;
    EXPECT_EQ(r.out, "") << context;
    const std::string message = expand({c.message})[0];
    if (message.empty()) {
      EXPECT_EQ(r.err, "") << context;
    } else {
      EXPECT_EQ(r.err.substr(0, message.size()), message) << context;
    }
    EXPECT_EQ(names(), before) << context << ": files made or left behind";
    for (const std::string& name : c.outputs) {
      if (c.exitStatus == 0) {
        EXPECT_NE(read(path(name)), "old") << context << ": " << name << " not written";
      } else {
        EXPECT_EQ(read(path(name)), "old") << context << ": " << name << " changed";
      }
      fs::remove(path(name));
    }
  }
}

TEST_F(Generator, LinksAndHardLinksNameTheSameFile) {
  write(path("map.r16"), "old");
  fs::create_symlink(path("map.r16"), path("link.png"));
  fs::create_hard_link(path("map.r16"), path("hard.png"));
  for (const char* other : {"link.png", "hard.png"}) {
    const ProcessResult r = gen({path("map.r16"), "9", "9", "1", "--preview", path(other)});
    EXPECT_EQ(r.exitStatus, 2) << other;
    EXPECT_NE(r.err.find("is the same file as OUTPUT"), std::string::npos) << r.err;
  }
  EXPECT_EQ(read(path("map.r16")), "old");
}

TEST_F(Generator, WriteFaultsLeaveTheOldFiles) {
  write(path("m.r16"), "old map");
  write(path("look.png"), "old preview");
  // A file-size limit, whether the shell ignores SIGXFSZ or not: the write
  // fails (EFBIG) and is reported; the old files stay.
  for (const bool ignored : {true, false}) {
    const ProcessResult r = runProcess(MORVANE_GEN_BINARY,
                                       {path("m.r16"), "256", "256", "4", "--preview", path("look.png")},
                                       {.fileSizeLimit = 50000, .ignoreFileSizeSignal = ignored});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "morvane-gen: error: cannot write '" + path("m.r16") + "': File too large\n");
    EXPECT_EQ(read(path("m.r16")), "old map");
    EXPECT_EQ(read(path("look.png")), "old preview");
    EXPECT_EQ(names(), (std::set<std::string>{"m.r16", "look.png"}));
  }
  if (access("/dev/full", W_OK) == 0) {
    const ProcessResult full = gen({"--format", "png16", "/dev/full", "64", "64", "2"});
    EXPECT_EQ(full.exitStatus, 1);
    EXPECT_EQ(full.err, "morvane-gen: error: cannot write '/dev/full': No space left on device\n");
  }
}

TEST_F(Generator, ASignalDuringALongWriteLeavesTheOldFile) {
  write(path("big.png"), "old");
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // No passes: the time goes into encoding 3000 x 3000 16-bit samples.
    const int pid = testing::startProcess(MORVANE_GEN_BINARY,
                                          {path("big.png"), "3000", "3000", "0", "--threads", "1"});
    // Wait until the temporary beside the target holds bytes.
    bool writing = false;
    for (int wait = 0; wait < 2000 && !writing; ++wait) {
      for (const auto& entry : fs::directory_iterator(dir_)) {
        std::error_code ignored;
        writing |= entry.path().filename().string().starts_with(".morvane-") &&
                   fs::file_size(entry.path(), ignored) > 0;
      }
      if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(pid, signal);
    const ProcessResult r = testing::waitForProcess(pid);
    EXPECT_TRUE(writing) << "the run ended before it wrote";
    if (writing) {
      EXPECT_EQ(r.signal, signal);
    }
    EXPECT_EQ(read(path("big.png")), "old");
    EXPECT_EQ(names(), std::set<std::string>{"big.png"}) << "signal " << signal;
  }
}

TEST_F(Generator, PermissionsAreRespected) {
  // The child runs as "nobody" when the tests run as root, who may write anywhere.
  makeUnwritablePlaces("read-only.r16");
  for (const std::string& target : {path("locked/out.r16"), path("read-only.r16")}) {
    const ProcessResult r = runProcess(MORVANE_GEN_BINARY, {target, "6", "4", "3"}, {.unprivileged = true});
    EXPECT_EQ(r.err, "morvane-gen: error: cannot write '" + target + "': Permission denied\n");
    EXPECT_EQ(r.exitStatus, 1);
  }
  EXPECT_TRUE(fs::is_empty(path("locked")));
  EXPECT_EQ(read(path("read-only.r16")), "keep me");
}

TEST_F(Generator, ReplacedFilesKeepTheirPermissionBits) {
  write(path("m.r16"), "old");
  fs::permissions(path("m.r16"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  generate({path("m.r16"), "9", "9", "1"});
  EXPECT_EQ(fs::status(path("m.r16")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(read(path("m.r16")).size(), 2u * 81u);
}

TEST_F(Generator, UnknownKernelIsAnError) {
  const ProcessResult r = gen({path("m.r16"), "9", "9", "1"}, {.environment = {"MORVANE_KERNEL=fastest"}});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "morvane-gen: error: MORVANE_KERNEL=fastest: no such kernel (reference, avx2)\n");
  EXPECT_TRUE(dirIsEmpty());
}

TEST_F(Generator, HelpAndVersionGoToStandardOutput) {
  const ProcessResult help = gen({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.out.rfind("Usage: morvane-gen [options] OUTPUT WIDTH HEIGHT ITERATIONS", 0), 0u);
  EXPECT_EQ(help.err, "");
  for (const char* flag : {"--version", "-V"}) {
    const ProcessResult version = gen({flag});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out, "morvane-gen " MORVANE_VERSION "\n");
  }
}

// Every stage on its own line, never wider than the terminal.
TEST_F(Generator, ProgressOnATerminalFitsItsWidth) {
  const std::vector<std::string> arguments{path("m.png"), "300", "200", "400", "--preview",
                                           path("p.png")};
  for (const unsigned short columns : std::initializer_list<unsigned short>{0, 30, 50, 120}) {
    const ProcessResult r = gen(arguments, {.stderrOnTerminal = true, .terminalColumns = columns});
    EXPECT_EQ(r.exitStatus, 0);
    const std::size_t width = columns == 0 ? 80 : columns;
    // On a narrow terminal the program's name gives way, never the stage's.
    const std::string before = width < 40 ? "\r" : "morvane-gen: ";
    for (const char* stage : {"initial field", "solving", "normalising", "writing ", "preview"}) {
      EXPECT_NE(r.err.find(before + stage), std::string::npos) << stage << "\n" << r.err;
    }
    EXPECT_NE(r.err.find(width < 40 ? "m.png" : "writing m.png"), std::string::npos) << r.err;
    std::size_t lines = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = r.err.find('\n', start)) != std::string::npos; start = end + 1) {
      ++lines;
      const std::string line = r.err.substr(start, end - start);
      EXPECT_NE(line.find("100% in "), std::string::npos) << line;
      // Each redraw starts with \r and stays within the terminal.
      std::size_t from = 0;
      for (std::size_t cr; (cr = line.find('\r', from)) != std::string::npos; from = cr + 1) {
        const std::size_t next = line.find('\r', cr + 1);
        const std::size_t drawn = (next == std::string::npos ? line.size() : next) - cr - 1;
        EXPECT_LT(drawn, width) << line;
      }
    }
    EXPECT_EQ(lines, 6u) << r.err;  // initial field, solving, normalising, writing, preview, writing
  }
  const ProcessResult quiet = gen(concat(arguments, {"--quiet"}), {.stderrOnTerminal = true});
  EXPECT_EQ(quiet.exitStatus, 0);
  EXPECT_EQ(quiet.err, "");
  const ProcessResult piped = gen(arguments);
  EXPECT_EQ(piped.err, "");
}

// '-' writes the map to standard output, every format as into a file;
// --list-formats reads the table of formats.
TEST_F(Generator, StandardOutputAndTheListOfFormats) {
  for (const char* format : {"r16", "png16", "tiff32"}) {
    ASSERT_EQ(gen({"-q", "--format", format, path("m.out"), "40", "30", "9", "7"}).exitStatus, 0);
    const ProcessResult r = gen({"-q", "--format", format, "-", "40", "30", "9", "7"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(r.out == read(path("m.out"))) << format;
  }
  EXPECT_FALSE(fs::exists("-"));
  const ProcessResult list = gen({"--list-formats"});
  EXPECT_EQ(list.exitStatus, 0);
  EXPECT_NE(list.out.find("\nr16     .r16              uint16   little-endian\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\ntiff32  .tif .tiff        float32  little-endian\n"), std::string::npos) << list.out;
}

// The island edge: the border at the lowest height, the same bytes on every
// thread count, and the interior as rich as the pinned map's.
TEST_F(Generator, AnIslandIsSurroundedBySea) {
  const std::vector<std::string> run{"-q", "--format", "raw8", "120", "90", "100", "7", "-500", "500", "10"};
  generate(concat({path("one.raw"), "--threads", "1", "--edge", "island"}, run));
  generate(concat({path("many.raw"), "--threads", "4", "--edge", "island"}, run));
  const std::string island = read(path("one.raw"));
  EXPECT_TRUE(island == read(path("many.raw")));
  ASSERT_EQ(island.size(), 120u * 90u);
  for (std::size_t x = 0; x < 120; ++x) {
    EXPECT_EQ(island[x], 0) << x;                 // the top row
    EXPECT_EQ(island[89 * 120 + x], 0) << x;      // the bottom row
  }
  for (std::size_t y = 0; y < 90; ++y) EXPECT_EQ(island[y * 120], 0) << y;
  EXPECT_NE(island.find('\xff'), std::string::npos) << "the highest node is inland";
  generate(concat({path("m.r16"), "--edge", "island", "--metadata"}, {"-q", "20", "20", "5"}));
  EXPECT_NE(read(path("m.r16.json")).find("\"edge\": \"island\""), std::string::npos);
}

// The free edge: the outermost rows and columns vary about the map's mean
// as much as the inside does (at least 80 %), where the pinned map's are
// flat; the same bytes on every thread count; recorded for --config.
TEST_F(Generator, AFreeEdgeMovesAsTheInsideDoes) {
  struct EdgeCase {
    const char* name;
    std::vector<std::string> arguments;  // WIDTH HEIGHT ITERATIONS and on, without SEED
  };
  const EdgeCase cases[] = {
      {"smoothing waves", {"257", "193", "40", "-500", "500", "10"}},
      {"the default damping", {"200", "160", "200"}},
      {"weak damping, the margin bound by the passes", {"240", "150", "60", "-500", "500", "1"}},
  };
  // Root mean square about the map's mean of the ring of edge samples,
  // against that of the middle quarter's; the mean over three seeds.
  const auto edgeRatio = [&](const std::vector<std::string>& arguments) {
    const int width = std::stoi(arguments[0]);
    const int height = std::stoi(arguments[1]);
    double sum = 0.0;
    for (const char* seed : {"1", "2", "3"}) {
      std::vector<std::string> line{"-q", path("m.r16"), arguments[0], arguments[1], arguments[2], seed};
      line.insert(line.end(), arguments.begin() + 3, arguments.end());
      generate(line);
      const std::string bytes = read(path("m.r16"));
      EXPECT_EQ(bytes.size(), 2u * width * height);
      const auto at = [&](int x, int y) {
        const std::size_t k = 2 * (static_cast<std::size_t>(y) * width + x);
        return static_cast<double>(static_cast<unsigned char>(bytes[k]) | static_cast<unsigned char>(bytes[k + 1]) << 8);
      };
      double mean = 0.0;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) mean += at(x, y);
      }
      mean /= static_cast<double>(width) * height;
      double ring = 0.0;
      int ringCount = 0;
      double middle = 0.0;
      int middleCount = 0;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const double d = (at(x, y) - mean) * (at(x, y) - mean);
          if (x == 0 || y == 0 || x == width - 1 || y == height - 1) {
            ring += d;
            ++ringCount;
          } else if (x >= width / 4 && x < 3 * width / 4 && y >= height / 4 && y < 3 * height / 4) {
            middle += d;
            ++middleCount;
          }
        }
      }
      sum += std::sqrt((ring / ringCount) / (middle / middleCount));
    }
    return sum / 3.0;
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_GE(edgeRatio(concat(c.arguments, {"--edge", "free"})), 0.8);
    EXPECT_LT(edgeRatio(c.arguments), 0.05) << "the pinned map's edges";
  }
  const std::vector<std::string> run{"-q", "--format", "r16", "150", "110", "120", "7", "--edge", "free"};
  generate(concat({path("one.r16"), "--threads", "1", "--metadata"}, run));
  generate(concat({path("many.r16"), "--threads", "5"}, run));
  EXPECT_TRUE(read(path("one.r16")) == read(path("many.r16")));
  EXPECT_NE(read(path("one.r16.json")).find("\"edge\": \"free\""), std::string::npos);
  generate({"-q", "--config", path("one.r16.json"), path("again.r16")});
  EXPECT_TRUE(read(path("again.r16")) == read(path("one.r16")));
}

// A run of octaves or a warp is made again from its metadata, byte for
// byte, whether its feature size was given (the passes give it only
// nearly, and every octave's passes follow from it) or its passes were.
TEST_F(Generator, OctavesAreMadeAgainFromTheirMetadata) {
  const std::vector<std::vector<std::string>> runs{
      {"257", "257", "--feature-size", "32", "--octaves", "5", "--seed", "7"},
      {"257", "257", "--feature-size", "20", "--warp", "6", "--seed", "7"},
      {"257", "257", "--feature-size", "24", "--octaves", "4", "--edge", "island", "--erode", "5"},
      {"257", "257", "300", "7", "--octaves", "3"},
      {"257", "257", "--feature-size", "32", "--octaves", "5", "--grain", "-35,0.6"},
      {"257", "257", "--feature-size", "20", "--grain", "120,1"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run[2] + " " + run[3] + " " + run[4]);
    generate(concat({"-q", path("one.r16"), "--metadata"}, run));
    generate({"-q", "--config", path("one.r16.json"), path("again.r16")});
    EXPECT_TRUE(read(path("again.r16")) == read(path("one.r16")));
  }
}

// The masks fit their map: closed as the map is with --repeat-edges, and
// cut into its tiles, named from the mask's own name.
TEST_F(Generator, MasksFitTheirMap) {
  const std::vector<std::string> run{"-q", "128", "96", "60", "7", "-500", "500", "10", "--erode", "5"};
  generate(concat({path("w.r16"), "--wrap", "--repeat-edges", "--flow-map", path("wf.r16"), "--wear-map",
                   path("ww.r16")},
                  run));
  generate(concat({path("open.r16"), "--wrap", "--flow-map", path("of.r16"), "--wear-map", path("ow.r16")}, run));
  for (const auto& [closed, open] : {std::pair{"wf.r16", "of.r16"}, std::pair{"ww.r16", "ow.r16"}}) {
    SCOPED_TRACE(closed);
    const std::string c = read(path(closed));
    const std::string o = read(path(open));
    ASSERT_EQ(c.size(), read(path("w.r16")).size());
    ASSERT_EQ(c.size(), 2u * 129 * 97);
    // The open mask's rows, then its first column and row again.
    for (std::size_t y = 0; y < 97; ++y) {
      const std::size_t from = y % 96;
      EXPECT_EQ(c.substr(2 * y * 129, 2 * 128), o.substr(2 * from * 128, 2 * 128)) << y;
      EXPECT_EQ(c.substr(2 * (y * 129 + 128), 2), o.substr(2 * from * 128, 2)) << y;
    }
  }
  // Tiles of 2 x 2: each mask tile is the whole mask's samples under it.
  const std::vector<std::string> pinned{"-q", "129", "97", "60", "7", "-500", "500", "10", "--erode", "5"};
  generate(concat({path("t.r16"), "--tiles", "2,2", "--flow-map", path("tf.r16")}, pinned));
  generate(concat({path("whole.r16"), "--flow-map", path("f.r16")}, pinned));
  const std::string whole = read(path("f.r16"));
  EXPECT_FALSE(std::filesystem::exists(path("tf.r16")));
  for (const auto& [name, x0, y0] : {std::tuple{"tf_x1_y1.r16", 64, 48}, std::tuple{"tf_x0_y0.r16", 0, 0},
                                     std::tuple{"tf_x1_y0.r16", 64, 0}, std::tuple{"tf_x0_y1.r16", 0, 48}}) {
    const std::string tile = read(path(name));
    ASSERT_EQ(tile.size(), 2u * 65 * 49) << name;
    for (int y = 0; y < 49; ++y) {
      EXPECT_EQ(tile.substr(2 * y * 65, 130), whole.substr(2 * ((y0 + y) * 129 + x0), 130)) << name << " " << y;
    }
  }
}

// --erode: the same bytes on every thread count; tiles cut one eroded map;
// a wrapped map erodes without a seam; the flow map and the metadata.
TEST_F(Generator, ErosionIsOneMapOnEveryThreadCount) {
  const std::vector<std::string> run{"-q", "129", "97", "100", "7", "-500", "500", "10", "--erode", "30"};
  generate(concat({path("one.r16"), "--threads", "1", "--metadata", "--flow-map", path("flow.png"), "--wear-map",
                   path("wear1.r16"), "--deposition-map", path("settled1.r16")},
                  run));
  generate(concat({path("many.r16"), "--threads", "7", "--wear-map", path("wear7.r16"), "--deposition-map",
                   path("settled7.r16")},
                  run));
  const std::string eroded = read(path("one.r16"));
  EXPECT_TRUE(eroded == read(path("many.r16")));
  // The masks: the same on every thread count, each reaching 1 somewhere,
  // and no node both worn and raised.
  const std::string wear = read(path("wear1.r16"));
  const std::string settled = read(path("settled1.r16"));
  EXPECT_TRUE(wear == read(path("wear7.r16")));
  EXPECT_TRUE(settled == read(path("settled7.r16")));
  ASSERT_EQ(wear.size(), 2u * 129 * 97);
  const auto sample = [](const std::string& bytes, std::size_t k) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[2 * k])) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[2 * k + 1])) << 8;
  };
  unsigned mostWorn = 0;
  unsigned mostRaised = 0;
  for (std::size_t k = 0; k < 129u * 97; ++k) {
    EXPECT_TRUE(sample(wear, k) == 0 || sample(settled, k) == 0) << k;
    mostWorn = std::max(mostWorn, sample(wear, k));
    mostRaised = std::max(mostRaised, sample(settled, k));
  }
  EXPECT_EQ(mostWorn, 65535u);
  EXPECT_EQ(mostRaised, 65535u);
  generate({"-q", path("plain.r16"), "129", "97", "100", "7", "-500", "500", "10"});
  EXPECT_FALSE(eroded == read(path("plain.r16")));
  const auto flow = testing::decodePng(path("flow.png"));
  ASSERT_TRUE(flow.has_value());
  EXPECT_EQ(flow->width, 129u);
  const auto j = nlohmann::json::parse(read(path("one.r16.json")));
  EXPECT_EQ(j.at("erosion").at("steps"), 30);
  generate({"-q", "--config", path("one.r16.json"), path("again.r16")});
  EXPECT_TRUE(read(path("again.r16")) == eroded);
  EXPECT_EQ(j.at("erosion").at("routing"), "mfd");

  // d8's record is as 0.4 wrote it, without a routing, and a record
  // without one repeats with d8.
  generate(concat({path("d8.r16"), "--routing", "d8", "--metadata"}, run));
  EXPECT_FALSE(read(path("d8.r16")) == eroded);
  const auto d8 = nlohmann::json::parse(read(path("d8.r16.json")));
  EXPECT_FALSE(d8.at("erosion").contains("routing"));
  EXPECT_FALSE(d8.at("erosion").contains("deposition"));
  generate({"-q", "--config", path("d8.r16.json"), path("d8again.r16")});
  EXPECT_TRUE(read(path("d8again.r16")) == read(path("d8.r16")));

  // Tiles of 2 x 2 are the whole eroded map's samples.
  generate(concat({path("t.r16"), "--tiles", "2,2"}, run));
  for (const auto& [name, x0, y0] : {std::tuple{"t_x1_y1.r16", 64, 48}, std::tuple{"t_x0_y0.r16", 0, 0}}) {
    const std::string tile = read(path(name));
    ASSERT_EQ(tile.size(), 2u * 65 * 49);
    for (int y = 0; y < 49; ++y) {
      EXPECT_EQ(tile.substr(2 * y * 65, 130), eroded.substr(2 * ((y0 + y) * 129 + x0), 130)) << name << " " << y;
    }
  }

  // Wrapped: the step across the seam is like the steps inside.
  generate({"-q", path("w.r16"), "128", "96", "100", "7", "-500", "500", "10", "--wrap", "--erode", "30"});
  const std::string w = read(path("w.r16"));
  const auto at = [&](int x, int y) {
    const std::size_t k = 2 * (static_cast<std::size_t>(y) * 128 + x);
    return static_cast<double>(static_cast<unsigned char>(w[k]) | static_cast<unsigned char>(w[k + 1]) << 8);
  };
  double seam = 0.0;
  double inside = 0.0;
  for (int y = 0; y < 96; ++y) {
    seam += std::fabs(at(127, y) - at(0, y));
    for (int x = 0; x + 1 < 128; ++x) inside += std::fabs(at(x + 1, y) - at(x, y));
  }
  EXPECT_LT(seam / 96, 2.0 * inside / (96 * 127));

  // Its sea: 0.2 of the relief with mfd unless told, recorded; a higher
  // sea erodes another map.
  const std::vector<std::string> wrapped{"-q", "128", "96", "100", "7", "-500", "500", "10", "--wrap", "--erode", "30"};
  generate(concat({path("s.r16"), "--sea-level", "0.2", "--metadata"}, wrapped));
  EXPECT_TRUE(read(path("s.r16")) == w);
  EXPECT_EQ(nlohmann::json::parse(read(path("s.r16.json"))).at("erosion").at("seaLevel"), 0.2);
  generate({"-q", "--config", path("s.r16.json"), path("s2.r16")});
  EXPECT_TRUE(read(path("s2.r16")) == w);
  generate(concat({path("high.r16"), "--sea-level", "0.5"}, wrapped));
  EXPECT_FALSE(read(path("high.r16")) == w);
}

// The erodibility a run does not give follows its routing: d8 keeps 0.4's,
// multiple-flow routing has its own; either is recorded and made again.
TEST_F(Generator, TheErodibilityFollowsTheRouting) {
  const std::vector<std::string> run{"-q", "96", "64", "100", "7", "-500", "500", "10", "--erode", "20"};
  const auto made = [&](const std::string& name, const std::vector<std::string>& extra) {
    generate(concat(concat({path(name)}, run), extra));
    return read(path(name));
  };
  struct Row {
    std::vector<std::string> unsaid;
    std::vector<std::string> said;
  };
  const Row rows[] = {
      {{}, {"--erodibility", "5e-5"}},
      {{"--routing", "mfd"}, {"--routing", "mfd", "--erodibility", "5e-5"}},
      {{"--routing", "d8"}, {"--routing", "d8", "--erodibility", "2e-5"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.said[row.said.size() - 1]);
    EXPECT_TRUE(made("unsaid.r16", row.unsaid) == made("said.r16", row.said));
  }
  EXPECT_FALSE(made("mfd.r16", {}) == made("slow.r16", {"--erodibility", "2e-5"}));
  const std::string first = made("m.r16", {"--metadata"});
  EXPECT_EQ(nlohmann::json::parse(read(path("m.r16.json"))).at("erosion").at("erodibility"), 5e-5);
  generate({"-q", "--config", path("m.r16.json"), path("again.r16")});
  EXPECT_TRUE(read(path("again.r16")) == first);
}

// --config makes a run again from its metadata: the same bytes, a tile's
// metadata giving the whole set, the command line winning.
TEST_F(Generator, AConfigMakesTheRunAgain) {
  generate({"-q", path("orig.tif"), "129", "97", "100", "-3", "-200", "300", "10", "90", "0.03", "8", "--wrap",
            "--height-range", "-5,900", "--epsg", "32633", "--cell-size", "25", "--origin", "1000,2000", "--metadata"});
  generate({"-q", "--config", path("orig.tif.json"), path("again.tif")});
  EXPECT_TRUE(read(path("again.tif")) == read(path("orig.tif")));
  generate({"-q", path("t.r16"), "129", "129", "50", "5", "--tiles", "2,2", "--metadata", "--edge", "island",
            "--height-range", "0,100", "--cell-size", "3", "--origin", "10,20"});
  generate({"-q", "--config", path("t_x1_y1.r16.json"), path("u.r16"), "--metadata"});
  for (const char* tile : {"_x0_y0", "_x1_y0", "_x0_y1", "_x1_y1"}) {
    EXPECT_TRUE(read(path(std::string("u") + tile + ".r16")) == read(path(std::string("t") + tile + ".r16"))) << tile;
    const auto a = nlohmann::json::parse(read(path(std::string("u") + tile + ".r16.json")));
    const auto b = nlohmann::json::parse(read(path(std::string("t") + tile + ".r16.json")));
    EXPECT_EQ(a.at("origin"), b.at("origin")) << tile;
    EXPECT_EQ(a.at("parameters"), b.at("parameters")) << tile;
  }
  generate({"-q", "--config", path("orig.tif.json"), path("other.tif"), "--viscosity", "5"});
  EXPECT_FALSE(read(path("other.tif")) == read(path("orig.tif")));
  const ProcessResult missing = gen({"--config", path("none.json"), path("x.r16")});
  EXPECT_EQ(missing.exitStatus, 2);
  EXPECT_EQ(missing.err.substr(0, missing.err.find('\n')),
            "morvane-gen: --config cannot read '" + path("none.json") + "': No such file or directory");
  write(path("bad.json"), "{\"width\": 3}");
  EXPECT_EQ(gen({"--config", path("bad.json"), path("x.r16")}).exitStatus, 2);
}

}  // namespace
}  // namespace morvane
