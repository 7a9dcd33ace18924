#ifndef VELA_SIM_SIMMPSSE_H
#define VELA_SIM_SIMMPSSE_H

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "vela/driver/FtdiDriver.h"
#include "vela/driver/MpsseLink.h"
#include "vela/driver/PortDriver.h"

namespace vela::sim {

// What the simulated adapter counted: USB transfers each way, the bytes in
// them, and the TCK cycles its engine clocked.
struct MpsseCounts {
  std::uint64_t writes = 0;       // transfers from the host
  std::uint64_t reads = 0;        // transfers to the host
  std::uint64_t bytesWritten = 0;
  std::uint64_t bytesRead = 0;
  std::uint64_t tckCycles = 0;
};

// An FT232H's MPSSE engine as FTDI's AN_108 documents its commands, with a
// cable wired as FtdiWiring says to a board behind parallel port 1's
// registers (the simulated board, or any port driver): every change of an
// output pin becomes the register write a PC's port would need to put that
// level on the connector's pin, and every input pin is read from the status
// register. A clock edge and the data that change on it are separate
// writes, the edge first, and a pin is sampled before the edge it is read
// on, so that a master using the wrong edges reads and writes the wrong bits.
// Written from the command documentation alone, not from the driver.
class SimMpsse : public MpsseLink {
 public:
  SimMpsse(std::unique_ptr<PortDriver> board, const FtdiWiring& wiring);

  bool Write(const std::uint8_t* data, std::size_t size, std::string& error) override;
  bool Read(std::uint8_t* data, std::size_t size, std::string& error) override;

  const MpsseCounts& Counts() const { return counts; }
  // The TCK rate the divisor and divide-by-5 setting give.
  double TckHz() const;
  PortDriver* SimulatedBoard() override { return board.get(); }
  // The pins' levels and directions (bit n: pin n; 1 = output).
  std::uint16_t Levels() const { return levels; }
  std::uint16_t Outputs() const { return outputs; }

 private:
  std::size_t CommandLength(const std::uint8_t* bytes, std::size_t available) const;
  void Execute(const std::uint8_t* command);
  void Shift(std::uint8_t op, const std::uint8_t* operands);
  void ClockOnly(std::uint64_t cycles);
  void SetPin(unsigned pin, bool level);
  bool PinLevel(unsigned pin);
  void Apply();
  void Edge(bool level);

  std::unique_ptr<PortDriver> board;
  FtdiWiring wiring;
  std::uint16_t levels = 0xFFFF;  // inputs float high through the chip's pull-ups
  std::uint16_t outputs = 0;
  int data = -1;  // the registers last written to the board (-1: none yet)
  int control = -1;
  bool loopback = false;
  bool divideBy5 = true;          // the engine's state after reset
  std::uint16_t divisor = 0;
  std::vector<std::uint8_t> pending;  // a command whose operands have not all come
  std::deque<std::uint8_t> answers;
  MpsseCounts counts;
};

// The backend of VELA_PORT=sim:ftdi: the simulated board (configured as for
// VELA_PORT=sim) behind a simulated adapter, reached through the FTDI driver
// at `tckHz`. Null, with one line in `error`, when the board cannot start.
std::unique_ptr<PortDriver> MakeSimFtdiFromEnvironment(const FtdiWiring& wiring, std::uint32_t tckHz,
                                                       std::string& error);

}  // namespace vela::sim

#endif
