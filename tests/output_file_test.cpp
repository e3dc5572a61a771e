// OutputFile: outputs replace their targets only when committed, and keep
// what callers rely on (permission bits, links, devices written directly).

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "files/output_file.hpp"
#include "scratch_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

class Output : public testing::ScratchDirTest {
 protected:
  static bool put(OutputFile& out, const std::string& text) {
    return out.write(std::as_bytes(std::span(text)));
  }
  static mode_t modeOf(const std::string& file) {
    struct stat st {};
    stat(file.c_str(), &st);
    return st.st_mode & 07777;
  }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
};

TEST_F(Output, CommitReplacesTheTargetAndLeavesNoTemporary) {
  write(path("map"), "old bytes, longer than the new ones");
  chmod(path("map").c_str(), 0640);
  {
    OutputFile out(path("map"));
    ASSERT_TRUE(out.isOpen());
    EXPECT_EQ(read(path("map")), "old bytes, longer than the new ones") << "replaced early";
    ASSERT_TRUE(put(out, "new"));
    ASSERT_TRUE(out.finish());
    ASSERT_TRUE(out.commit());
  }
  EXPECT_EQ(read(path("map")), "new");
  EXPECT_EQ(modeOf(path("map")), 0640u);
  EXPECT_EQ(entries(), 1u);
}

