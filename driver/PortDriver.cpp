#include "driver/PortDriver.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "driver/BackendSelection.h"
#include "driver/PortDriverSlot.h"
#include "support/Check.h"

namespace vela {

namespace detail {

PortDriver* installedPortDriver = nullptr;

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
    std::unique_ptr<PortDriver> driver =
        MakeBackend(std::getenv("VELA_PORT"), LinuxPpdevSystem(), LinuxDirectIoSystem(), error);
    if (driver == nullptr) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::fflush(stderr);
      std::exit(1);
    }
    selectedBackend = driver.release();
    std::atexit(ReleaseBackend);
  }
  installedPortDriver = selectedBackend;
  return *installedPortDriver;
}

}  // namespace detail

PortDriver& CurrentPortDriver() {
  PortDriver* driver = detail::installedPortDriver;
  if (driver == nullptr) driver = &detail::StartPortDriver();
  return *driver;
}

ScopedPortDriver::ScopedPortDriver(PortDriver& driver) : previous(detail::installedPortDriver) {
  detail::installedPortDriver = &driver;
}

ScopedPortDriver::~ScopedPortDriver() { detail::installedPortDriver = previous; }

}  // namespace vela
