#ifndef VELA_TOOL_VELA_BACKEND_H
#define VELA_TOOL_VELA_BACKEND_H

#include <optional>
#include <string>

namespace vela::cli {

// True when `setting` is a value --port (and VELA_PORT) takes: sim, ppdev,
// ppdev:DEVICE or direct.
bool IsPortSetting(const std::string& setting);

// Starts the backend that --port names, or VELA_PORT's when the option is
// absent, and sends every port access of the run to it; it is released when
// the program ends (the simulated board then writes its state file). False,
// with one line naming the cause in `error`, when it cannot start.
bool StartBackend(const std::optional<std::string>& port, std::string& error);

}  // namespace vela::cli

#endif
