// Nothing lost: morvane-gen under the faults that used to cost an old file
// or leave a mixed set, each forced for real. Every case checks the exit
// status, the one message, the old bytes or the whole new set, and that no
// temporary is left.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "process.hpp"
#include "scratch_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::runProcess;

class NothingLost : public testing::ScratchDirTest {
 protected:
  void SetUp() override {
    testing::ScratchDirTest::SetUp();
    testing::skipUnlessForcedKernelRuns();
  }

  static ProcessResult gen(const std::vector<std::string>& arguments, const testing::ProcessOptions& options = {}) {
    return runProcess(MORVANE_GEN_BINARY, arguments, options);
  }

  // The temporaries left anywhere below the scratch directory.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      if (entry.path().filename().string().starts_with(".morvane-")) found.push_back(entry.path().string());
    }
    return found;
  }

  using Files = std::map<std::string, std::string>;

  // A set of tiles and a preview in `directory`, made with `arguments`.
  static std::vector<std::string> setLine(const std::string& directory, const std::vector<std::string>& arguments) {
    std::vector<std::string> line{directory + "/t.r16", "--preview", directory + "/p.png"};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
  }

  // The sets of seeds 1 and 2, each made alone, by seed.
  std::map<int, Files> referenceSets(const std::function<std::vector<std::string>(int)>& arguments) const {
    std::map<int, Files> sets;
    for (const int seed : {1, 2}) {
      const std::string where = path("seed" + std::to_string(seed));
      fs::create_directory(where);
      EXPECT_EQ(gen(setLine(where, arguments(seed))).exitStatus, 0);
      sets[seed] = contents(where);
    }
    return sets;
  }

  // Every file of `directory` by name, with its bytes.
  static std::map<std::string, std::string> contents(const std::string& directory) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(directory)) {
      if (entry.is_regular_file()) files[entry.path().filename().string()] = read(entry.path().string());
    }
    return files;
  }
};

// A name of 254 bytes, where the temporary's name once added a suffix past
// the system's limit: made, replaced only by a run that succeeds.
TEST_F(NothingLost, LongNamesAreWrittenAndKept) {
  const std::string name = path(std::string(250, 'b') + ".r16");
  ASSERT_EQ(gen({"-q", name, "30", "20", "5"}).exitStatus, 0);
  EXPECT_EQ(fs::file_size(name), 30u * 20u * 2u);
  write(name, std::string(5000, 'o'));
  const ProcessResult failed = gen({"-q", name, "300", "300", "10", "7", "--preview", path("nodir/p.png")});
  EXPECT_EQ(failed.exitStatus, 1);
  EXPECT_EQ(failed.err, "morvane-gen: error: cannot write '" + path("nodir/p.png") + "': No such file or directory\n");
  EXPECT_TRUE(read(name) == std::string(5000, 'o')) << "the old file was lost";
  EXPECT_TRUE(temporaries().empty());
  // A sidecar's name one too long for the file system fails before the
  // solve, naming it, and leaves the map as it was.
  const std::string longest = path(std::string(250, 'c') + ".r16");
  write(longest, "old map");
  const ProcessResult tooLong = gen({"-q", longest, "30", "20", "5", "--metadata", "--header"});
  EXPECT_EQ(tooLong.exitStatus, 1);
  EXPECT_EQ(tooLong.err, "morvane-gen: error: cannot write '" + longest + ".hdr': File name too long\n");
  EXPECT_EQ(read(longest), "old map");
  EXPECT_TRUE(temporaries().empty());
}

