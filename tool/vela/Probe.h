#ifndef VELA_TOOL_VELA_PROBE_H
#define VELA_TOOL_VELA_PROBE_H

#include <string>
#include <vector>

#include "vela/driver/PortDriver.h"

namespace vela::cli {

// The loopback check of `vela port probe --loopback`: drives each output pin
// the board uses (2, 3, 14, 16, 17) high and low with the others low, and
// says for each which input pins (11, 15) follow it, in connector levels (the
// PC port's inversions undone). `allFollow` is false when an input follows
// no output; its line says at which level it stays.
std::vector<std::string> ProbeLoopback(PortDriver& port, bool& allFollow);

}  // namespace vela::cli

#endif
