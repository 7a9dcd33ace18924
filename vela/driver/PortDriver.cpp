/*
 * Holds the process-wide backend pointer, filled on first use or swapped by a guard.
 */
#include "vela/driver/PortDriver.h"

#include "vela/driver/PortDriverSlot.h"

namespace vela {

namespace detail {

PortDriver* installedPortDriver = nullptr;

}  // namespace detail

PortDriver& CurrentPortDriver() {
  PortDriver* driver = detail::installedPortDriver;
  if (driver == nullptr) driver = &detail::StartPortDriver();
  return *driver;
}

ScopedPortDriver::ScopedPortDriver(PortDriver& driver) : previous(detail::installedPortDriver) {
  detail::installedPortDriver = &driver;
}

// Nested guards must end in reverse order, or a stale backend is restored.
ScopedPortDriver::~ScopedPortDriver() { detail::installedPortDriver = previous; }

}  // namespace vela