// A finished output's temporary keeps the lock that tells a live run's
// temporary from a stale one until the commit renames it: a run in another
// PID namespace (whose process number names none here) judges by the lock
// alone, and must not take a finished temporary for stale while the run
// writes its other files. Writing after finish() is refused.
TEST_F(Output, AFinishedTemporaryStaysLockedUntilTheCommit) {
  OutputFile out(path("map"));
  ASSERT_TRUE(out.isOpen());
  ASSERT_TRUE(put(out, "new"));
  ASSERT_TRUE(out.finish());
  EXPECT_FALSE(put(out, "more"));
  const int other = open(out.writtenPath().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "the finished temporary's lock was let go";
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(read(path("map")), "new");
  close(other);
}

TEST_F(Output, NewFileGetsTheModeCreatingItWould) {
  const mode_t mask = umask(022);
  writeFile(path("fresh"), [](ByteSink& sink) { return sink.write(std::as_bytes(std::span("x", 1))); });
  umask(mask);
  EXPECT_EQ(read(path("fresh")), "x");
  EXPECT_EQ(modeOf(path("fresh")), 0644u);
}

TEST_F(Output, UncommittedOutputLeavesTheTargetAsItWas) {
  write(path("map"), "old");
  for (const bool finished : {false, true}) {
    OutputFile out(path("map"));
    ASSERT_TRUE(out.isOpen());
    ASSERT_TRUE(put(out, "partial"));
    if (finished) {
      ASSERT_TRUE(out.finish());
    }
  }
  EXPECT_EQ(read(path("map")), "old");
  EXPECT_EQ(entries(), 1u);

  // A writer that fails part-way: writeFile reports it and keeps the old file.
  const WriteResult r = writeFile(path("map"), [](ByteSink& sink) {
    sink.write(std::as_bytes(std::span("half", 4)));
    return false;
  });
  EXPECT_EQ(r.status, WriteStatus::writeFailed);
  EXPECT_EQ(read(path("map")), "old");
  EXPECT_EQ(entries(), 1u);
}

// Replacing a file hands what is written to the kernel's writeback as it
// goes, every 8 MiB: the bytes, and an uncommitted output's old file, are
// as with a small output.
TEST_F(Output, ALargeReplacementIsWrittenWhole) {
  std::string bytes(20u << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  const std::size_t piece = (1u << 20) + 3;  // not a divisor of the hand-over step
  for (const bool commit : {false, true}) {
    write(path("map"), "old");
    {
      OutputFile out(path("map"));
      ASSERT_TRUE(out.isOpen());
      for (std::size_t at = 0; at < bytes.size(); at += piece) {
        ASSERT_TRUE(put(out, bytes.substr(at, piece)));
      }
      if (commit) {
        ASSERT_TRUE(out.finish());
        ASSERT_TRUE(out.commit());
      }
    }
    EXPECT_TRUE(read(path("map")) == (commit ? bytes : std::string("old"))) << "committed " << commit;
    EXPECT_EQ(entries(), 1u);
  }
}

TEST_F(Output, ALinkStaysALinkAndItsTargetIsReplaced) {
  fs::create_directory(path("real"));
  write(path("real/map"), "old");
  fs::create_symlink(path("real/map"), path("link"));
  ASSERT_EQ(writeFile(path("link"), [](ByteSink& sink) {
              return sink.write(std::as_bytes(std::span("new", 3)));
            }).status,
            WriteStatus::written);
  EXPECT_TRUE(fs::is_symlink(path("link")));
  EXPECT_EQ(read(path("real/map")), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(path("real")), fs::directory_iterator()), 1);
}

// A set whose last rename fails puts the ones done back: the old set stays.
TEST_F(Output, ASetIsReplacedWholeOrNotAtAll) {
  fs::create_directory(path("a"));
  fs::create_directory(path("b"));
  write(path("a/map"), "old map");
  {
    OutputFile map(path("a/map"));
    OutputFile fresh(path("a/header"));
    OutputFile preview(path("b/preview"));
    for (OutputFile* out : {&map, &fresh, &preview}) {
      ASSERT_TRUE(out->isOpen());
      ASSERT_TRUE(put(*out, "new"));
      ASSERT_TRUE(out->finish());
    }
    // A directory where the preview goes: its rename, the last, fails after
    // the others are done.
    fs::create_directory(path("b/preview"));
    OutputFile* const set[] = {&map, &fresh, &preview};
    EXPECT_EQ(commitOutputs(set), &preview);
    EXPECT_EQ(preview.error(), EISDIR);
  }
  EXPECT_EQ(read(path("a/map")), "old map");
  EXPECT_FALSE(fs::exists(path("a/header")));
  EXPECT_EQ(std::distance(fs::directory_iterator(path("a")), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(path("b")), fs::directory_iterator()), 1);
}

TEST_F(Output, ADeviceIsWrittenDirectly) {
  const WriteResult r = writeFile("/dev/null", [](ByteSink& sink) {
    return sink.write(std::as_bytes(std::span("x", 1)));
  });
  EXPECT_EQ(r.status, WriteStatus::written);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

struct RefusedCase {
  const char* name;  // inside the scratch directory
  int error;
};

TEST_F(Output, RefusalsGiveTheSystemsReason) {
  fs::create_directory(path("a directory"));
  const RefusedCase cases[] = {
      {"a directory", EISDIR},
      {"missing/map.raw", ENOENT},
  };
  for (const RefusedCase& c : cases) {
    OutputFile out(path(c.name));
    EXPECT_FALSE(out.isOpen()) << c.name;
    EXPECT_EQ(out.error(), c.error) << c.name;
  }
  EXPECT_EQ(entries(), 1u);
}

// Run in a child as "nobody" when the tests run as root, who may write
// anything; the child's exit status says which check failed.
TEST_F(Output, PermissionsAreKeptAsADirectOpenWouldKeepThem) {
  constexpr unsigned kNobody = 65534;
  const bool root = geteuid() == 0;
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  write(path("read-only"), "old");
  chmod(path("read-only").c_str(), 0444);
  fs::create_directory(path("closed"));
  write(path("closed/map"), "old");
  chmod(path("closed/map").c_str(), 0666);
  chmod(path("closed").c_str(), 0555);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (root && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(10);
    OutputFile refused(path("read-only"));
    if (refused.isOpen() || refused.error() != EACCES) _exit(11);
    // A writable file in a directory that takes no new file: written in
    // place, at the commit.
    const WriteResult r = writeFile(path("closed/map"), [](ByteSink& sink) {
      return sink.write(std::as_bytes(std::span("new", 3)));
    });
    _exit(r.status == WriteStatus::written ? 0 : 12);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not become nobody, 11: a read-only file was "
                                       "not refused, 12: the closed directory's file was not written";
  EXPECT_EQ(read(path("read-only")), "old");
  EXPECT_EQ(read(path("closed/map")), "new");
}

}  // namespace
}  // namespace morvane
