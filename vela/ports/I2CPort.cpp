#include "vela/ports/I2CPort.h"

#include <ostream>

#include "vela/support/Check.h"
#include "vela/support/Report.h"

I2CPort::I2CPort(VelaError* err, unsigned portNum, unsigned sclPos, unsigned sdawPos, unsigned sdarPos,
                 unsigned delay)
    : XC95Port(err, portNum), sclPos(sclPos), sdawPos(sdawPos), sdarPos(sdarPos), delay(delay) {}

unsigned I2CPort::GetData(unsigned loPos, unsigned hiPos) { return jtagPort.GetData(loPos, hiPos); }

void I2CPort::BusWait() { Wait(delay, 1); }

// A data latch reads back what was written at once. When it does not, there
// is no port behind the address, and waiting longer would only hang the bus
// code: say so and stop.
bool I2CPort::LineFollows(const char* line, unsigned pos, unsigned b) {
  for (unsigned i = 0; i < maxLineReadBacks; ++i) {
    if (GetData(pos, pos) == b) return true;
  }
  return vela::ReportFatal(*jtagPort.GetErr(), line, " line on data bit ", pos, " of parallel port ",
                           jtagPort.GetPortNum(), " does not read back the level written (no port at its address?)\n");
}

void I2CPort::SetSCL(unsigned b) {
  jtagPort.SetData(b, sclPos, sclPos);
  LineFollows("SCL", sclPos, b & 1);
}

void I2CPort::SetSDA(unsigned b) { jtagPort.SetData(b, sdawPos, sdawPos); }

unsigned I2CPort::GetSDA() { return jtagPort.GetStatus(sdarPos, sdarPos); }

void I2CPort::PulseSCL() {
  SetSCL(1);
  BusWait();
  SetSCL(0);
  BusWait();
}

// Both lines are brought up without a STOP: SDA may only rise while SCL is
// low. A START is then SDA falling while SCL is high.
void I2CPort::Start() {
  if (GetData(sclPos, sclPos) == 1) {
    if (GetData(sdawPos, sdawPos) == 0) {
      SetSCL(0);
      SetSDA(1);
      SetSCL(1);
    }
  } else {
    SetSDA(1);
    SetSCL(1);
  }
  SetSDA(0);
  BusWait();
  SetSCL(0);
  BusWait();
}

// SDA rising while SCL is high.
void I2CPort::Stop() {
  VELA_CHECK(GetData(sclPos,sclPos)==0);
  SetSDA(0);
  BusWait();
  SetSCL(1);
  BusWait();
  SetSDA(1);
  BusWait();
}

// Data changes only while SCL is low; the slave samples it on the SCL pulse.
void I2CPort::WriteBit(unsigned b) {
  VELA_CHECK(GetData(sclPos,sclPos)==0);
  SetSDA(b);
  BusWait();
  PulseSCL();
}

// SDA must be released, or the master would read its own low level.
unsigned I2CPort::ReadBit() {
  VELA_CHECK(GetData(sclPos,sclPos)==0);
  VELA_CHECK(GetData(sdawPos,sdawPos)==1);
  SetSCL(1);
  BusWait();
  unsigned bit = GetSDA();
  SetSCL(0);
  BusWait();
  return bit;
}

// The master's acknowledge bit after a received byte: 0 acknowledges.
void I2CPort::SendAck(unsigned b) {
  VELA_CHECK(GetData(sclPos,sclPos)==0);
  SetSDA(b);
  BusWait();
  PulseSCL();
}

// The slave's acknowledge: it pulls SDA low during the ninth clock.
unsigned I2CPort::GetAck() {
  VELA_CHECK(GetData(sclPos,sclPos)==0);
  SetSDA(1);
  BusWait();
  SetSCL(1);
  BusWait();
  unsigned ack = GetSDA();
  SetSCL(0);
  BusWait();
  return ack;
}

unsigned I2CPort::SendByte(unsigned byte) {
  for (unsigned mask = 0x80; mask != 0; mask >>= 1) WriteBit((byte & mask) != 0 ? 1 : 0);
  return GetAck();
}

void I2CPort::WriteByte(unsigned byte) {
  if (SendByte(byte) == 1) {
    // Free the bus before reporting, so it is idle whatever the caller does.
    Stop();
    jtagPort.GetErr()->SimpleMsg(VelaErrorMinor, "Transmission NACK'ed");
  }
}

unsigned I2CPort::ReadByte(unsigned ack) {
  SetSDA(1);
  BusWait();
  // The bits are sampled with SDA released; a data latch that did not take
  // the release is a port fault, reported here rather than taken for a bit.
  if (!LineFollows("SDA", sdawPos, 1)) return 0;
  unsigned result = 0;
  for (unsigned mask = 0x80; mask != 0; mask >>= 1) {
    if (ReadBit() == 1) result |= mask;
  }
  SendAck(ack);
  return result;
}

void I2CPort::Write(unsigned n, const unsigned char* bytes) {
  Start();
  for (unsigned i = 0; i < n; ++i) {
    WriteByte(bytes[i]);
    if (jtagPort.GetErr()->IsError()) return;
  }
  Stop();
}

void I2CPort::Read(unsigned n, const unsigned char* bytes, unsigned m, unsigned char* buffer) {
  Start();
  for (unsigned i = 0; i < n; ++i) {
    // The last header byte is the slave address with the read direction; the
    // repeated START turns the bus round without giving it up.
    if (i == n - 1 && i > 0) Start();
    WriteByte(bytes[i]);
    if (jtagPort.GetErr()->IsError()) return;
  }
  // Every byte but the last is acknowledged, so the slave goes on sending;
  // the not-acknowledge on the last one tells it to stop.
  for (unsigned j = 0; j < m; ++j) buffer[j] = static_cast<unsigned char>(ReadByte(j + 1 < m ? 0 : 1));
}

I2CResult I2CPort::WriteTransaction(unsigned n, const unsigned char* bytes) {
  I2CResult result;
  Start();
  for (unsigned i = 0; i < n && result.acknowledged; ++i) {
    if (SendByte(bytes[i]) == 1) result = I2CResult{false, i};
  }
  Stop();
  return result;
}

I2CResult I2CPort::ReadTransaction(unsigned n, const unsigned char* header, unsigned m, unsigned char* buffer) {
  Start();
  for (unsigned i = 0; i < n; ++i) {
    if (i == n - 1 && i > 0) Start();
    if (SendByte(header[i]) == 1) {
      Stop();
      return I2CResult{false, i};
    }
  }
  for (unsigned j = 0; j < m; ++j) buffer[j] = static_cast<unsigned char>(ReadByte(j + 1 < m ? 0 : 1));
  // The not-acknowledge on the last byte has released the slave; the STOP
  // gives the bus up, so that nothing the next transaction finds depends on
  // this one.
  Stop();
  return I2CResult{};
}
