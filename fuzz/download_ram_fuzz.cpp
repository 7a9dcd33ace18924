// Downloads arbitrary bytes as an Intel hex file into the simulated board's
// RAM. Whatever the file holds, the transfer must end without a crash, and
// the CPLD and the RAM must never drive a data line against each other.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "FuzzRig.h"
#include "vela/board/XC95Port.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vela::fuzz::Rig& rig = vela::fuzz::TheRig();
  VelaError err(rig.sink);
  XC95Port board(&err, 1);
  std::istringstream is(std::string(reinterpret_cast<const char*>(data), size));
  board.DownloadRAM(is);
  if (rig.sim.GetBusConflicts() != 0) __builtin_trap();
  return 0;
}
