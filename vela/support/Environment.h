#ifndef VELA_SUPPORT_ENVIRONMENT_H
#define VELA_SUPPORT_ENVIRONMENT_H

#include <cstdlib>
#include <optional>
#include <string>

namespace vela {

// A setting from the process's environment. An empty one counts as unset,
// as in `VELA_SIM_FAULT= vela ...`, on every system (Windows cannot hold an
// empty variable at all).
inline std::optional<std::string> EnvironmentSetting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace vela

#endif
