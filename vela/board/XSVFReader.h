#ifndef VELA_BOARD_XSVFREADER_H
#define VELA_BOARD_XSVFREADER_H

#include <iosfwd>

#include "vela/board/ScanExecutor.h"
#include "vela/board/StandardSVF.h"
#include "vela/support/VelaError.h"

// Reads `is` as XSVF, the binary form of SVF that microcontroller players
// take, into `executor` (see board/StandardSVF.h for what is played and how
// errors read).
SVFResult ReadXSVF(VelaError& err, std::istream& is, const SVFOptions& options, ScanExecutor& executor);

#endif
