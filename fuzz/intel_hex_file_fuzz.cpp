// Reads whole hex files, standard and the board's own, from arbitrary bytes.
// Whatever a reader accepts must come back unchanged through the standard
// writer and reader, and through the board's records and their reader.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "vela/data/IntelHexFile.h"

namespace {

// The RAM's 17 address lines, as the vela program reads its files.
constexpr std::uint64_t limit = 0x20000;

void CheckRoundTrips(const HexImage& image) {
  std::ostringstream standard;
  WriteIntelHex(standard, image);
  std::istringstream standardIn(standard.str());
  HexImage again;
  HexFileError error;
  if (!ReadIntelHex(standardIn, again, error, limit) || again.Runs() != image.Runs()) __builtin_trap();

  std::istringstream boardIn(BoardRecords(image));
  HexImage board;
  if (!ReadBoardHex(boardIn, board, error, limit) || board.Runs() != image.Runs()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (bool standard : {true, false}) {
    std::istringstream is(text);
    HexImage image;
    HexFileError error;
    const bool ok = standard ? ReadIntelHex(is, image, error, limit) : ReadBoardHex(is, image, error, limit);
    if (ok) {
      if (image.End() > limit) __builtin_trap();
      CheckRoundTrips(image);
    } else if (error.text.empty()) {
      __builtin_trap();
    }
  }
  return 0;
}
