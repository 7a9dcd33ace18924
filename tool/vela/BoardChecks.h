#ifndef VELA_TOOL_VELA_BOARDCHECKS_H
#define VELA_TOOL_VELA_BOARDCHECKS_H

#include <functional>
#include <string>

#include "vela/board/IdentifyChip.h"
#include "tool/vela/DecoderRegisters.h"
#include "tool/vela/Session.h"

namespace vela::cli {

// Reports a chip that ReadChip did not recognise; gives exitBoard.
int ReportUnknownChip(Session& session, const ChipReading& chip);

// Reads the IDCODE before a RAM transfer: the board's own identification
// would end the program on an unknown chip with the whole capture in binary.
// True when the chip is known; otherwise reported, with `status` set.
bool ChipIsKnown(Session& session, int& status);

// The self-test (vela test): one line per check, "JTAG IDCODE: 0x09506093
// (XC95108)", with whether it passed, given to the sink as it is made.
using BoardCheckLine = std::function<void(bool passed, const std::string& text)>;
struct BoardChecksHooks {
  // After the RAM wiring, when the chip is known: more checks of the RAM.
  std::function<void(XC95Port& board, const BoardCheckLine& line)> march;
};
// The JTAG chain, the RAM wiring through boundary scan (the RAM is
// overwritten) and the decoder. Gives the number of checks that failed.
unsigned RunBoardChecks(XC95Port& board, DecoderBus& bus, const BoardCheckLine& line,
                        const BoardChecksHooks& hooks = BoardChecksHooks());

}  // namespace vela::cli

#endif
