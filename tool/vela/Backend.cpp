#include "tool/vela/Backend.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "vela/startup/BackendStart.h"
#include "vela/startup/PortSetting.h"
#include "vela/driver/FtdiDriver.h"
#include "vela/driver/JtagEngine.h"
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
  std::uint64_t NowNs() override { return next.NowNs(); }
  std::uint64_t Wait(std::uint64_t ns, WaitKind kind) override { return next.Wait(ns, kind); }
  // The engine's clock commands are no port accesses: they go past the count.
  JtagEngine* Engine() override { return next.Engine(); }
  // A scan goes on whole, counted as the accesses it stands for.
  void Scan(const ScanCycles& cycles) override {
    counts.writes += cycles.Writes();
    counts.reads += cycles.Reads();
    next.Scan(cycles);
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

namespace {

// The setting of the run: --port's when given, else VELA_PORT's.
const char* RunSetting(const std::optional<std::string>& port) {
  return port ? port->c_str() : std::getenv("VELA_PORT");
}

// The start errors name the variable; with the option given, name that.
std::string ForOption(const std::optional<std::string>& port, const std::string& error) {
  const std::string variable = "VELA_PORT";
  if (port && error.compare(0, variable.size(), variable) == 0) return "--port" + error.substr(variable.size());
  return error;
}

}  // namespace

bool IsPortSetting(const std::string& setting, std::string& why) {
  PortSetting parsed;
  std::string error;
  if (ParsePortSetting(setting.c_str(), parsed, error)) return true;
  // CLI11 heads the text with the option's name.
  for (const std::string head : {"VELA_PORT: ", "VELA_PORT="}) {
    if (error.compare(0, head.size(), head) == 0) {
      why = error.substr(head.size());
      return false;
    }
  }
  why = error;
  return false;
}

bool UsesSimBoard(const std::optional<std::string>& port) {
  PortSetting setting;
  std::string error;
  return ParsePortSetting(RunSetting(port), setting, error) &&
         (setting.kind == PortSetting::Kind::Sim || setting.kind == PortSetting::Kind::SimFtdi);
}

bool StartBackend(const std::optional<std::string>& port, std::string& error, bool countAccesses) {
  if (runBackend.driver != nullptr) return true;
  PortSetting setting;
  if (!ParsePortSetting(RunSetting(port), setting, error)) {
    error = ForOption(port, error);
    return false;
  }
#ifdef _WIN32
  std::unique_ptr<PortDriver> driver = MakeBackend(setting, WindowsDlPortIoSystem(), error);
#else
  std::unique_ptr<PortDriver> driver = MakeBackend(setting, LinuxPpdevSystem(), LinuxDirectIoSystem(), error);
#endif
  if (driver == nullptr) {
    error = ForOption(port, error);
    return false;
  }
  runBackend.driver = std::move(driver);
  PortDriver* route = runBackend.driver.get();
  if (countAccesses) {
    runBackend.counter = std::make_unique<CountingDriver>(*runBackend.driver);
    route = runBackend.counter.get();
  }
  runBackend.route = std::make_unique<ScopedPortDriver>(*route);
  std::string rate;
  if (const auto* ftdi = dynamic_cast<const FtdiDriver*>(runBackend.driver.get())) {
    char text[48];
    std::snprintf(text, sizeof text, ", TCK %.3g MHz", ftdi->TckHz() / 1e6);
    rate = text;
  }
  runBackend.description = DescribePortSetting(setting) + rate + (port                 ? " (--port " + setting.Text() + ")"
                                                           : setting.isDefault ? " (the default)"
                                                                               : " (VELA_PORT=" + setting.Text() + ")");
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
