#ifndef VELA_BOARD_SVFTOXSVF_H
#define VELA_BOARD_SVFTOXSVF_H

#include <cstdint>
#include <iosfwd>

#include "vela/board/StandardSVF.h"
#include "vela/support/VelaError.h"

// Writes an SVF file as XSVF, for players that take only XSVF. The SVF file
// is read and checked as a play would (same errors, on `err`):
//   - XREPEAT 0 first;
//   - XSDRSIZE, XTDOMASK, XENDIR and XENDDR only when they change (the mask
//     is all zeros for a data scan without TDO, so that an XSDR compares
//     nothing in any player);
//   - SIR as XSIR, above 255 bits as XSIR2; SDR as XSDR, or XSDRTDO with TDO;
//   - STATE as XSTATE;
//   - XCOMPLETE at the end.
// By default the file is one the small players take, as widely copied
// microcontroller players know only opcodes 00-17 and scans of a bounded
// size: a RUNTEST in Run-Test/Idle right after a scan that ends there is
// XRUNTEST (in microseconds: the minimum time, the SCK cycles, or the clocks
// at the file's FREQUENCY, 1 MHz when none is given, whichever is longest)
// set before that scan, which the player waits after it; XRUNTEST goes back
// to 0 before a scan without one. Any other RUNTEST, a STATE path step that
// holds its state, and a scan longer than `maxScanBytes` are refused, naming
// the line. With `waitState`, STATE and RUNTEST are written as before any
// limit: a step of a path that holds its state as XWAITSTATE (0x18) of one
// clock, RUNTEST as XWAITSTATE with its clocks and the time (the minimum
// time, the SCK cycles as microseconds and, under a FREQUENCY, the clocks'
// own time at that rate, so a program pulse keeps its length); Xilinx's XSVF
// has no 0x18, and OpenOCD and the reference player take it, the small
// players do not.
// Not convertible either way, and reported as file errors: an ENDIR/ENDDR
// RESET end state, an IR scan above 65535 bits, a wait of more than
// 4294967295 microseconds. XSVF cannot check TDO on an instruction scan: such
// checks are left out and counted in `droppedIRChecks`.
struct XSVFWriteOptions {
  bool waitState = false;
  unsigned maxScanBytes = 129;  // 0: no limit (with waitState too)
};

struct XSVFConversion {
  SVFResult svf;
  std::uint64_t droppedIRChecks = 0;
  std::uint64_t bytes = 0;  // of XSVF written
};

XSVFConversion ConvertSVFToXSVF(VelaError& err, std::istream& svf, std::ostream& xsvf,
                                const SVFOptions& options = SVFOptions(),
                                const XSVFWriteOptions& write = XSVFWriteOptions());

#endif