// Where no temporary can be made beside an existing file (a directory this
// user may not add to), the file is written in place only once the rest of
// the run has succeeded: a run that fails at its last output keeps it.
TEST_F(NothingLost, AFileWithNoRoomBesideItIsWrittenOnlyAtTheEnd) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const std::vector<std::string> run{"-q", "64", "48", "20", "7", "-500", "500", "10"};
  std::vector<std::string> expected{path("expected.r16")};
  expected.insert(expected.end(), run.begin(), run.end());
  ASSERT_EQ(gen(expected).exitStatus, 0);
  makeUnwritablePlaces("unused");
  fs::create_directory(path("closed"));
  write(path("closed/map.r16"), "the old map");
  chmod(path("closed/map.r16").c_str(), 0666);
  chmod(path("closed").c_str(), 0555);

  std::vector<std::string> failing{path("closed/map.r16"), "--preview", "/dev/full"};
  failing.insert(failing.end(), run.begin(), run.end());
  const ProcessResult r = gen(failing, {.unprivileged = true});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "morvane-gen: error: cannot write '/dev/full': No space left on device\n");
  EXPECT_TRUE(read(path("closed/map.r16")) == "the old map") << "the old map was lost";

  std::vector<std::string> succeeding{path("closed/map.r16")};
  succeeding.insert(succeeding.end(), run.begin(), run.end());
  const ProcessResult ok = gen(succeeding, {.unprivileged = true});
  EXPECT_EQ(ok.exitStatus, 0);
  EXPECT_EQ(ok.err, "morvane-gen: warning: '" + path("closed/map.r16") +
                        "' was written in place: no temporary file could be made beside it\n");
  EXPECT_TRUE(read(path("closed/map.r16")) == read(path("expected.r16")));
  EXPECT_TRUE(temporaries().empty());
}

// In a directory this user may write but not read (a drop box, mode 0333)
// the directory cannot be locked, so runs cannot take turns there: a set is
// written and the run says it took no turns; a single file, which is
// replaced whole whatever another run does, needs no warning.
TEST_F(NothingLost, ASetInADirectoryThatCannotBeReadSaysItTookNoTurns) {
  makeUnwritablePlaces("unused");
  fs::create_directory(path("drop"));
  chmod(path("drop").c_str(), 0333);
  const ProcessResult set = gen({"-q", path("drop/t.r16"), "65", "33", "5", "--tiles", "2,1"}, {.unprivileged = true});
  EXPECT_EQ(set.exitStatus, 0) << set.err;
  EXPECT_EQ(set.err, "morvane-gen: warning: the directory of '" + path("drop/t_x0_y0.r16") +
                         "' could not be locked, since this run may write it but not read it: a run writing the "
                         "same files at the same time could leave some of its files beside some of these\n");
  EXPECT_TRUE(fs::exists(path("drop/t_x0_y0.r16")) && fs::exists(path("drop/t_x1_y0.r16")));
  const ProcessResult one = gen({"-q", path("drop/one.r16"), "65", "33", "5"}, {.unprivileged = true});
  EXPECT_EQ(one.exitStatus, 0);
  EXPECT_EQ(one.err, "");
  EXPECT_TRUE(temporaries().empty());
}

// A set of 128 tiles, their metadata and a preview, interrupted at moments
// spread over a whole run: each time the directory holds the whole old set
// (the run stopped, also during the commit) or, after a success, the whole
// new one, and no temporary.
TEST_F(NothingLost, ASignalLeavesTheOldSetOrTheNew) {
  const auto set = [](int seed) {
    return std::vector<std::string>{"-q", "257", "257", "40", std::to_string(seed), "--tiles", "8,8", "--metadata"};
  };
  const auto sets = referenceSets(set);
  fs::create_directory(path("out"));
  fs::copy(path("seed1"), path("out"), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const std::vector<std::string> line = setLine(path("out"), set(2));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(gen(line).exitStatus, 0);
  const auto whole = std::chrono::steady_clock::now() - start;
  int interrupted = 0;
  for (int round = 0; round < 16; ++round) {
    fs::copy(path("seed1"), path("out"), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const int pid = testing::startProcess(MORVANE_GEN_BINARY, line);
    std::this_thread::sleep_for(whole * round / 16);
    kill(pid, SIGTERM);
    const ProcessResult r = testing::waitForProcess(pid);
    interrupted += r.signal == SIGTERM ? 1 : 0;
    // What the exit status says: the new set only after a success.
    const auto now = contents(path("out"));
    if (r.exitStatus == 0) {
      EXPECT_TRUE(now == sets.at(2)) << "round " << round << ": success without the new set";
    } else {
      EXPECT_TRUE(now == sets.at(1)) << "round " << round << ": a failed run changed the set";
    }
    EXPECT_TRUE(temporaries().empty()) << "round " << round;
  }
  EXPECT_GT(interrupted, 0) << "no run was interrupted";
}

// The most passes a run takes plan without overflowing (under the
// sanitizers an overflow ends the run at once): each layout runs until it
// is stopped, and the old file stays.
TEST_F(NothingLost, TheMostPassesRunUntilStopped) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer holds a signal back while the solver's threads compute without a call it sees";
#endif
  for (const std::vector<std::string>& edge :
       {std::vector<std::string>{}, {"--wrap"}, {"--edge", "free"}, {"--threads", "1"}}) {
    SCOPED_TRACE(edge.empty() ? std::string("pinned") : edge.back());
    write(path("m.r16"), "old map");
    std::vector<std::string> line{"-q", path("m.r16"), "300", "200", "2147483647"};
    line.insert(line.end(), edge.begin(), edge.end());
    const int pid = testing::startProcess(MORVANE_GEN_BINARY, line);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(pid, SIGTERM);
    const ProcessResult r = testing::waitForProcess(pid);
    EXPECT_EQ(r.signal, SIGTERM) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read(path("m.r16")), "old map");
    EXPECT_TRUE(temporaries().empty());
  }
}

