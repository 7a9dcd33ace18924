// Plays arbitrary bytes as an XSVF file into the simulated board's JTAG
// chain, with TDO verification and retries. No file may crash the reader,
// hang it or reach an internal check. Every other input is only checked,
// without the port, which must find the same errors.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "FuzzRig.h"
#include "vela/board/StandardSVF.h"
#include "vela/board/XC95Port.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vela::fuzz::Rig& rig = vela::fuzz::TheRig();
  VelaError err(rig.sink);
  XC95Port board(&err, 1);
  std::istringstream is(std::string(reinterpret_cast<const char*>(data), size));
  SVFOptions options;
  options.checkOnly = size % 2 == 1;
  PlayXSVF(board, is, options);
  return 0;
}
