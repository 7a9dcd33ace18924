#ifndef VELA_TOOL_VELA_BOARDCHECKS_H
#define VELA_TOOL_VELA_BOARDCHECKS_H

#include "vela/board/IdentifyChip.h"
#include "tool/vela/Session.h"

namespace vela::cli {

// Reports a chip that ReadChip did not recognise; gives exitBoard.
int ReportUnknownChip(Session& session, const ChipReading& chip);

// Reads the IDCODE before a RAM transfer: the board's own identification
// would end the program on an unknown chip with the whole capture in binary.
// True when the chip is known; otherwise reported, with `status` set.
bool ChipIsKnown(Session& session, int& status);

}  // namespace vela::cli

#endif