// Two runs writing the same set at once take turns at the commit: the set
// left is whole, one run's or the other's.
TEST_F(NothingLost, TwoRunsAtOnceLeaveOneWholeSet) {
  const auto set = [](int seed) {
    return std::vector<std::string>{"-q", "129", "129", "30", std::to_string(seed), "--tiles", "4,4", "--metadata"};
  };
  const auto sets = referenceSets(set);
  fs::create_directory(path("out"));
  for (int round = 0; round < 12; ++round) {
    std::vector<int> pids;
    for (const int seed : {1, 2}) {
      pids.push_back(testing::startProcess(MORVANE_GEN_BINARY, setLine(path("out"), set(seed))));
    }
    for (const int pid : pids) EXPECT_EQ(testing::waitForProcess(pid).exitStatus, 0);
    const auto now = contents(path("out"));
    EXPECT_TRUE(now == sets.at(1) || now == sets.at(2)) << "round " << round << ": a mixed set";
  }
  EXPECT_TRUE(temporaries().empty());
}

struct LinkCase {
  const char* name;
  std::vector<std::string> arguments;  // {} for the scratch directory
  const char* link;                    // a dangling link, made first: name and what it names
  const char* names;
  int exitStatus;
  const char* message;  // the start of standard error; "" for nothing
};

// A dangling link is the file it would make: the same file as the output it
// names, and made through, the link staying a link.
TEST_F(NothingLost, DanglingLinksAreTheFilesTheyWouldMake) {
  const LinkCase cases[] = {
      {"the map linked to the preview", {"m.r16", "9", "9", "1", "--preview", "p.png"}, "m.r16", "p.png", 2,
       "morvane-gen: --preview '{}/p.png' is the same file as OUTPUT '{}/m.r16'"},
      {"the preview linked to the metadata", {"m.r16", "9", "9", "1", "--metadata", "--preview", "p.png"}, "p.png",
       "m.r16.json", 2, "morvane-gen: --preview '{}/p.png' is the same file as the metadata '{}/m.r16.json'"},
      {"an output made through its link", {"m.r16", "9", "9", "1"}, "m.r16", "real.r16", 0, ""},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    fs::create_symlink(c.names, path(c.link));
    std::vector<std::string> line{"-q"};
    for (const std::string& a : c.arguments) line.push_back(a.find('.') != std::string::npos ? path(a) : a);
    const ProcessResult r = gen(line);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
    std::string message = c.message;
    for (std::size_t at; (at = message.find("{}")) != std::string::npos;) message.replace(at, 2, dir_.string());
    EXPECT_EQ(r.err.substr(0, message.size()), message);
    EXPECT_TRUE(fs::is_symlink(path(c.link)));
    EXPECT_EQ(fs::exists(path(c.names)), c.exitStatus == 0);
    EXPECT_TRUE(temporaries().empty());
  }
  EXPECT_EQ(fs::file_size(path("real.r16")), 9u * 9u * 2u);
}

