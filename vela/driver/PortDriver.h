#ifndef VELA_DRIVER_PORTDRIVER_H
#define VELA_DRIVER_PORTDRIVER_H

#include <cstdint>

namespace vela {

// The hardware seam: one byte read from or written to a 16-bit I/O address,
// each done at once and in call order. Backends: the recording driver of the
// unit tests, Linux ppdev, direct port I/O, a Windows port-driver DLL and
// the simulated board.
class PortDriver {
 public:
  virtual ~PortDriver() = default;
  virtual std::uint8_t Read(std::uint16_t address) = 0;
  virtual void Write(std::uint16_t address, std::uint8_t value) = 0;
};

// The backend every port access goes to. Chosen once per process: on first
// use from the VELA_PORT setting (read by vela/startup/PortSetting.h; unset
// means ppdev on /dev/parport0, on Windows dlportio.dll), unless a test
// installed one before. A backend that cannot
// start is reported as a fatal error (one line naming the cause and the
// setting to change), which ends the program with status 1.
PortDriver& CurrentPortDriver();

// For tests: routes all port accesses to `driver` while the guard lives, then
// restores the previous backend. The driver must outlive the guard.
class ScopedPortDriver {
 public:
  explicit ScopedPortDriver(PortDriver& driver);
  ~ScopedPortDriver();
  ScopedPortDriver(const ScopedPortDriver&) = delete;
  ScopedPortDriver& operator=(const ScopedPortDriver&) = delete;

 private:
  PortDriver* previous;
};

}  // namespace vela

#endif
