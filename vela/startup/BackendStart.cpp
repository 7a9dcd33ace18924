#include "vela/startup/BackendStart.h"

#include <cstdlib>
#include <cstring>

#include "vela/driver/PortDriverSlot.h"
#include "vela/sim/SimBoard.h"
#include "vela/support/Check.h"
#include "vela/support/Report.h"
#include "vela/support/Text.h"

namespace vela {

// The Windows backends start in BackendStartWindows.cpp.
#ifndef _WIN32

namespace {

constexpr const char ppdevPrefix[] = "ppdev:";

}  // namespace

std::unique_ptr<PortDriver> MakeBackend(const char* velaPort, PpdevSystem& ppdev, DirectIoSystem& direct,
                                        std::string& error) {
  // An empty value is what `VELA_PORT= program` gives; it means the default,
  // as an unset variable does.
  const std::string setting = velaPort != nullptr && *velaPort != '\0' ? velaPort : defaultBackend;
  if (setting == "ppdev") return PpdevDriver::Start(ppdev, defaultPpdevDevice, error);
  if (setting.compare(0, std::strlen(ppdevPrefix), ppdevPrefix) == 0) {
    const std::string device = setting.substr(std::strlen(ppdevPrefix));
    if (device.empty()) {
      error = "VELA_PORT=ppdev: names no device; use ppdev:DEVICE, for example ppdev:/dev/parport1";
      return nullptr;
    }
    return PpdevDriver::Start(ppdev, device, error);
  }
  if (setting == "direct") return DirectIoDriver::Start(direct, error);
  if (setting == "sim") return sim::MakeSimBoardFromEnvironment(error);
  error = "VELA_PORT: unknown value " + Quoted(setting) + "; use sim, ppdev, ppdev:DEVICE or direct";
  return nullptr;
}

#endif

namespace detail {

namespace {

// The backend chosen from VELA_PORT, owned here for the rest of the process.
// Plain values, never destroyed, so they stay readable during exit.
PortDriver* selectedBackend = nullptr;
bool backendStarted = false;
bool backendReleased = false;

// Runs at exit: destroying the backend releases what it holds (the ppdev
// claim, the I/O permission; the simulated board writes its state file), and
// the slot is emptied so that nothing can reach a dead backend.
void ReleaseBackend() {
  if (installedPortDriver == selectedBackend) installedPortDriver = nullptr;
  delete selectedBackend;
  selectedBackend = nullptr;
  backendReleased = true;
}

}  // namespace

PortDriver& StartPortDriver() {
  // A port access from a static destructor after the release at exit.
  VELA_CHECK(!backendReleased);
  if (!backendStarted) {
    // VELA_PORT is read here only, once per process.
    backendStarted = true;
    std::string error;
#ifdef _WIN32
    std::unique_ptr<PortDriver> driver = MakeBackend(std::getenv("VELA_PORT"), WindowsDlPortIoSystem(), error);
#else
    std::unique_ptr<PortDriver> driver =
        MakeBackend(std::getenv("VELA_PORT"), LinuxPpdevSystem(), LinuxDirectIoSystem(), error);
#endif
    if (driver == nullptr) ReportFatalAndEnd(ProcessReporter(), error, '\n');
    selectedBackend = driver.release();
    std::atexit(ReleaseBackend);
  }
  installedPortDriver = selectedBackend;
  return *installedPortDriver;
}

}  // namespace detail

}  // namespace vela