// A link that another user planted in a world-writable sticky directory
// (/tmp) is not followed; one of the directory's owner is.
TEST_F(NothingLost, ALinkPlantedInAStickyDirectoryIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant a link as another user";
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory(path("public"));
  chmod(path("public").c_str(), 01777);
  write(path("victim"), "precious");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(testing::kNobody) != 0 || setuid(testing::kNobody) != 0) _exit(10);
    const bool planted = symlink(path("victim").c_str(), path("public/m.r16").c_str()) == 0 &&
                         symlink(path("victims").c_str(), path("public/theirs").c_str()) == 0;
    _exit(planted ? 0 : 11);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "could not plant the link as nobody";

  const ProcessResult r = gen({"-q", path("public/m.r16"), "9", "9", "1"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "morvane-gen: error: cannot write '" + path("public/m.r16") +
                       "': it is a link in a world-writable sticky directory that belongs to neither this user "
                       "nor the directory's owner, so it is not followed\n");
  EXPECT_EQ(read(path("victim")), "precious");
  // A planted link anywhere on the path, to a directory, is refused too.
  fs::create_directory(path("victims"));
  const ProcessResult through = gen({"-q", path("public/theirs/m.r16"), "9", "9", "1"});
  EXPECT_EQ(through.exitStatus, 1);
  EXPECT_EQ(through.err, "morvane-gen: error: cannot write '" + path("public/theirs/m.r16") + "': the directory '" +
                             path("public/theirs") + "' on its path is a link in a world-writable sticky directory "
                             "that belongs to neither this user nor the directory's owner, so it is not followed\n");
  EXPECT_TRUE(fs::is_empty(path("victims")));

  fs::remove(path("public/m.r16"));
  fs::create_symlink(path("victim"), path("public/m.r16"));  // the directory's owner's own
  EXPECT_EQ(gen({"-q", path("public/m.r16"), "9", "9", "1"}).exitStatus, 0);
  EXPECT_EQ(fs::file_size(path("victim")), 9u * 9u * 2u);
  EXPECT_TRUE(temporaries().empty());
}

