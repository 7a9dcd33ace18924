// Reads JEDEC fuse maps from arbitrary bytes. Whatever the reader accepts
// names an XC9500 and holds its fuse count; written again by the writer, it
// reads back to the same fuses and device. A refusal always says what and where.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "vela/data/JedecFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream is(text);
  JedecFile file;
  JedecError error;
  if (!ReadJedec(is, file, error)) {
    if (error.text.empty() || error.line == 0) __builtin_trap();
    return 0;
  }
  const XC9500Device* device = JedecDevice(file);
  if (device == nullptr || file.fuses.size() != device->FuseCount()) __builtin_trap();
  for (std::uint8_t f : file.fuses) {
    if (f > 1) __builtin_trap();
  }
  std::ostringstream os;
  WriteJedec(os, file);
  std::istringstream again(os.str());
  JedecFile back;
  if (!ReadJedec(again, back, error) || back.fuses != file.fuses || back.device != file.device) __builtin_trap();
  return 0;
}
