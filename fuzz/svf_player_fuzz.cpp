// Plays arbitrary bytes as an SVF file into the simulated board's JTAG chain.
// No file may crash the player, hang it or reach an internal check; the
// header and trailer patterns it keeps carry over from one input to the next,
// as they do from one play to the next in a program.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "FuzzRig.h"
#include "vela/board/SVFPlayer.h"
#include "vela/board/XC95Port.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vela::fuzz::Rig& rig = vela::fuzz::TheRig();
  VelaError err(rig.sink);
  XC95Port board(&err, 1);
  std::istringstream is(std::string(reinterpret_cast<const char*>(data), size));
  PlaySVF(board, is);
  return 0;
}
