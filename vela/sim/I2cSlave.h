#ifndef VELA_SIM_I2CSLAVE_H
#define VELA_SIM_I2CSLAVE_H

#include <cstdint>

#include "vela/sim/SimTypes.h"

namespace vela::sim {

// What sits behind an I2C slave's bus logic: the device that takes the
// written bytes and supplies the read ones.
class I2cSlaveTarget {
 public:
  virtual ~I2cSlaveTarget() = default;
  // A data byte the master wrote; `firstOfTransfer` marks the first one after
  // the address byte (a register device takes it as its subaddress).
  virtual void ByteWritten(std::uint8_t byte, bool firstOfTransfer) = 0;
  // The next byte to send; asked for when the slave starts driving it.
  virtual std::uint8_t ByteToRead() = 0;
  // The master's answer to a sent byte, sampled on its ninth clock.
  virtual void ByteRead(bool acknowledged) = 0;
};

// The bus side of an I2C slave with a 7-bit address, driven by line levels:
// START, repeated START, STOP, bits sampled on SCL rising edges, address
// match and ACK, data bytes in both directions. It changes its open-drain
// output only at SCL falling edges, so its own SDA changes happen while SCL
// is low and never look like START or STOP. It knows nothing of registers.
//
// The target is passed on every call rather than stored, so that the owner
// of a slave can be copied freely.
class I2cSlave {
 public:
  explicit I2cSlave(std::uint8_t address7);

  // The bus levels after a change of either line (wired-AND of every driver,
  // this slave included).
  void OnBus(bool scl, bool sda, I2cSlaveTarget& target);
  bool PullsSdaLow() const { return pullsSdaLow; }

  // A slave that does not respond still follows the bus (and counts what it
  // sees) but acknowledges no address and drives nothing.
  void SetResponding(bool responding);

  I2cCounts GetCounts() const { return counts; }

 private:
  enum class Mode {
    Idle,     // no transfer open: bits are ignored
    Ignore,   // not addressed (or done): silent until START or STOP
    Address,  // receiving the address byte
    Write,    // receiving data bytes
    Read,     // sending data bytes
  };

  void Start();
  void Stop();
  void RisingEdge(bool sda, I2cSlaveTarget& target);
  void FallingEdge(I2cSlaveTarget& target);
  void ReceiveBit(bool sda, I2cSlaveTarget& target);
  void EndOfFrame(I2cSlaveTarget& target);
  void DriveBit(unsigned bit);

  std::uint8_t address7;
  bool responding = true;

  bool lastScl = true;  // both lines float high through their pull-ups
  bool lastSda = true;
  bool transferOpen = false;  // a START seen and no STOP since

  Mode mode = Mode::Idle;
  Mode nextMode = Mode::Idle;  // what the frame after the current one is
  unsigned clock = 0;          // SCL rising edges seen in the current 9-clock frame
  std::uint8_t shift = 0;      // byte being received or sent
  bool firstDataByte = false;  // the next written byte is the first of the transfer
  bool acknowledge = false;    // this slave ACKs the current frame's ninth clock
  bool masterAcked = false;    // the master's answer to the byte just sent
  bool pullsSdaLow = false;

  I2cCounts counts;
};

}  // namespace vela::sim

#endif