// A map written again without the place an earlier run gave it loses the
// world file and .aux.xml that run left (GDAL would place it by them), as
// part of its set; a failed run keeps them.
TEST_F(NothingLost, AnEarlierRunsPlaceGoesWithTheNewMap) {
  const std::string map = path("m.png");
  ASSERT_EQ(gen({"-q", map, "20", "20", "3", "--epsg", "32633", "--cell-size", "30"}).exitStatus, 0);
  ASSERT_TRUE(fs::exists(map + ".aux.xml") && fs::exists(path("m.pgw")));
  // Placed without a CRS: the world file is new, the old CRS goes.
  ASSERT_EQ(gen({"-q", map, "20", "20", "3", "--cell-size", "30"}).exitStatus, 0);
  EXPECT_TRUE(fs::exists(path("m.pgw")));
  EXPECT_FALSE(fs::exists(map + ".aux.xml"));
  // A run that fails leaves them.
  ASSERT_EQ(gen({"-q", map, "20", "20", "3", "--epsg", "32633", "--cell-size", "30"}).exitStatus, 0);
  EXPECT_EQ(gen({"-q", map, "20", "20", "3", "--preview", path("nodir/p.png")}).exitStatus, 1);
  EXPECT_TRUE(fs::exists(map + ".aux.xml") && fs::exists(path("m.pgw")));
  // Not placed at all: both go.
  ASSERT_EQ(gen({"-q", map, "20", "20", "3"}).exitStatus, 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  EXPECT_TRUE(temporaries().empty());
}

// The map on a pipe that closes early ends the run by SIGPIPE, and the
// preview's temporary goes with it.
TEST_F(NothingLost, AClosedPipeLeavesNoTemporary) {
  const ProcessResult r = runProcess("/bin/sh", {"-c", std::string("'") + MORVANE_GEN_BINARY +
                                                           "' -q --format r16 /dev/stdout 1000 1000 1 --preview '" +
                                                           path("p.png") + "' | head -c1 > /dev/null"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_FALSE(fs::exists(path("p.png")));
  EXPECT_TRUE(temporaries().empty());
}

// A run killed outright leaves its temporary; the next run of this machine
// into the directory removes it.
TEST_F(NothingLost, AKilledRunsTemporaryIsRemovedByTheNext) {
  const int pid = testing::startProcess(MORVANE_GEN_BINARY, {path("big.png"), "3000", "3000", "0", "--threads", "1"});
  bool writing = false;
  for (int wait = 0; wait < 2000 && !writing; ++wait) {
    for (const std::string& t : temporaries()) {
      std::error_code ignored;
      writing |= fs::file_size(t, ignored) > 0;
    }
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(pid, SIGKILL);
  testing::waitForProcess(pid);
  ASSERT_TRUE(writing) << "the run ended before it wrote";
  ASSERT_EQ(temporaries().size(), 1u);
  // Held by a live process whose number names none here (a run in another
  // PID namespace, as this test's lock plays it), it is no one's to remove.
  {
    const int held = open(temporaries().front().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(gen({"-q", path("small.r16"), "9", "9", "1"}).exitStatus, 0);
    EXPECT_EQ(temporaries().size(), 1u) << "a live run's temporary was taken for stale";
    close(held);
  }
  EXPECT_EQ(gen({"-q", path("other.r16"), "9", "9", "1"}).exitStatus, 0);
  EXPECT_TRUE(temporaries().empty());
  EXPECT_FALSE(fs::exists(path("big.png")));
}

// With --fsync the files are the same; a sidecar cannot lie beside a device.
TEST_F(NothingLost, SyncChangesNoByteAndSidecarsNeedAFile) {
  ASSERT_EQ(gen({"-q", path("a.r16"), "40", "30", "9", "--metadata"}).exitStatus, 0);
  ASSERT_EQ(gen({"-q", path("b.r16"), "40", "30", "9", "--metadata", "--fsync"}).exitStatus, 0);
  EXPECT_TRUE(read(path("a.r16")) == read(path("b.r16")));
  const ProcessResult r = gen({"-q", "--format", "r16", "/dev/null", "40", "30", "9", "--metadata"});
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "morvane-gen: OUTPUT '/dev/null' is not a regular file, so the metadata '/dev/null.json' cannot lie "
            "beside it");
  EXPECT_FALSE(fs::exists("/dev/null.json"));
}

// Address-space limits from where the grids do not fit to where everything
// does: between, a writer's buffers (PNG, GeoTIFF, the preview) or a
// worker's fail to allocate, or OpenEXR's threads fail to start. Each run
// succeeds whole or fails with the one line naming the map's size (not a
// coarse octave's), the old files kept and no temporary; none ends by a
// signal.
TEST_F(NothingLost, RunningOutOfMemoryAnywhereIsReported) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer runtimes reserve more address space than the limit allows";
#else
  struct Case {
    std::string format;
    std::vector<std::string> field;
  };
  const std::vector<Case> cases{
      {"png16", {"2000", "2000", "1"}},
      {"tiff32", {"2000", "2000", "1"}},
      {"exr", {"2000", "2000", "1"}},
      {"png16", {"2000", "2000", "--feature-size", "64", "--octaves", "4"}},
  };
  for (const auto& [format, field] : cases) {
    std::vector<std::string> run{"-q", "--format", format, "--threads", "4", "--preview", path("p.png")};
    run.insert(run.end(), field.begin(), field.end());
    std::vector<std::string> reference{path("expected")};
    reference.insert(reference.end(), run.begin(), run.end());
    ASSERT_EQ(gen(reference).exitStatus, 0);
    const std::string expected = read(path("expected"));
    int failed = 0;
    int succeeded = 0;
    // 40 MiB holds no grid; 1 GiB holds everything.
    std::vector<unsigned long long> limits{40, 1024};
    for (unsigned long long mib = 100; mib <= 260; mib += 12) limits.push_back(mib);
    for (const unsigned long long mib : limits) {
      SCOPED_TRACE(format + " within " + std::to_string(mib) + " MiB");
      write(path("m"), "old map");
      write(path("p.png"), "old preview");
      std::vector<std::string> line{path("m")};
      line.insert(line.end(), run.begin(), run.end());
      const ProcessResult r = gen(line, {.addressSpaceLimit = mib << 20});
      if (r.exitStatus == 127) continue;  // too little to start the program at all
      EXPECT_EQ(r.signal, 0);
      if (r.exitStatus == 0) {
        ++succeeded;
        EXPECT_TRUE(read(path("m")) == expected);
      } else {
        ++failed;
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, "morvane-gen: error: map size 2000 x 2000 is too large: its memory could not be allocated\n");
        EXPECT_TRUE(read(path("m")) == "old map") << "the old map was lost";
        EXPECT_TRUE(read(path("p.png")) == "old preview") << "the old preview was lost";
      }
      EXPECT_TRUE(temporaries().empty());
    }
    EXPECT_GT(failed, 0) << format << ": no limit was tight enough";
    EXPECT_GT(succeeded, 0) << format << ": no limit was loose enough";
  }
#endif
}

// A set of 2049 files (32 x 32 tiles, each with its header and metadata,
// and a preview) under a soft limit of 512 open files: every output is open
// from before the solve to the commit, so the soft limit is raised to the
// hard one.
TEST_F(NothingLost, ManyTilesNeedNoHigherLimit) {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_max != RLIM_INFINITY && files.rlim_max < 2200) GTEST_SKIP() << "the hard limit is too low";
  const ProcessResult r = gen({"-q", path("t.r16"), "321", "321", "5", "--tiles", "32,32", "--header", "--metadata",
                               "--preview", path("p.png")},
                              {.openFileLimit = 512});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 32 * 32 * 3 + 1);
  EXPECT_TRUE(temporaries().empty());
}

