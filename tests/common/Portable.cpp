#include "common/Portable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

namespace vela::test {

namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string& prefix) : variable("VELA_TEST_FOLDER_" + prefix) {
  if (const char* inherited = std::getenv(variable.c_str()); inherited != nullptr && *inherited != '\0') {
    path = inherited;
    return;
  }
  // A random suffix keeps test programs that run side by side apart.
  std::mt19937_64 random(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                         std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = fs::path(::testing::TempDir()) / (prefix + "_" + std::to_string(random() % 1000000000));
    std::error_code error;
    if (fs::create_directory(candidate, error)) {
      path = candidate.string();
      owner = true;
      SetEnv(variable, path);
      return;
    }
  }
  ADD_FAILURE() << "cannot create a folder under " << ::testing::TempDir();
}

TempFolder::~TempFolder() {
  if (!owner) return;
  UnsetEnv(variable);
  std::error_code error;
  fs::remove_all(path, error);
}

void SetEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

void UnsetEnv(const std::string& name) {
#ifdef _WIN32
  _putenv_s(name.c_str(), "");
#else
  ::unsetenv(name.c_str());
#endif
}

bool FileExists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

}  // namespace vela::test
