#ifndef VELA_TOOL_VELA_STREAMS_H
#define VELA_TOOL_VELA_STREAMS_H

#include <cstdint>
#include <string>

#include "tool/vela/Session.h"

namespace vela::cli {

// The name that stands for standard input or output.
inline bool IsStandardStream(const std::string& path) { return path == "-"; }

// How a file is named in messages: "standard input" for "-".
std::string InputName(const std::string& path);
std::string OutputName(const std::string& path);

// Reads the whole of `path` ("-": standard input) into `bytes` before any of
// it is used: a regular file, a pipe, a FIFO, a process substitution
// (/dev/fd/N), a character device. A directory is refused, and so is input
// past `maxBytes` (a device such as /dev/zero never ends). False after one
// line naming the file.
bool ReadWholeInput(Session& session, const std::string& path, std::uint64_t maxBytes, std::string& bytes);

// Writes `bytes` to standard output and flushes it; false after a line
// saying so.
bool WriteStandardOutput(Session& session, const std::string& bytes);

}  // namespace vela::cli

#endif
