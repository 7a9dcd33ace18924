#include "vela/sim/I2cSlave.h"

#include "vela/support/Check.h"

namespace vela::sim {

I2cSlave::I2cSlave(std::uint8_t address7) : address7(address7) {
  VELA_CHECK(address7<0x80);
}

void I2cSlave::OnBus(bool scl, bool sda, I2cSlaveTarget& target) {
  bool sclChanged = scl != lastScl;
  bool sdaChanged = sda != lastSda;
  if (sclChanged && sdaChanged) {
    // SDA must be stable around every SCL edge (setup and hold times). A
    // master that moves both lines at once breaks that rule; the outcome on
    // a real bus is a race, and the simulator takes it the way that shows
    // the fault: the SDA change lands while SCL is high, as START or STOP.
    if (scl) {
      RisingEdge(lastSda, target);
      sda ? Stop() : Start();
    } else {
      sda ? Stop() : Start();
      FallingEdge(target);
    }
  } else if (sclChanged) {
    scl ? RisingEdge(sda, target) : FallingEdge(target);
  } else if (sdaChanged && scl) {
    sda ? Stop() : Start();
  }
  // An SDA change while SCL is low is a data bit being set up (by the master
  // or by this slave's own output): no event.
  lastScl = scl;
  lastSda = sda;
}

void I2cSlave::SetResponding(bool isResponding) {
  responding = isResponding;
  if (!responding) {
    if (mode != Mode::Idle) mode = Mode::Ignore;
    pullsSdaLow = false;
  }
}

void I2cSlave::Start() {
  ++counts.starts;
  if (transferOpen) ++counts.repeatedStarts;
  transferOpen = true;
  // A START aborts whatever was going on, a read the master never ended
  // with STOP included. This slave cannot be pulling SDA low here: the
  // master could not have made SDA fall.
  mode = Mode::Address;
  clock = 0;
  shift = 0;
  acknowledge = false;
  pullsSdaLow = false;
}

void I2cSlave::Stop() {
  ++counts.stops;
  transferOpen = false;
  mode = Mode::Idle;
  clock = 0;
  acknowledge = false;
  pullsSdaLow = false;
}

void I2cSlave::RisingEdge(bool sda, I2cSlaveTarget& target) {
  ++counts.sclRisingEdges;
  switch (mode) {
    case Mode::Idle:
    case Mode::Ignore:
      return;
    case Mode::Address:
    case Mode::Write:
      if (clock < 8) {
        ReceiveBit(sda, target);
      } else {
        clock = 9;  // the acknowledge clock: this slave's own bit
      }
      return;
    case Mode::Read:
      if (clock < 8) {
        ++clock;  // the master samples the bit this slave set up
      } else {
        clock = 9;
        masterAcked = !sda;
        target.ByteRead(masterAcked);
      }
      return;
  }
}

// Bits arrive MSB first; the eighth one completes the byte.
void I2cSlave::ReceiveBit(bool sda, I2cSlaveTarget& target) {
  shift = static_cast<std::uint8_t>((shift << 1) | (sda ? 1 : 0));
  if (++clock < 8) return;
  if (mode == Mode::Address) {
    if (responding && (shift >> 1) == address7) {
      acknowledge = true;
      nextMode = (shift & 1) ? Mode::Read : Mode::Write;
      firstDataByte = true;
    } else {
      mode = Mode::Ignore;  // another device's address: silence until START/STOP
    }
    return;
  }
  target.ByteWritten(shift, firstDataByte);
  firstDataByte = false;
  acknowledge = true;
  nextMode = Mode::Write;
}

void I2cSlave::FallingEdge(I2cSlaveTarget& target) {
  switch (mode) {
    case Mode::Idle:
    case Mode::Ignore:
      return;
    case Mode::Address:
    case Mode::Write:
      // ACK: SDA held low from the eighth falling edge to the ninth, so it
      // is stable through the whole acknowledge clock.
      if (clock == 8 && acknowledge) pullsSdaLow = true;
      if (clock == 9) EndOfFrame(target);
      return;
    case Mode::Read:
      if (clock < 8) {
        DriveBit(7 - clock);
      } else if (clock == 8) {
        pullsSdaLow = false;  // SDA is the master's for its acknowledge bit
      } else {
        EndOfFrame(target);
      }
      return;
  }
}

// The falling edge that ends the ninth clock: the next byte frame begins.
void I2cSlave::EndOfFrame(I2cSlaveTarget& target) {
  pullsSdaLow = false;
  clock = 0;
  shift = 0;
  if (mode == Mode::Read && !masterAcked) {
    mode = Mode::Ignore;  // NACK: the master wants no more; stop driving
    return;
  }
  if (mode != Mode::Read) {
    acknowledge = false;
    mode = nextMode;
    if (mode != Mode::Read) return;
  }
  shift = target.ByteToRead();
  DriveBit(7);
}

void I2cSlave::DriveBit(unsigned bit) {
  pullsSdaLow = ((shift >> bit) & 1) == 0;
}

}  // namespace vela::sim
