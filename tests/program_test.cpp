// The morvane program run as a real process: exact standard output, exit
// status, nothing on standard error, and what happens to the output file.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process.hpp"
#include "scratch_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::runProcess;

// Compared as a whole, so the closing blank line counts too.
const std::string kUsage =
    "Usage:\nMorvane outputfile width height iterations [seed] [min initial height] "
    "[max initial height] [viscosity] [wave speed] [timestep] [node distance]\n\n";

class Program : public testing::ScratchDirTest {
 protected:
  // The directory is made before the possible skip, because TearDown runs even for a skipped test
  // and clears whatever `dir_` names.
  void SetUp() override {
    testing::ScratchDirTest::SetUp();
    testing::skipUnlessForcedKernelRuns();
  }

  // Adds the checks shared by ordinary runs: no death by signal and a quiet standard error. Output
  // text and exit status are left to the caller, and a limit of 0 means none is set.
  static ProcessResult run(const std::vector<std::string>& arguments,
                           unsigned long long addressSpaceLimit = 0) {
    ProcessResult r = runProcess(MORVANE_BINARY, arguments, {.addressSpaceLimit = addressSpaceLimit});
    // Standard error carries one warning at most, for a map of no use.
    EXPECT_TRUE(r.err.empty() || (r.err.rfind("morvane: warning: ", 0) == 0 && r.err.find('\n') == r.err.size() - 1))
        << r.err;
    EXPECT_EQ(r.signal, 0);
    return r;
  }
};

// Going through unsigned char keeps both indices within 0 to 15 for bytes above 127: 0x93 gives
// digits 9 and 3, hence "93".
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Zero to three arguments are all too few, as the iteration count is the fourth. The usage text
// comes with exit status 0, and the empty directory shows that no output file was created.
TEST_F(Program, TooFewArgumentsPrintUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {path("out")}, {path("out"), "5"}, {path("out"), "5", "5"}};
  for (const auto& arguments : cases) {
    const ProcessResult r = run(arguments);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_TRUE(dirIsEmpty());
  }
}

// The literals, one per row, join into a single string of 2 * width * height digits: 6 x 4 gives
// four rows of 12 digits, 48 in all.
struct WorkedExample {
  std::vector<std::string> arguments;  // after the output path
  const char* bytes;                   // hexadecimal, row by row
};

TEST_F(Program, WorkedExamplesByteForByte) {
  // The second and third cases differ only in the seed and expect the same bytes, so leaving the
  // seed out must equal passing 1. The 2 x 2 map expects four zero bytes.
  const WorkedExample examples[] = {
      {{"6", "4", "3", "7"}, "939393939393" "9300818c3a93" "937147ff6e93" "939393939393"},
      {{"5", "5", "0"}, "8e8e8e8e8e" "8e00a0368e" "8ee6a6888e" "8e63ffea8e" "8e8e8e8e8e"},
      {{"5", "5", "0", "1"}, "8e8e8e8e8e" "8e00a0368e" "8ee6a6888e" "8e63ffea8e" "8e8e8e8e8e"},
      // A non-numeric iteration count is 0: the initial field as it is.
      {{"5", "5", "none"}, "8e8e8e8e8e" "8e00a0368e" "8ee6a6888e" "8e63ffea8e" "8e8e8e8e8e"},
      {{"2", "2", "9"}, "00000000"},
  };
  for (const WorkedExample& e : examples) {
    std::vector<std::string> arguments{path("out")};
    arguments.insert(arguments.end(), e.arguments.begin(), e.arguments.end());
    const ProcessResult r = run(arguments);
    EXPECT_EQ(r.out, "Success!\n\n");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(hex(read(path("out"))), e.bytes);
  }
}

