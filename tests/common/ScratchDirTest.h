#ifndef VELA_TESTS_COMMON_SCRATCH_DIR_TEST_H
#define VELA_TESTS_COMMON_SCRATCH_DIR_TEST_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "common/Subprocess.h"

namespace vela::test {

// A test that runs the programs on the simulated board in a folder of its
// own: `dir`, made empty before each test, with `stateFile` in it for the
// board's state, and removed with all it holds after the test, files and
// folders the test made read-only included.
class ScratchDirTest : public testing::Test {
 protected:
  explicit ScratchDirTest(std::string stem) : stem(std::move(stem)) {}

  void SetUp() override {
    dir = MakeScratchDir(stem);
    ASSERT_FALSE(dir.empty()) << "no scratch folder for " << stem;
    stateFile = dir + "/board.state";
  }

  void TearDown() override {
    namespace fs = std::filesystem;
    if (dir.empty()) return;
    std::error_code error;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, error);
    for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
      std::error_code ignored;
      if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    }
    error.clear();
    fs::remove_all(dir, error);
    EXPECT_FALSE(error) << "removing " << dir << ": " << error.message();
  }

  std::string dir;
  std::string stateFile;

 private:
  std::string stem;
};

}  // namespace vela::test

#endif
