#ifndef VELA_BOARD_IDENTIFYCHIP_H
#define VELA_BOARD_IDENTIFYCHIP_H

#include <cstdint>

#include "vela/board/XCPort.h"

// What one reading of the IDCODE register gave.
struct ChipReading {
  std::uint32_t idcode;  // the first 32 bits out of TDO after the IDCODE instruction
  const char* chipName;  // "XC9572PC84" or "XC95108PC84"; null when no known code matches
  const char* device;    // the same without the package ("XC9572", "XC95108"); null likewise
};

// Reads the CPLD's IDCODE through the board's JTAG port and stores the chip
// type with SetChipType. An unknown code is a fatal error (the chip type is
// then "UNKNOWN"); false should the reporter return.
bool IdentifyChip(XCPort& board);

// The same reading and matching, for a caller that reports on its own: the
// chip type is left as it is and nothing is reported. The TAP ends in
// Run-Test/Idle, as after IdentifyChip.
ChipReading ReadChip(XCPort& board);

// ReadChip on the fast shifter: the same reset, instruction and match, with
// only the 32 bits of the code shifted out and read. The TAP ends in
// Run-Test/Idle.
ChipReading FastReadChip(XCPort& board);

#endif