TEST_F(Program, ArgumentsAfterTheEleventhAreIgnored) {
  // Ten values, because the output path put in front of them is the eleventh argument.
  const std::vector<std::string> eleven{"9", "8", "4", "3", "-10", "10", "1", "50", "0.02", "5"};
  std::vector<std::string> a{path("a")};
  a.insert(a.end(), eleven.begin(), eleven.end());
  std::vector<std::string> b{path("b")};
  b.insert(b.end(), eleven.begin(), eleven.end());
  // Neither text, a number nor an empty string past the eleventh place may change the map.
  b.insert(b.end(), {"junk", "1e9", ""});
  ASSERT_EQ(run(a).out, "Success!\n\n");
  ASSERT_EQ(run(b).out, "Success!\n\n");
  EXPECT_EQ(read(path("a")), read(path("b")));
  EXPECT_EQ(read(path("a")).size(), 9u * 8u);
}

TEST_F(Program, EmptyMapStillWritesAnEmptyFile) {
  // One zero side makes the map empty even when the other is negative, so "0" with "-5" succeeds
  // while "-4" with "6" is refused in RefusedSizesLeaveTheFileAlone.
  for (const auto& [w, h] : {std::pair{"0", "7"}, {"7", "0"}, {"0", "-5"}, {"-5", "0"}}) {
    write(path("out"), "previous content");
    const ProcessResult r = run({path("out"), w, h, "3"});
    EXPECT_EQ(r.out, "Success!\n\n");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(read(path("out")), "");
  }
}

// The old file is longer than the new map, so any leftover tail would show in the size: 4 * 3 = 12
// bytes are expected, not 1000.
TEST_F(Program, ExistingFileIsReplaced) {
  write(path("out"), std::string(1000, 'x'));
  ASSERT_EQ(run({path("out"), "4", "3", "1"}).exitStatus, 0);
  EXPECT_EQ(read(path("out")).size(), 12u);
}

TEST_F(Program, UnopenableOutputFails) {
  // The path is data, never a format: "%s%n" must come out as typed.
  for (const std::string name : {"missing/out.raw", "missing/%s%n%x.raw"}) {
    const ProcessResult r = run({path(name), "6", "4", "3"});
    EXPECT_EQ(r.out, "ERROR: Could not open " + path(name) + " for binary write!\n\n");
    EXPECT_EQ(r.exitStatus, 1);
  }
  // A directory can be named but not opened for writing, so it must give the same message as a
  // missing parent.
  const ProcessResult isDirectory = run({dir_.string(), "6", "4", "3"});
  EXPECT_EQ(isDirectory.out, "ERROR: Could not open " + dir_.string() + " for binary write!\n\n");
  EXPECT_EQ(isDirectory.exitStatus, 1);
}

TEST_F(Program, PermissionsAreRespected) {
  // The child runs as "nobody" when the tests run as root, who may write anywhere.
  makeUnwritablePlaces("read-only");
  // Two different refusals: creating a new file in a directory without write permission, and
  // opening an existing file that is read-only. This calls runProcess directly because run() has
  // no way to ask for `unprivileged`, so the checks on standard error and the signal are repeated
  // here.
  for (const std::string& target : {path("locked/out.raw"), path("read-only")}) {
    const ProcessResult r =
        runProcess(MORVANE_BINARY, {target, "6", "4", "3"}, {.unprivileged = true});
    EXPECT_EQ(r.out, "ERROR: Could not open " + target + " for binary write!\n\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.signal, 0);
  }
  EXPECT_TRUE(fs::is_empty(path("locked")));
  EXPECT_EQ(read(path("read-only")), "keep me");
}

// /dev/full opens normally and then fails each write for lack of space, so the message must be the
// one for writing, not the one for opening.
TEST_F(Program, FailedWriteIsNotSuccess) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  const ProcessResult r = run({"/dev/full", "64", "64", "2"});
  EXPECT_EQ(r.out, "ERROR: Could not write /dev/full!\n\n");
  EXPECT_EQ(r.exitStatus, 1);
}

TEST_F(Program, AFileSizeLimitLeavesTheOldFile) {
  // As in a shell with "ulimit -f", whether the shell ignores SIGXFSZ or
  // not: the write fails with EFBIG, which morvane reports.
  for (const bool ignored : {true, false}) {
    write(path("good.raw"), "the previous map");
    // The map takes 256 * 256 = 65536 bytes, well past the limit of 10000. With `ignored` false
    // the signal's default action would end the process, yet the same message and exit status 1
    // are expected.
    const ProcessResult r = runProcess(MORVANE_BINARY, {path("good.raw"), "256", "256", "50", "4"},
                                       {.fileSizeLimit = 10000, .ignoreFileSizeSignal = ignored});
    EXPECT_EQ(r.out, "ERROR: Could not write " + path("good.raw") + "!\n\n");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(read(path("good.raw")), "the previous map");
    // Only good.raw itself may remain in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
        << "a temporary was left behind";
  }
}

