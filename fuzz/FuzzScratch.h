#ifndef VELA_FUZZ_FUZZSCRATCH_H
#define VELA_FUZZ_FUZZSCRATCH_H

// A scratch folder for the fuzzers that go through real files, in memory
// where the system has it (no disk wear, fsync costs nothing). Each process
// gets its own, so parallel fuzzing jobs do not meet.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace vela::fuzz {

inline std::string& ScratchDirName() {
  static std::string dir;
  return dir;
}

// Removed when the fuzzer ends (libFuzzer leaves through exit).
inline void RemoveScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(ScratchDirName(), ignored);
}

inline const std::string& ScratchDir() {
  std::string& dir = ScratchDirName();
  if (dir.empty()) {
    std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string templ = base + "/vela-fuzz-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) __builtin_trap();
    dir = templ;
    std::atexit(RemoveScratchDir);
  }
  return dir;
}

inline void WriteWhole(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out.flush()) __builtin_trap();
}

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vela::fuzz

#endif
