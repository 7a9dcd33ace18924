#ifndef VELA_BOARD_SVFTOXSVF_H
#define VELA_BOARD_SVFTOXSVF_H

#include <cstdint>
#include <iosfwd>

#include "vela/board/StandardSVF.h"
#include "vela/support/VelaError.h"

// Writes an SVF file as XSVF, for players that take only XSVF. The SVF file
// is read and checked as a play would (same errors, on `err`); the XSVF
// played gives the same port traffic as the SVF:
//   - XREPEAT 0 first; XRUNTEST is never set, so no scan waits by itself;
//   - XSDRSIZE, XTDOMASK, XENDIR and XENDDR only when they change (the mask
//     is all zeros for a data scan without TDO, so that an XSDR compares
//     nothing in any player);
//   - SIR as XSIR, above 255 bits as XSIR2; SDR as XSDR, or XSDRTDO with TDO;
//   - STATE as XSTATE (a step of a path that stays in its state as
//     XWAITSTATE of one clock), RUNTEST as XWAITSTATE with the time: the
//     minimum time, the SCK cycles as microseconds and, under a FREQUENCY,
//     the clocks' own time at that rate, so a program pulse keeps its length;
//   - XCOMPLETE at the end.
// Not convertible, and reported as file errors: an ENDIR/ENDDR RESET end
// state, an IR scan above 65535 bits, a RUNTEST of more than 4294967295
// microseconds. XSVF cannot check TDO on an instruction scan: such checks
// are left out and counted in `droppedIRChecks`.
struct XSVFConversion {
  SVFResult svf;
  std::uint64_t droppedIRChecks = 0;
  std::uint64_t bytes = 0;  // of XSVF written
};

XSVFConversion ConvertSVFToXSVF(VelaError& err, std::istream& svf, std::ostream& xsvf,
                                const SVFOptions& options = SVFOptions());

#endif
