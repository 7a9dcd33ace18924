#ifndef VELA_FUZZ_FUZZSCRATCH_H
#define VELA_FUZZ_FUZZSCRATCH_H

// A scratch folder for the fuzzers that go through real files, in memory
// where the system has it (no disk wear, fsync costs nothing). Each process
// gets its own, so parallel fuzzing jobs do not meet.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace vela::fuzz {

inline const std::string& ScratchDir() {
  static const std::string dir = [] {
    std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string templ = base + "/vela-fuzz-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) __builtin_trap();
    return templ;
  }();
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
