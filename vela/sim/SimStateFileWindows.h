#ifndef VELA_SIM_SIMSTATEFILEWINDOWS_H
#define VELA_SIM_SIMSTATEFILEWINDOWS_H

// Windows only: the state file's read. Files are read and written in binary
// mode, so that the bytes on disk are the format's bytes: text mode would
// turn every line end into CR-LF when writing, and when reading would take
// CR-LF files silently and stop at a Ctrl-Z byte. The errors read as those
// of the POSIX build.

#include <cstddef>
#include <string>

namespace vela::sim::detail {

// Reads the whole regular file at `path`, refusing one of more than `limit`
// bytes (the message names `shownMax`, the format's largest file).
bool ReadStateFileWindows(const std::string& path, std::size_t limit, std::size_t shownMax, std::string& contents,
                          std::string& error);

}  // namespace vela::sim::detail

#endif
