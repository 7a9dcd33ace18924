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
// The statements the vendor's tools write, in their order: IDCODE and
// protection check, ISPEN, FBULK of both areas (or FERASE FB by FB for the
// revisions without a bulk erase, when asked) each checked by the same word
// shifted again, ISPEX, ISPEN, FPGM of every word each checking the status
// of the one before and the last shifted again with control 10, ISPEX,
// ISPEN with its DR, FVFY of every word sent as programmed, each checking
// the whole word echoed (address, data, status 11) under a full mask but the
// write-protect bit, ISPEX. Then, which the vendor's files do as a later
// pass, the words holding programmed protect fuses (left erased before),
// ISPEX, and an IR capture check that shows the protection.
//
// What an SVF cannot say: it has no loops, so a word whose status is not 11
// stops the player at its TDO check instead of being pulsed again; and it
// cannot read the IDCODE's revision, so the erase is FBULK unless the caller
// asks for the per-block one (a part below revision 2 ignores FBULK, and its
// erase status check stops the player). Every wait is given both as a TCK
// count at 1 MHz (as the vendor's files do) and as a minimum time, so that a
// player that clocks faster than 1 MHz still waits long enough.
enum class XC9500SVFMode {
  Program,     // ID check, erase, program, verify
  EraseOnly,   // ID check, erase
  VerifyOnly,  // ID check, verify
};

// `fuses` must have the device's fuse count (EraseOnly does not use it).
// VerifyOnly of a read-protecting map cannot pass on a part that holds it:
// the caller refuses it. `title` goes into the leading comment (the JEDEC
// file's name).
void WriteXC9500SVF(std::ostream& os, const XC9500Device& device, const std::vector<std::uint8_t>& fuses,
                    XC9500SVFMode mode, const XC9500Timing& timing, const std::string& title,
                    bool perBlockErase = false);

#endif
