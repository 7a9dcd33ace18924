#ifndef VELA_DRIVER_MPSSELINK_H
#define VELA_DRIVER_MPSSELINK_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "vela/driver/PortDriver.h"

namespace vela {

// The FTDI backend's one way to its adapter: the bytes written to the MPSSE
// engine (commands and their operands) and the bytes it sends back (what the
// read commands read, 0xFA and the opcode for a command it does not know).
// libftdi carries them to a real FT232H/FT2232H; the tests and VELA_PORT=sim:ftdi
// put an interpreter of the command set on the simulated board behind it.
class MpsseLink {
 public:
  virtual ~MpsseLink() = default;
  // All of `data`, in order. False, with one line naming the cause in `error`,
  // when the adapter is gone.
  virtual bool Write(const std::uint8_t* data, std::size_t size, std::string& error) = 0;
  // Exactly `size` bytes, waiting a bounded time for them. False, with the
  // cause in `error`, when they do not all come.
  virtual bool Read(std::uint8_t* data, std::size_t size, std::string& error) = 0;
  // A simulated adapter's board, whose own clock is then the port's
  // (PortDriver::NowNs and Wait); null for a real adapter, timed by the host.
  virtual PortDriver* SimulatedBoard() { return nullptr; }
};

}  // namespace vela

#endif
