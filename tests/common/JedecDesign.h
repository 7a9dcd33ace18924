#ifndef VELA_TESTS_COMMON_JEDECDESIGN_H
#define VELA_TESTS_COMMON_JEDECDESIGN_H

#include <cstdint>
#include <sstream>
#include <string>

#include "vela/data/JedecFile.h"

namespace vela::test {

// A fuse map with about one fuse in five programmed, spread over every
// column, row and FB by a small generator; different seeds differ.
inline JedecFile TestDesign(const XC9500Device& device, std::uint32_t seed = 1) {
  JedecFile file = BlankJedec(device, std::string(device.name) + "-10-PC84");
  file.header = "Test design " + std::to_string(seed) + file.lineEnd;
  file.pins = 84;
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& fuse : file.fuses) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    fuse = x % 5 != 0;
  }
  // Neither protected against reading nor against writing.
  for (bool read : {true, false}) {
    for (unsigned f : XC9500ProtectFuses(device, read)) file.fuses[f] = 1;
  }
  return file;
}

inline std::string JedecText(const JedecFile& file) {
  std::ostringstream os;
  WriteJedec(os, file);
  return os.str();
}

}  // namespace vela::test

#endif
