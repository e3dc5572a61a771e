// morvane-mpi started by mpiexec as a user starts it: for every rank count
// tried the very bytes of morvane-gen with the same arguments, a run that
// fails on one rank failing as a whole, and the job really having the ranks
// asked for (a launcher of another MPI would start one-rank jobs instead).

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ostream>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "process.hpp"
#include "scratch_dir.hpp"

namespace morvane {
namespace {

using testing::ProcessOptions;
using testing::ProcessResult;
using testing::runProcess;

// Open MPI refuses root without these, binds each rank to one core (which
// starves its threads) and refuses more ranks than cores.
const std::vector<std::string> kMpiEnvironment{
    "OMPI_ALLOW_RUN_AS_ROOT=1", "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1",
    "OMPI_MCA_rmaps_base_oversubscribe=1", "OMPI_MCA_hwloc_base_binding_policy=none"};

class Distributed : public testing::ScratchDirTest {
 protected:
  static ProcessResult mpi(int ranks, const std::vector<std::string>& arguments) {
    std::vector<std::string> line{MORVANE_MPIEXEC_NUMPROC_FLAG, std::to_string(ranks), MORVANE_MPI_BINARY};
    line.insert(line.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.environment = kMpiEnvironment;
    return runProcess(MORVANE_MPIEXEC, line, options);
  }

  static ProcessResult gen(const std::vector<std::string>& arguments) {
    return runProcess(MORVANE_GEN_BINARY, arguments);
  }

  std::set<std::string> names() const {
    std::set<std::string> n;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) n.insert(entry.path().filename().string());
    return n;
  }

