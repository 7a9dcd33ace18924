#include "tool/vela/Backend.h"

#include <cstdlib>
#include <memory>

#include "startup/BackendStart.h"
#include "driver/PortDriver.h"

namespace vela::cli {

namespace {

// The one backend of the run. A static, so that it is released also when a
// fatal library message ends the program through exit().
struct RunBackend {
  std::unique_ptr<PortDriver> driver;
  std::unique_ptr<ScopedPortDriver> route;
  ~RunBackend() { Release(); }
  void Release() {
    route.reset();
    driver.reset();
  }
};

RunBackend runBackend;

}  // namespace

bool IsPortSetting(const std::string& setting) {
#ifdef _WIN32
  const std::string prefix = "dlportio:";
  if (setting == "sim" || setting == "dlportio") return true;
#else
  const std::string prefix = "ppdev:";
  if (setting == "sim" || setting == "ppdev" || setting == "direct") return true;
#endif
  return setting.size() > prefix.size() && setting.compare(0, prefix.size(), prefix) == 0;
}

bool UsesSimBoard(const std::optional<std::string>& port) {
  const char* setting = port ? port->c_str() : std::getenv("VELA_PORT");
  return setting != nullptr && std::string(setting) == "sim";
}

bool StartBackend(const std::optional<std::string>& port, std::string& error) {
  if (runBackend.driver != nullptr) return true;
  const char* setting = port ? port->c_str() : std::getenv("VELA_PORT");
#ifdef _WIN32
  std::unique_ptr<PortDriver> driver = MakeBackend(setting, WindowsDlPortIoSystem(), error);
#else
  std::unique_ptr<PortDriver> driver = MakeBackend(setting, LinuxPpdevSystem(), LinuxDirectIoSystem(), error);
#endif
  if (driver == nullptr) {
    // The start errors name the variable; with the option given, name that.
    const std::string variable = "VELA_PORT";
    if (port && error.compare(0, variable.size(), variable) == 0) error = "--port" + error.substr(variable.size());
    return false;
  }
  runBackend.driver = std::move(driver);
  runBackend.route = std::make_unique<ScopedPortDriver>(*runBackend.driver);
  return true;
}

void ReleaseBackend() { runBackend.Release(); }

}  // namespace vela::cli
