#ifndef VELA_SIM_SIMSTATEHOME_H
#define VELA_SIM_SIMSTATEHOME_H

#include <string>

namespace vela::sim {

// The file the simulated board keeps its state in when VELA_SIM_STATE does
// not name one, as a real board keeps its registers while it is powered:
// $XDG_STATE_HOME/vela/sim.state, or ~/.local/state/vela/sim.state when
// XDG_STATE_HOME is unset, empty or relative (the XDG base directory rules);
// on Windows %LOCALAPPDATA%\vela\sim.state. False, with the reason, when the
// environment names no absolute folder for it.
bool DefaultSimStatePath(std::string& path, std::string& error);

// Makes the folders above `path` that are missing, each readable by its
// owner only. False with the folder and the system's reason.
bool MakeParentFolders(const std::string& path, std::string& error);

}  // namespace vela::sim

#endif