  // Whether a process of morvane-mpi still runs with a path of this test's
  // directory on its command line (a zombie's command line is empty).
  bool ranksRun() const {
    const std::string mine = dir_.string();
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
      const std::string cmdline = read((entry.path() / "cmdline").string());
      if (cmdline.find(MORVANE_MPI_BINARY) != std::string::npos && cmdline.find(mine) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // Waits for `done`, checked every 2 ms, for at most `bound`: long enough
  // that only a fault reaches it, whatever the machine's load (a fault
  // test that waited 30 s failed on a machine at load 39).
  template <typename Done>
  static bool waitFor(Done done, std::chrono::seconds bound = std::chrono::seconds(300)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
};

struct SameBytesCase {
  const char* name;
  std::vector<std::string> arguments;  // after OUTPUT
  const char* extension;
  std::vector<int> ranks;
};

// Uneven bands throughout: no height here divides evenly among 3 or 4.
const SameBytesCase kSameBytes[] = {
    {"raw8 by morvane's rules", {"301", "203", "60", "7"}, "raw", {1, 2, 3, 4}},
    {"r16 wrapped", {"130", "97", "45", "11", "--wrap"}, "r16", {1, 2, 3, 4}},
    {"png16 over several PNG bands", {"1100", "701", "30", "5"}, "png", {2, 3, 4}},
    {"png8 wrapped", {"900", "613", "30", "5", "--format", "png8", "--wrap"}, "png", {3}},
    {"pgm16", {"257", "190", "33", "3"}, "pgm", {1, 3}},
    {"tiff32 over several rows of tiles", {"600", "900", "20", "5", "--height-range=0,800", "--epsg", "32633"}, "tif", {2, 3, 4}},
    {"tiff16 wrapped", {"300", "520", "20", "5", "--format", "tiff16", "--height-range=0,800", "--wrap"}, "tif", {3}},
    {"r32 in metres", {"130", "91", "20", "5", "--height-range=-20,500"}, "r32", {2, 4}},
    {"more ranks than rows", {"64", "5", "20", "5"}, "r16", {7}},
    {"an island", {"300", "211", "40", "5", "--edge", "island"}, "r16", {2, 3}},
    {"a free edge over several PNG bands", {"700", "333", "60", "5", "-500", "500", "10", "--edge", "free"}, "png", {2, 3}},
    {"a free edge, more ranks than rows", {"40", "6", "30", "5", "--edge", "free"}, "tif", {5}},
    {"more ranks than rows, wrapped", {"9", "4", "20", "5", "--wrap"}, "raw", {6}},
    // Octaves: the coarse ones solved whole on every rank, those on the
    // map's grid band by band, their deviations summed across the bands.
    {"octaves, coarse and fine", {"401", "391", "--feature-size", "48", "--octaves", "5"}, "r16", {2, 3}},
    {"octaves of the passes' feature size", {"301", "203", "300", "7", "--octaves", "3"}, "r16", {3}},
    {"octaves wrapped", {"300", "290", "--feature-size", "36", "--octaves", "4", "--wrap"}, "r16", {2, 3}},
    {"octaves with a free edge", {"300", "277", "--feature-size", "34", "--octaves", "4", "--edge", "free"}, "r16", {3}},
    {"octaves of a round island", {"340", "321", "--feature-size", "40", "--octaves", "4", "--edge", "island"}, "r16", {3}},
    // The warp samples fine octaves anywhere, so each rank has them whole.
    {"octaves warped", {"320", "291", "--feature-size", "24", "--octaves", "3", "--warp", "6"}, "r16", {2, 3}},
    {"octaves warped, a free edge",
     {"340", "321", "--feature-size", "40", "--octaves", "4", "--warp", "8", "--edge", "free"}, "r16", {3}},
    {"one octave warped, wrapped", {"300", "211", "--feature-size", "20", "--warp", "5", "--wrap"}, "r16", {4}},
    // A grain weighs each neighbour of the nine differently, across the bands' ghosts.
    {"octaves with a grain", {"301", "257", "--feature-size", "32", "--octaves", "5", "--grain", "20,0.8"}, "r16", {3}},
    {"one scale with a grain, wrapped", {"200", "181", "--feature-size", "16", "--grain", "-70,1", "--wrap"}, "r16", {2}},
    {"a blown-up map (not-a-numbers in the range)",
     {"40", "31", "200", "5", "-500", "500", "10", "1000", "--allow-unstable"}, "r16", {3}},
};

void PrintTo(const SameBytesCase& c, std::ostream* os) { *os << c.name; }

// One row each, so that ctest tells them apart.
class SameBytes : public Distributed, public ::testing::WithParamInterface<SameBytesCase> {};

TEST_P(SameBytes, GivesMorvaneGensBytes) {
  const SameBytesCase& c = GetParam();
  const std::string expected = path(std::string("gen.") + c.extension);
  std::vector<std::string> genLine{expected, "-q"};
  genLine.insert(genLine.end(), c.arguments.begin(), c.arguments.end());
  const ProcessResult g = gen(genLine);
  ASSERT_EQ(g.exitStatus, 0) << g.err;
  for (const int ranks : c.ranks) {
    const std::string got = path("mpi" + std::to_string(ranks) + "." + c.extension);
    std::vector<std::string> line{got, "-q"};
    line.insert(line.end(), c.arguments.begin(), c.arguments.end());
    const ProcessResult r = mpi(ranks, line);
    ASSERT_EQ(r.exitStatus, 0) << ranks << " ranks: " << r.err;
    // Warnings as morvane-gen gives them, under this program's name.
    std::string warnings = g.err;
    for (std::size_t at; (at = warnings.find("morvane-gen:")) != std::string::npos;) {
      warnings.replace(at, 12, "morvane-mpi:");
    }
    EXPECT_EQ(r.err, warnings);
    EXPECT_TRUE(read(got) == read(expected)) << ranks << " ranks";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SameBytes, ::testing::ValuesIn(kSameBytes),
                         [](const ::testing::TestParamInfo<SameBytesCase>& row) {
                           std::string name;
                           for (const char ch : std::string(row.param.name)) {
                             name += std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
                           }
                           return name;
                         });

// The lead reads --config, standard input included, for every rank.
TEST_F(Distributed, EveryRankTakesTheLeadsConfig) {
  ASSERT_EQ(gen({path("g.r16"), "-q", "90", "70", "30", "5", "--metadata"}).exitStatus, 0);
  std::string environment;
  for (const std::string& e : kMpiEnvironment) environment += e + " ";
  const std::string command = environment + "'" + MORVANE_MPIEXEC + "' " + MORVANE_MPIEXEC_NUMPROC_FLAG + " 2 '" +
                              MORVANE_MPI_BINARY + "' -q --config /dev/stdin '" + path("m.r16") + "' < '" +
                              path("g.r16.json") + "'";
  const ProcessResult r = runProcess("/bin/sh", {"-c", "timeout 60 env " + command});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(read(path("m.r16")) == read(path("g.r16")));
}

// Ranks with different thread counts (as on machines of different sizes)
// choose their tiles apart but must agree on the ghost rows they exchange.
TEST_F(Distributed, RanksWithOtherThreadCountsAgree) {
  const std::vector<std::string> arguments{"-q", "300", "2000", "70", "3"};
  std::vector<std::string> genLine{path("g.r16")};
  genLine.insert(genLine.end(), arguments.begin(), arguments.end());
  ASSERT_EQ(gen(genLine).exitStatus, 0);
  std::vector<std::string> line;
  for (const char* threads : {"1", "3", "1"}) {
    if (!line.empty()) line.push_back(":");
    line.insert(line.end(), {MORVANE_MPIEXEC_NUMPROC_FLAG, "1", MORVANE_MPI_BINARY, path("m.r16"), "--threads", threads});
    line.insert(line.end(), arguments.begin(), arguments.end());
  }
  ProcessOptions options;
  options.environment = kMpiEnvironment;
  const ProcessResult r = runProcess(MORVANE_MPIEXEC, line, options);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(read(path("m.r16")) == read(path("g.r16")));
}

// The ENVI header and the metadata are morvane-gen's too.
TEST_F(Distributed, WritesTheHeaderAndMetadataAsMorvaneGen) {
  const std::vector<std::string> rest{"-q", "50", "40", "9", "--header", "--metadata", "--height-range=0,300"};
  std::vector<std::string> genLine{path("g.r16")};
  genLine.insert(genLine.end(), rest.begin(), rest.end());
  ASSERT_EQ(gen(genLine).exitStatus, 0);
  std::vector<std::string> line{path("m.r16")};
  line.insert(line.end(), rest.begin(), rest.end());
  ASSERT_EQ(mpi(3, line).exitStatus, 0);
  EXPECT_EQ(read(path("m.r16.hdr")), read(path("g.r16.hdr")));
  EXPECT_EQ(read(path("m.r16.json")), read(path("g.r16.json")));
}

// One rank holds the whole map, and writes what needs it in one place as
// morvane-gen does: tiles of a closed wrapped map, in EXR, and the preview.
TEST_F(Distributed, OnOneRankWritesWhatNeedsTheWholeMap) {
  const std::vector<std::string> rest{"-q", "128", "96", "30", "5", "--wrap", "--repeat-edges", "--tiles", "2,2"};
  for (const char* who : {"g", "m"}) {
    std::vector<std::string> line{path(std::string(who) + ".exr"), "--preview", path(std::string(who) + ".png")};
    line.insert(line.end(), rest.begin(), rest.end());
    const ProcessResult r = who[0] == 'g' ? gen(line) : mpi(1, line);
    ASSERT_EQ(r.exitStatus, 0) << who << ": " << r.err;
  }
  EXPECT_TRUE(read(path("m.png")) == read(path("g.png"))) << "the previews differ";
  for (const char* tile : {"_x0_y0", "_x1_y0", "_x0_y1", "_x1_y1"}) {
    EXPECT_TRUE(read(path(std::string("m") + tile + ".exr")) == read(path(std::string("g") + tile + ".exr"))) << tile;
  }
}

// A name whose temporary once passed the limits of Open MPI's file layer,
// and outputs that ranks cannot share.
TEST_F(Distributed, LongNamesWorkAndDevicesAreRefused) {
  const std::string name = path(std::string(236, 'n') + ".r16");
  ASSERT_EQ(gen({path("g.r16"), "-q", "60", "40", "9"}).exitStatus, 0);
  const ProcessResult r = mpi(2, {name, "-q", "60", "40", "9"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(read(name) == read(path("g.r16")));
  const ProcessResult device = mpi(2, {"--format", "r16", "/dev/null", "-q", "60", "40", "9"});
  EXPECT_EQ(device.exitStatus, 2);
  EXPECT_EQ(device.err.rfind("morvane-mpi: OUTPUT '/dev/null' is not a regular file, which the ranks need to write "
                             "their parts of the map at their places; write it on one rank\n",
                             0),
            0u)
      << device.err;
  EXPECT_EQ(names(), (std::set<std::string>{"g.r16", std::string(236, 'n') + ".r16"}));
}

// Killed with its launcher, a job replaces nothing and leaves no temporary:
// its ranks end with the launcher instead of living on.
TEST_F(Distributed, ALauncherKilledOutrightLeavesTheOldFile) {
  write(path("m.r16"), "old map");
  std::vector<std::string> line{MORVANE_MPIEXEC_NUMPROC_FLAG, "2", MORVANE_MPI_BINARY, path("m.r16"), "-q",
                                "2000", "2000", "100000"};
  std::vector<std::string> environment;
  for (const std::string& e : kMpiEnvironment) environment.push_back(e);
  const int launcher = testing::startProcess("/usr/bin/env", [&] {
    std::vector<std::string> all = environment;
    all.push_back(MORVANE_MPIEXEC);
    all.insert(all.end(), line.begin(), line.end());
    return all;
  }());
  // Until the ranks have made the map's temporary.
  ASSERT_TRUE(waitFor([&] {
    const std::set<std::string> now = names();
    return std::any_of(now.begin(), now.end(), [](const std::string& n) { return n.starts_with(".morvane-"); });
  }));
  ASSERT_TRUE(ranksRun()) << "the ranks are not seen as running";
  // The launcher is /usr/bin/env exec'd into mpiexec: the same process.
  kill(launcher, SIGKILL);
  testing::waitForProcess(launcher);
  // The ranks end with the launcher, each once its temporary is whole;
  // then nothing of theirs is left.
  EXPECT_TRUE(waitFor([&] { return !ranksRun(); })) << "the ranks live on";
  EXPECT_EQ(names(), std::set<std::string>{"m.r16"}) << "a temporary was left";
  EXPECT_TRUE(read(path("m.r16")) == "old map") << "the old map was lost";
}

// SIGTERM to mpiexec at moments spread over a run: the old file or the whole
// new one, never a part, and no temporary. (mpiexec's own exit status says
// it was stopped even when the ranks had finished, so it is not compared.)
TEST_F(Distributed, AStoppedJobLeavesTheOldFileOrTheNew) {
  const std::vector<std::string> run{"-q", "900", "700", "300", "5"};
  std::vector<std::string> genLine{path("new.r16")};
  genLine.insert(genLine.end(), run.begin(), run.end());
  ASSERT_EQ(gen(genLine).exitStatus, 0);
  std::vector<std::string> line{"env"};
  line.insert(line.end(), kMpiEnvironment.begin(), kMpiEnvironment.end());
  line.insert(line.end(), {MORVANE_MPIEXEC, MORVANE_MPIEXEC_NUMPROC_FLAG, "3", MORVANE_MPI_BINARY, path("m.r16")});
  line.insert(line.end(), run.begin(), run.end());
  const auto timed = std::chrono::steady_clock::now();
  write(path("m.r16"), "old map");
  ASSERT_EQ(testing::waitForProcess(testing::startProcess("/usr/bin/env", {line.begin() + 1, line.end()})).exitStatus, 0);
  const auto whole = std::chrono::steady_clock::now() - timed;
  for (int round = 1; round <= 6; ++round) {
    write(path("m.r16"), "old map");
    const int launcher = testing::startProcess("/usr/bin/env", {line.begin() + 1, line.end()});
    std::this_thread::sleep_for(whole * round / 7);
    kill(launcher, SIGTERM);
    testing::waitForProcess(launcher);
    // The ranks end with the launcher.
    EXPECT_TRUE(waitFor([&] { return !ranksRun(); })) << "round " << round << ": the ranks live on";
    const std::string now = read(path("m.r16"));
    EXPECT_TRUE(now == "old map" || now == read(path("new.r16"))) << "round " << round << ": part of a map";
    EXPECT_EQ(names(), (std::set<std::string>{"m.r16", "new.r16"})) << "round " << round;
  }
}

// The job has the ranks asked for, as rank 0 reports them.
TEST_F(Distributed, RunsAsManyRanksAsAskedFor) {
  for (const int ranks : {1, 2, 4}) {
    const ProcessResult r = mpi(ranks, {path("m.raw"), "40", "30", "5"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::string expected = "morvane-mpi: " + std::to_string(ranks) + (ranks == 1 ? " rank" : " ranks") + " on 1 machine, ";
    EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
  }
}

// A failure on rank 1 alone, forced by a limit set for it only: every rank
// ends with status 1, rank 0 says why once (naming the reason), and the map
// that was there stays as it was, with no temporary.
struct OneRankFailure {
  const char* name;
  const char* limit;                    // the shell's ulimit for rank 1
  std::vector<std::string> arguments;   // after OUTPUT
  std::string reason;                   // what follows "morvane-mpi: error: "
};

TEST_F(Distributed, AFailureOnOneRankFailsTheRun) {
  const OneRankFailure cases[] = {
      // 32 MiB of file (Open MPI's own shared memory files need less): rank
      // 1's half of this 64 MiB map lies beyond it.
      {"its write", "ulimit -f 65536", {"-q", "2048", "8192", "0"},
       "cannot write '{}': File too large"},
      // 400 MB of address space, less than rank 1's band needs: rank 0 must
      // not go on to wait for its ghost rows. Equal threads, equal bands.
      {"its allocation", "ulimit -v 400000", {"-q", "4096", "32768", "5", "--threads", "2"},
       "rank 1: map size 4096 x 32768 is too large: its memory could not be allocated (its band of rows "
       "16384 to 32767)"},
  };
  for (const OneRankFailure& c : cases) {
    SCOPED_TRACE(c.name);
    write(path("m.r32"), "the old map");
    std::vector<std::string> arguments{path("m.r32")};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    std::vector<std::string> line{MORVANE_MPIEXEC_NUMPROC_FLAG, "1", MORVANE_MPI_BINARY};
    line.insert(line.end(), arguments.begin(), arguments.end());
    line.insert(line.end(), {":", MORVANE_MPIEXEC_NUMPROC_FLAG, "1", "/bin/sh", "-c",
                             std::string(c.limit) + "; exec \"$0\" \"$@\"", MORVANE_MPI_BINARY});
    line.insert(line.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.environment = kMpiEnvironment;
    const ProcessResult r = runProcess(MORVANE_MPIEXEC, line, options);
    EXPECT_EQ(r.exitStatus, 1);
    std::string reason = c.reason;
    if (const auto at = reason.find("{}"); at != std::string::npos) reason.replace(at, 2, path("m.r32"));
    // Open MPI may add a line of its own about the write.
    const std::string error = "morvane-mpi: error: " + reason + "\n";
    const std::size_t at = r.err.find(error);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("morvane-mpi:", at + 1), std::string::npos) << "one line for the run:\n" << r.err;
    EXPECT_EQ(r.err.find("morvane-mpi:"), at) << r.err;
    EXPECT_EQ(read(path("m.r32")), "the old map");
    EXPECT_EQ(names(), std::set<std::string>{"m.r32"});
  }
}

struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* firstLine;
};

TEST_F(Distributed, RefusesWhatNeedsTheWholeMapInOnePlace) {
  const UsageCase cases[] = {
      {"a preview", {"{}", "40", "30", "5", "--preview", "p.png"},
       "morvane-mpi: --preview is not available in morvane-mpi; morvane-gen makes it from the same arguments"},
      {"tiles", {"{}", "41", "41", "5", "--tiles", "2,2"},
       "morvane-mpi: --tiles is not available in morvane-mpi; morvane-gen makes it from the same arguments"},
      {"erosion", {"{}", "40", "30", "5", "--erode", "10"},
       "morvane-mpi: --erode is not available in morvane-mpi; morvane-gen makes it from the same arguments"},
      {"EXR", {"{}.exr", "40", "30", "5"},
       "morvane-mpi: the format exr is not available in morvane-mpi; morvane-gen makes it from the same arguments"},
      {"morvane-gen's own refusals", {"{}", "40", "ten", "5"}, nullptr},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.arguments;
    arguments[0] = arguments[0] == "{}.exr" ? path("m.exr") : path("m.r16");
    const ProcessResult r = mpi(3, arguments);
    EXPECT_EQ(r.exitStatus, 2);
    std::string expected;
    if (c.firstLine != nullptr) {
      expected = c.firstLine;
    } else {
      expected = gen(arguments).err;
      expected = "morvane-mpi" + expected.substr(expected.find(':'), expected.find('\n') - expected.find(':'));
    }
    EXPECT_EQ(r.err.rfind(expected + "\nTry 'morvane-mpi --help' for more information.\n", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("Try", r.err.find("Try") + 1), std::string::npos) << "rank 0 alone speaks:\n" << r.err;
    EXPECT_TRUE(names().empty());
  }
}

}  // namespace
}  // namespace morvane
