#ifndef VELA_BOARD_XC9500SVF_H
#define VELA_BOARD_XC9500SVF_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "vela/board/XC9500Programmer.h"
#include "vela/data/XC9500Device.h"

// The programming flow of XC9500Programmer written as a standard SVF file,
// for any SVF player and cable (OpenOCD, UrJTAG, a microcontroller player).
// No board is needed to write one.
//
// The same scans in the same order as the programmer sends them. What an SVF
// cannot say: it has no loops, so a word whose status is not 11 stops the
// player at its TDO check instead of being pulsed again. Every wait is given
// both as a TCK count at 1 MHz (as the vendor's files do) and as a minimum
// time, so that a player that clocks faster than 1 MHz still waits long
// enough. Verify compares the status and the column's fuses and leaves out
// the address bits, the data bits above a narrow column and the
// write-protect bit, as the programmer does.
enum class XC9500SVFMode {
  Program,     // ID check, erase, program, verify
  EraseOnly,   // ID check, erase
  VerifyOnly,  // ID check, verify
};

// `fuses` must have the device's fuse count (EraseOnly does not use it). A
// map that read-protects the part gets no verify: it reads as all 1s once
// loaded. `title` goes into the leading comment (the JEDEC file's name).
void WriteXC9500SVF(std::ostream& os, const XC9500Device& device, const std::vector<std::uint8_t>& fuses,
                    XC9500SVFMode mode, const XC9500Timing& timing, const std::string& title);

#endif
