// Reads whole S-record files from arbitrary bytes. Whatever the reader
// accepts must come back unchanged through the writer and the reader; the
// format guess must take any bytes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "vela/data/ImageFormat.h"
#include "vela/data/SRecordFile.h"

namespace {

// The RAM's 17 address lines, as the vela program reads its files.
constexpr std::uint64_t limit = 0x20000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)GuessImageFormat(text);
  std::istringstream is(text);
  HexImage image;
  HexFileError error;
  if (!ReadSRecord(is, image, error, limit)) {
    if (error.text.empty()) __builtin_trap();
    return 0;
  }
  if (image.End() > limit) __builtin_trap();
  std::ostringstream os;
  WriteSRecord(os, image);
  std::istringstream again(os.str());
  HexImage back;
  if (!ReadSRecord(again, back, error, limit) || back.Runs() != image.Runs()) __builtin_trap();
  return 0;
}
