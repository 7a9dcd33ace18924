#ifndef VELA_TESTS_COMMON_RECORDEDPORT_H
#define VELA_TESTS_COMMON_RECORDEDPORT_H

#include <cstdint>
#include <sstream>
#include <vector>

#include "vela/driver/PortDriver.h"
#include "vela/driver/RecordingDriver.h"
#include "vela/support/VelaError.h"

namespace vela::test {

// Parallel port 1 on the recording driver, installed for the fixture's
// lifetime, with an error reporter that writes into `errText`.
struct RecordedPort {
  RecordingDriver driver;
  ScopedPortDriver guard{driver};
  std::ostringstream errText;
  VelaError err{errText};

  const std::vector<PortAccess>& Accesses() const { return driver.GetAccesses(); }
};

inline PortAccess R(std::uint16_t address, std::uint8_t value) { return {PortAccess::Read, address, value}; }
inline PortAccess W(std::uint16_t address, std::uint8_t value) { return {PortAccess::Write, address, value}; }

}  // namespace vela::test

#endif
