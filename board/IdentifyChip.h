#ifndef VELA_BOARD_IDENTIFYCHIP_H
#define VELA_BOARD_IDENTIFYCHIP_H

#include "board/XCPort.h"

// Reads the CPLD's IDCODE through the board's JTAG port and stores the chip
// type with SetChipType. An unknown code is a fatal error (the chip type is
// then "UNKNOWN"); false should the reporter return.
bool IdentifyChip(XCPort& board);

#endif
