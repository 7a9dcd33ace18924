#ifndef VELA_TESTS_COMMON_PORTABLE_H
#define VELA_TESTS_COMMON_PORTABLE_H

// Test helpers that work alike on POSIX and on Windows: scratch folders,
// the process environment, file checks. No shell and no fixed /tmp.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vela::test {

// A new, empty folder under GoogleTest's temporary folder, removed with
// everything in it when the object goes. On Windows a death test's child
// runs the test again from its start; there the folder made by the parent
// (named in the environment, under a variable made from `prefix`) is used,
// so both processes see the same files. Two folders alive at once need two
// prefixes.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "vela_test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path; }

 private:
  std::string variable;
  std::string path;
  bool owner = false;
};

// Sets or removes a variable of this process's environment. On Windows an
// empty value removes the variable, which the toolkit's settings treat alike.
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

bool FileExists(const std::string& path);

// A whole file as its bytes ("" when it cannot be read), and a file written
// whole in binary mode, replacing what was there.
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& contents);

// Bytes from a fixed seed: the same on every machine and every run. As text
// for a file's contents.
std::vector<std::uint8_t> RandomBytes(std::size_t count, unsigned seed);
std::string RandomText(std::size_t count, unsigned seed);

// True in a test program run under valgrind, whose preload library is in the
// environment of every program it runs.
bool UnderValgrind();

}  // namespace vela::test

#endif