// A small tmpfs at `at` (a new directory), where the system lets this user
// mount one, unmounted when it goes.
class SmallDisk {
 public:
  SmallDisk(std::string at, const char* options) : at_(std::move(at)) {
    fs::create_directory(at_);
    mounted_ = mount("tmpfs", at_.c_str(), "tmpfs", 0, options) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount(at_.c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

// A file system out of inodes, for real (a small tmpfs, where the system
// lets this user mount one): no temporary can be made beside the map, and
// a run that fails keeps its old bytes.
TEST_F(NothingLost, AFileSystemOutOfInodesKeepsTheOldMap) {
  const std::string mounted = path("full");
  const SmallDisk disk(mounted, "size=2m,nr_inodes=8");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  const std::string map = mounted + "/keep.r16";
  write(map, std::string(5000, 'k'));
  for (int k = 0; fs::exists(mounted) && k < 16; ++k) {
    std::ofstream(mounted + "/filler" + std::to_string(k)) << "";
  }
  const ProcessResult failed = gen({"-q", map, "300", "300", "10", "7", "--preview", path("nodir/p.png")});
  EXPECT_EQ(failed.exitStatus, 1);
  EXPECT_TRUE(read(map) == std::string(5000, 'k')) << "the old map was lost";
  const ProcessResult ok = gen({"-q", map, "300", "300", "10", "7"});
  EXPECT_EQ(ok.exitStatus, 0) << ok.err;
  EXPECT_EQ(ok.err, "morvane-gen: warning: '" + map +
                        "' was written in place: no temporary file could be made beside it\n");
  EXPECT_EQ(fs::file_size(map), 300u * 300u * 2u);
  EXPECT_TRUE(temporaries().empty());
}

// A full disk during the in-place fallback: no temporary fits beside the
// map (no inodes left), and its new bytes do not fit on the disk either.
// The new size is reserved on the old file before anything is replaced, so
// the run fails with the old map whole; a map that fits is written.
TEST_F(NothingLost, AFullDiskInPlaceKeepsTheOldMap) {
  const std::string mounted = path("full");
  const SmallDisk disk(mounted, "size=1m,nr_inodes=4");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  const std::string map = mounted + "/keep.r16";
  const std::string old(33282, 'k');
  write(map, old);
  // The rest of the disk taken, but for about 100 KiB, and the inodes.
  write(mounted + "/filler", std::string(850 * 1024, 'f'));
  for (int k = 0; k < 8; ++k) std::ofstream(mounted + "/more" + std::to_string(k)) << "";
  const ProcessResult tooLarge = gen({"-q", map, "300", "300", "10", "7"});  // 180,000 bytes
  EXPECT_EQ(tooLarge.exitStatus, 1) << tooLarge.err;
  EXPECT_TRUE(read(map) == old) << "the old map was lost";
  EXPECT_NE(tooLarge.err.find("No space left on device"), std::string::npos) << tooLarge.err;
  const ProcessResult fits = gen({"-q", map, "200", "150", "10", "7"});  // 60,000 bytes
  EXPECT_EQ(fits.exitStatus, 0) << fits.err;
  EXPECT_EQ(fs::file_size(map), 200u * 150u * 2u);
  EXPECT_TRUE(temporaries().empty());
}

// A run killed while its bytes waited in $TMPDIR (no temporary fitting
// beside the map) leaves its temporary there, named as every temporary is
// (".morvane-", this machine's tag, the process number); the next run that
// falls back to $TMPDIR removes it. The killed run's temporary is planted,
// under the number of a process that has ended: a real one races the kill.
TEST_F(NothingLost, AKilledInPlaceRunsTemporaryIsRemovedByTheNext) {
  const std::string mounted = path("full");
  const SmallDisk disk(mounted, "size=1m,nr_inodes=3");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  const std::string map = mounted + "/keep.r16";
  write(map, "old");
  for (int k = 0; k < 4; ++k) std::ofstream(mounted + "/more" + std::to_string(k)) << "";
  const std::string waiting = path("tmp");
  fs::create_directory(waiting);
  // This machine's tag: FNV-1a of its name, as the programs make it.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::uint32_t hash = 2166136261u;
  for (const char* c = host; *c != '\0'; ++c) hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
  char tag[9];
  std::snprintf(tag, sizeof tag, "%08x", hash);
  const int ended = testing::startProcess("/bin/true", {});
  testing::waitForProcess(ended);
  const std::string stale = waiting + "/.morvane-" + tag + "-" + std::to_string(ended) + "-Abc123";
  write(stale, std::string(4096, 'x'));
  testing::ProcessOptions options;
  options.environment = {"TMPDIR=" + waiting};
  const ProcessResult again = runProcess(MORVANE_GEN_BINARY, {"-q", map, "20", "20", "3"}, options);
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_EQ(fs::file_size(map), 20u * 20u * 2u);
  EXPECT_FALSE(fs::exists(stale)) << "the killed run's temporary stayed in $TMPDIR";
  EXPECT_TRUE(fs::is_empty(waiting));
}

// One directory under two names (".", its full path, a link to it) is one
// directory to lock: a run replacing an old map beside a new sidecar, by
// relative names, once waited for its own lock forever.
TEST_F(NothingLost, ADirectoryUnderTwoNamesIsLockedOnce) {
  write(path("m.r16"), "old map");
  fs::create_directory_symlink(dir_, path("here"));
  const std::string command = "cd '" + dir_.string() + "' && timeout 60 '" + MORVANE_GEN_BINARY +
                              "' -q m.r16 20 20 3 --metadata --preview here/p.png";
  const ProcessResult r = runProcess("/bin/sh", {"-c", command});
  EXPECT_EQ(r.exitStatus, 0) << "124: it waited for itself\n" << r.err;
  EXPECT_EQ(fs::file_size(path("m.r16")), 20u * 20u * 2u);
  EXPECT_TRUE(fs::exists(path("m.r16.json")) && fs::exists(path("p.png")));
  EXPECT_TRUE(temporaries().empty());
}

// OUTPUT '-' and the names of the process's own descriptors are written
// through the descriptor as the shell set it up, never replaced by name.
TEST_F(NothingLost, StandardOutputIsWrittenAsItIs) {
  const std::string gen = std::string("'") + MORVANE_GEN_BINARY + "' -q --format r16 ";
  const std::string map = "40 30 5 7";
  ASSERT_EQ(runProcess("/bin/sh", {"-c", "cd '" + dir_.string() + "' && " + gen + "expected.r16 " + map}).exitStatus, 0);
  const std::string expected = read(path("expected.r16"));
  struct Case {
    const char* name;
    std::string before;  // the file's content before the run
    std::string output;  // OUTPUT
    std::string shell;   // the shell's line, {run} for the program writing the map to OUTPUT
    std::string after;   // the file's content after it, {map} for the map's bytes
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"appending", "earlier\n", "-", "{run} >> f", "earlier\n{map}", 0, ""},
      {"among other lines", "", "-", "{ echo a; {run}; echo b; } > f", "a\n{map}b\n", 0, ""},
      {"by its name", "", "/dev/stdout", "{ echo a; {run}; } > f", "a\n{map}", 0, ""},
      {"closed", "keep", "-", "{run} >&- 2> e; status=$?; cat e >&2; exit $status", "keep", 1,
       "morvane-gen: error: cannot write '/dev/stdout': standard output is closed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(path("f"), c.before);
    std::string line = c.shell;
    line.replace(line.find("{run}"), 5, gen + c.output + " " + map);
    const ProcessResult r = runProcess("/bin/sh", {"-c", "cd '" + dir_.string() + "' && " + line});
    EXPECT_EQ(r.exitStatus, c.status) << line << "\n" << r.err;
    std::string want = c.after;
    if (const std::size_t m = want.find("{map}"); m != std::string::npos) want.replace(m, 5, expected);
    EXPECT_TRUE(read(path("f")) == want) << line;
    if (!c.error.empty()) {
      EXPECT_EQ(r.err, c.error);
    }
    EXPECT_TRUE(temporaries().empty());
  }
}

}  // namespace
}  // namespace morvane