// The message repeats the sizes as the program parsed them, which can differ from the text passed
// in.
struct RefusedSize {
  const char* width;
  const char* height;
  const char* message;  // after "ERROR: Map size "
};

TEST_F(Program, RefusedSizesLeaveTheFileAlone) {
  // At 9 bytes a node, the largest square would need about 4.1 * 10^19 bytes, more than the 1.8 *
  // 10^19 that 64 bits can count.
  const RefusedSize cases[] = {
      {"-4", "6", "-4 x 6 is invalid: width and height must not be negative!"},
      {"6", "-1", "6 x -1 is invalid: width and height must not be negative!"},
      {"-3", "-3", "-3 x -3 is invalid: width and height must not be negative!"},
      {"2147483647", "2147483647",
       "2147483647 x 2147483647 is too large: its memory cannot be addressed!"},
      // 2^31 wraps to the most negative 32-bit integer.
      {"2147483648", "5", "-2147483648 x 5 is invalid: width and height must not be negative!"},
  };
  for (const RefusedSize& c : cases) {
    // Written anew for each case, so one case cannot hide damage done by another.
    write(path("out"), "keep me");
    const ProcessResult r = run({path("out"), c.width, c.height, "1"});
    EXPECT_EQ(r.out, std::string("ERROR: Map size ") + c.message + "\n\n");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(read(path("out")), "keep me");
  }
}

TEST_F(Program, SizeBeyondPhysicalMemoryIsRefused) {
  write(path("out"), "keep me");
  // 10^10 nodes need 9 * 10^10 bytes, more than any machine this runs on.
  const ProcessResult r = run({path("out"), "100000", "100000", "1"});
  // Only the beginning is compared; whatever follows the byte count is left open.
  EXPECT_EQ(r.out.rfind("ERROR: Map size 100000 x 100000 is too large: it needs 90000000000 bytes", 0),
            0u)
      << r.out;
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(read(path("out")), "keep me");
}

// A map that is no use is still "Success!" on standard output, as scripts
// read it, with a word on standard error.
TEST_F(Program, AMapOfNoUseIsNamedOnStandardError) {
  struct Case {
    std::vector<std::string> arguments;  // after OUTPUT
    const char* warning;
  };
  // The first run blows up through a viscosity of -100, the second through a wave speed of 500.
  // The last is an ordinary map and must bring no warning.
  const Case cases[] = {
      {{"30", "30", "300", "1", "-500", "500", "-100"},
       "morvane: warning: the map holds heights that are not finite (the run blew up), written as 0\n"},
      {{"30", "30", "60", "1", "-500", "500", "100", "500"},
       "morvane: warning: the map holds heights that are not finite (the run blew up), written as 0\n"},
      {{"2", "9", "3"}, "morvane: warning: the map is flat, so it is written as all zeros\n"},
      {{"30", "30", "3"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> line{path("m.raw")};
    line.insert(line.end(), c.arguments.begin(), c.arguments.end());
    const ProcessResult r = run(line);
    EXPECT_EQ(r.out, "Success!\n\n");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, c.warning) << line[1];
  }
}

TEST_F(Program, AllocationFailureIsReported) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer runtimes reserve more address space than the limit allows";
#else
  // The old content must survive, so the allocation has to fail before the output file is touched.
  write(path("out"), "keep me");
  // 8000 x 8000 needs 576 MB; the child may map only 256 MiB.
  const ProcessResult r = run({path("out"), "8000", "8000", "1"}, 256ull << 20);
  EXPECT_EQ(r.out, "ERROR: Map size 8000 x 8000 is too large: its memory could not be allocated!\n\n");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(read(path("out")), "keep me");
#endif
}

}  // namespace
}  // namespace morvane
