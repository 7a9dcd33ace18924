#ifndef VELA_SIM_SIMSTATEFILE_H
#define VELA_SIM_SIMSTATEFILE_H

#include <string>

#include "sim/SimTypes.h"

namespace vela::sim {

// The simulator's state file: what one run leaves for the next. Loading
// validates the whole file before anything is used; a file that cannot be
// read or is malformed gives false with a reason and is never modified.
// Saving writes a temporary file beside the target and renames it over the
// target, so the previous file stays intact when the write fails.
bool LoadSimState(const std::string& path, SimState& state, std::string& error);
bool SaveSimState(const std::string& path, const SimState& state, std::string& error);

}  // namespace vela::sim

#endif
