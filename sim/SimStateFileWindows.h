#ifndef VELA_SIM_SIMSTATEFILEWINDOWS_H
#define VELA_SIM_SIMSTATEFILEWINDOWS_H

// Windows only: the state file's file operations (the lock is in the .cpp,
// with SimStateLock's Windows members). Files are read and written in binary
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

// Why a save could not replace the existing file at `path` without loss
// (read-only, or hard-linked, whose other names the move would leave with
// the old state); empty when it can, or when there is no regular file.
std::string ReplaceProblemWindows(const std::string& path);

// Writes `contents` to a new file named `tempPrefix` and `uniqueLength`
// letters or digits, and moves it over `path` with MoveFileEx
// (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH: the C runtime's rename
// refuses an existing target). On failure the temporary file is removed and
// `path` is left as it was.
bool ReplaceStateFileWindows(const std::string& path, const std::string& tempPrefix, std::size_t uniqueLength,
                             const std::string& contents, std::string& error);

}  // namespace vela::sim::detail

#endif
