#include "vela/startup/BackendStart.h"

#include <cstdlib>
#include <functional>

#include "vela/driver/PortDriverSlot.h"
#include "vela/sim/SimBoard.h"
#include "vela/support/Check.h"
#include "vela/support/Report.h"
#include "vela/support/Text.h"

namespace vela {

std::unique_ptr<PortDriver> StartBackendOf(const PortSetting& setting, std::string& error,
                                           const std::function<std::unique_ptr<PortDriver>(std::string&)>& platform) {
  switch (setting.kind) {
    case PortSetting::Kind::Sim:
      return sim::MakeSimBoardFromEnvironment(error);
    case PortSetting::Kind::SimFtdi:
    case PortSetting::Kind::Ftdi:
      return StartFtdiBackend(setting, error);
    default:
      break;
  }
  std::unique_ptr<PortDriver> driver = platform(error);
  if (driver == nullptr) ExplainStartError(setting, error);
  return driver;
}

// The Windows backends start in BackendStartWindows.cpp.
#ifndef _WIN32

std::unique_ptr<PortDriver> MakeBackend(const PortSetting& setting, PpdevSystem& ppdev, DirectIoSystem& direct,
                                        std::string& error) {
  return StartBackendOf(setting, error, [&](std::string& why) -> std::unique_ptr<PortDriver> {
    if (setting.kind == PortSetting::Kind::Ppdev) return PpdevDriver::Start(ppdev, setting.device, why);
    // The reader gives only this platform's kinds.
    VELA_CHECK(setting.kind == PortSetting::Kind::Direct);
    return DirectIoDriver::Start(direct, why, setting.base);
  });
}

std::unique_ptr<PortDriver> MakeBackend(const char* velaPort, PpdevSystem& ppdev, DirectIoSystem& direct,
                                        std::string& error) {
  PortSetting setting;
  if (!ParsePortSetting(velaPort, setting, error)) return nullptr;
  return MakeBackend(setting, ppdev, direct, error);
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
