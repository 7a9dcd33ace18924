/*
 * Chooses, starts and releases the port backend of the run. StartBackend gets a driver from
 * MakeBackend, wraps it in a counter when asked, and installs the outermost of the two through
 * ScopedPortDriver. The pieces sit in one static object, which the description and the access
 * counts are read from, and which takes them down in the reverse order of their making.
 */
#include "tool/vela/Backend.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "vela/startup/BackendStart.h"
#include "vela/driver/PortDriver.h"

namespace vela::cli {

namespace {

// Counts the accesses on their way to the backend.
class CountingDriver final : public PortDriver {
 public:
  explicit CountingDriver(PortDriver& next) : next(next) {}
  std::uint8_t Read(std::uint16_t address) override {
    ++counts.reads;
    return next.Read(address);
  }
  void Write(std::uint16_t address, std::uint8_t value) override {
    ++counts.writes;
    next.Write(address, value);
  }
  PortAccessCounts counts;

 private:
  // Not owned: the driver has to outlive the counter, which the order in Release keeps.
  PortDriver& next;
};

// The one backend of the run. A static, so that it is released also when a
// fatal library message ends the program through exit().
struct RunBackend {
  std::unique_ptr<PortDriver> driver;
  std::unique_ptr<CountingDriver> counter;
  std::unique_ptr<ScopedPortDriver> route;
  std::string description;
  ~RunBackend() { Release(); }
  // The route goes before the objects it leads to, and the counter before the driver it forwards
  // to. A second call finds null pointers and does nothing, so the destructor may follow an
  // explicit release.
  void Release() {
    route.reset();
    counter.reset();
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
  // The size test refuses a bare "ppdev:", as a device has to follow the colon.
  return setting.size() > prefix.size() && setting.compare(0, prefix.size(), prefix) == 0;
}

namespace {

std::string Describe(const std::string& setting) {
  if (setting == "sim") return "the simulated board";
  const std::size_t colon = setting.find(':');
  const std::string kind = setting.substr(0, colon);
  // Without a colon, kind is the whole setting and device is empty, so "ppdev" is described by its
  // default device.
  const std::string device = colon == std::string::npos ? std::string() : setting.substr(colon + 1);
#ifdef _WIN32
  if (kind == "dlportio") return "the port-driver DLL " + (device.empty() ? std::string("dlportio.dll") : device);
#else
  if (kind == "direct") return "direct port I/O";
  if (kind == "ppdev") return "ppdev on " + (device.empty() ? std::string("/dev/parport0") : device);
#endif
  return setting;
}

}  // namespace

bool UsesSimBoard(const std::optional<std::string>& port) {
  const char* setting = port ? port->c_str() : std::getenv("VELA_PORT");
  return setting != nullptr && std::string(setting) == "sim";
}

bool StartBackend(const std::optional<std::string>& port, std::string& error, bool countAccesses) {
  // A later call keeps the running backend and ignores its arguments, so counting has to be asked
  // for the first time.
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
  PortDriver* route = runBackend.driver.get();
  if (countAccesses) {
    runBackend.counter = std::make_unique<CountingDriver>(*runBackend.driver);
    route = runBackend.counter.get();
  }
  runBackend.route = std::make_unique<ScopedPortDriver>(*route);
#ifdef _WIN32
  const std::string fallback = "dlportio";
#else
  const std::string fallback = "ppdev";
#endif
  // An empty variable is described like an unset one, by the default's name.
  const std::string named = setting != nullptr && *setting != '\0' ? setting : fallback;
  runBackend.description = Describe(named) + (port ? " (--port " + named + ")"
                                              : setting != nullptr && *setting != '\0' ? " (VELA_PORT=" + named + ")"
                                                                                       : " (the default)");
  return true;
}

std::string BackendDescription() { return runBackend.description; }

PortAccessCounts BackendAccesses() {
  // The counts go with the counter: after a release this gives zeros, so they have to be fetched
  // before it.
  return runBackend.counter != nullptr ? runBackend.counter->counts : PortAccessCounts();
}

void ReleaseBackend() { runBackend.Release(); }

}  // namespace vela::cli
