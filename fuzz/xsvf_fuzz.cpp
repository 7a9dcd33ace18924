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
  vela::fuzz::PlayOnBoard(data, size, [](XC95Port& board, std::istream& is, const SVFOptions& options) {
    PlayXSVF(board, is, options);
  });
  return 0;
}
