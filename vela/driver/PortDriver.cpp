#include "vela/driver/PortDriver.h"

#include <chrono>

#include "vela/driver/Delay.h"
#include "vela/driver/PortDriverSlot.h"

namespace vela {

std::uint64_t PortDriver::NowNs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

std::uint64_t PortDriver::Wait(std::uint64_t ns, WaitKind kind) {
  if (kind == WaitKind::Poll) {
    delay::PollFor(ns);
    return ns;
  }
  // The calibrated wait counts whole microseconds: rounded up.
  const std::uint64_t us = ns / 1000 + (ns % 1000 != 0 ? 1 : 0);
  if (kind == WaitKind::Interruptible) return delay::SleepOrRun(us);
  delay::Run({false, us});
  return ns;
}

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

ScopedPortDriver::~ScopedPortDriver() { detail::installedPortDriver = previous; }

}  // namespace vela
