#pragma once
// A fixture with a fresh temporary directory per test, removed afterwards
// (even when a test made it read-only), and small file helpers.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace morvane::testing {

class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "morvane-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    namespace fs = std::filesystem;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  bool dirIsEmpty() const { return std::filesystem::is_empty(dir_); }

  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static void write(const std::string& file, const std::string& content) {
    std::ofstream(file, std::ios::binary) << content;
  }

  // For a child run as "nobody" (see ProcessOptions::unprivileged): the
  // scratch directory opened to everyone, a directory "locked" nobody may
  // add to, and the file `readOnly` holding "keep me" that nobody may write.
  void makeUnwritablePlaces(const std::string& readOnly) {
    namespace fs = std::filesystem;
    const fs::perms readAndEnter = fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(dir_, fs::perms::owner_all | readAndEnter);
    fs::create_directory(path("locked"));
    fs::permissions(path("locked"), fs::perms::owner_read | fs::perms::owner_exec | readAndEnter);
    write(path(readOnly), "keep me");
    fs::permissions(path(readOnly), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }

  std::filesystem::path dir_;
};

}  // namespace morvane::testing
