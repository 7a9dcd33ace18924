/*
 * Wraps the environment, files and pseudo-random data for the tests. TempFolder passes its path to
 * child processes through an environment variable, and the object that made the folder is the one
 * that removes it.
 */
#include "common/Portable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "common/Subprocess.h"

namespace vela::test {

namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string& prefix) : variable("VELA_TEST_FOLDER_" + prefix) {
  if (const char* inherited = std::getenv(variable.c_str()); inherited != nullptr && *inherited != '\0') {
    path = inherited;
    return;
  }
  path = MakeScratchDir(prefix);
  // Without a folder the object stays a non-owner, so the destructor neither touches the variable
  // nor removes anything.
  if (path.empty()) return;
  owner = true;
  SetEnv(variable, path);
}

TempFolder::~TempFolder() {
  if (!owner) return;
  // Unset so that a later TempFolder with this prefix makes a new folder instead of adopting the
  // removed one.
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

// True for folders too; an error while looking counts as absent instead of throwing.
bool FileExists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

std::vector<std::uint8_t> RandomBytes(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(count);
  // Takes the engine's raw output, whose sequence the C++ standard fixes; the standard
  // distributions may differ between libraries.
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random() & 0xFF);
  return bytes;
}

std::string RandomText(std::size_t count, unsigned seed) {
  const std::vector<std::uint8_t> bytes = RandomBytes(count, seed);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace vela::test

namespace vela::test {

// An empty variable counts as unset, so both give the plain "sim".
std::string SimPortSetting() {
  const char* port = std::getenv("VELA_TEST_SIM_PORT");
  return port != nullptr && *port != '\0' ? port : "sim";
}

bool UnderValgrind() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

}  // namespace vela::test
