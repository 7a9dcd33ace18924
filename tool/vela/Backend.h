#ifndef VELA_TOOL_VELA_BACKEND_H
#define VELA_TOOL_VELA_BACKEND_H

#include <cstdint>
#include <optional>
#include <string>

namespace vela::cli {

// True when `setting` is a value --port (and VELA_PORT) takes (the grammar is
// vela/startup/PortSetting.h's); otherwise false, with why in `why`, worded
// for the option.
bool IsPortSetting(const std::string& setting, std::string& why);

// Starts the backend that --port names, or VELA_PORT's when the option is
// absent, and sends every port access of the run to it. False, with one line
// naming the cause in `error`, when it cannot start.
// True when the run's port is the simulated board (--port sim, or VELA_PORT=sim
// without the option).
bool UsesSimBoard(const std::optional<std::string>& port);

// With `countAccesses`, every access is counted on its way (for -v).
bool StartBackend(const std::optional<std::string>& port, std::string& error, bool countAccesses = false);

// The backend started, in words: "the simulated board (VELA_PORT=sim)",
// "ppdev on /dev/parport0 (the default)".
std::string BackendDescription();

// The port accesses made so far, when StartBackend counted them.
struct PortAccessCounts {
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
};
PortAccessCounts BackendAccesses();

// Releases the backend, if one was started: the ppdev claim and the I/O
// permission go, and the simulated board writes its state file, reporting a
// failure through the process's reporter. The program calls it before it
// chooses its exit status, so that a lost state is no success; a program that
// ends through exit() releases it then.
void ReleaseBackend();

}  // namespace vela::cli

#endif
