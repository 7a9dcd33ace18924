#ifndef VELA_SIM_SIMSTATEFILE_H
#define VELA_SIM_SIMSTATEFILE_H

#include <string>

#include "vela/sim/SimTypes.h"

namespace vela::sim {

// The simulator's state file: what one run leaves for the next. Loading
// validates the whole file before anything is used; a file that cannot be
// read or is malformed gives false with a reason and is never modified.
// Saving writes a temporary file beside the target and renames it over the
// target, so the previous file stays intact when the write fails; the new
// file gets the old one's mode (and owner, where the system lets it). A file
// the save could not replace without loss (read-only, or hard-linked, whose
// other names the rename would leave with the old state) is refused.
//
// `path` names the file itself: a caller that accepts a symbolic link
// resolves it first (ResolveLinkTarget), so the link stays a link.
bool LoadSimState(const std::string& path, SimState& state, std::string& error);
bool SaveSimState(const std::string& path, const SimState& state, std::string& error);

// Whether a save could replace the existing file at `path` without loss;
// true when there is no file yet. Checked at start, so that a run is refused
// before its work rather than losing it at the end.
bool CheckSimStateReplaceable(const std::string& path, std::string& error);

// Removes what a save killed outright (SIGKILL, a crash) left beside the
// state file: temporary files of the save's own naming pattern. Only safe
// while the lock is held, when no other save can be under way.
void RemoveStaleSimStateTemporaries(const std::string& path);

}  // namespace vela::sim

#endif
