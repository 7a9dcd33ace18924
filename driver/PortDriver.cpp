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

// Owns the backend chosen from VELA_PORT for the rest of the process. Its
// destruction at exit releases the hardware (the ppdev claim, the I/O
// permission) and empties the slot, so nothing can reach a dead backend.
struct SelectedBackend {
  std::unique_ptr<PortDriver> driver;
  bool started = false;

  ~SelectedBackend() {
    if (installedPortDriver == driver.get()) installedPortDriver = nullptr;
    driver.reset();
  }
};

SelectedBackend& Selected() {
  static SelectedBackend selected;
  return selected;
}

}  // namespace

PortDriver& StartPortDriver() {
  SelectedBackend& selected = Selected();
  if (!selected.started) {
    // VELA_PORT is read here only, once per process.
    selected.started = true;
    std::string error;
    selected.driver = MakeBackend(std::getenv("VELA_PORT"), LinuxPpdevSystem(), LinuxDirectIoSystem(), error);
    if (selected.driver == nullptr) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::fflush(stderr);
      std::exit(1);
    }
  }
  // Started but gone: a port access from a static destructor after the
  // backend was released at exit.
  VELA_CHECK(selected.driver!=nullptr);
  installedPortDriver = selected.driver.get();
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
