#ifndef VELA_PORTS_I2CPORT_H
#define VELA_PORTS_I2CPORT_H

#include "vela/board/XC95Port.h"
#include "vela/support/VelaError.h"

// An I2C bus master bit-banged on single parallel-port lines: SCL and SDA are
// driven through two data-register bits and SDA is sampled on a status bit.
// All levels are logical ones as the board's port presents them: 1 releases a
// line (high on the bus), 0 pulls it low. The class is a whole XC95 board as
// well; it only adds the bus.
// What one transaction came to, as a value: whether every byte the master
// sent was acknowledged and, when one was not, which (0 is the address byte).
struct I2CResult {
  bool acknowledged = true;
  unsigned unacknowledgedByte = 0;
};

class I2CPort : public XC95Port {
 public:
  I2CPort(VelaError* err, unsigned portNum, unsigned sclPos, unsigned sdawPos, unsigned sdarPos, unsigned delay);

  // One write transaction: START, the n bytes (the first is the slave
  // address with the write direction), STOP. A byte that is not acknowledged
  // ends the transaction with a STOP and a minor error.
  void Write(unsigned n, const unsigned char* bytes);

  // n header bytes (a repeated START before the last one when n > 1), then m
  // bytes received into buffer. No STOP follows, so the bus is left with SCL
  // low and SDA released. A header byte that is not acknowledged leaves
  // buffer untouched.
  void Read(unsigned n, const unsigned char* bytes, unsigned m, unsigned char* buffer);

  // The same transactions for a program that makes many in one run: they
  // give their own outcome whatever was reported before, report nothing, and
  // always leave the bus idle with a STOP (after the byte that was not
  // acknowledged, or after the last byte). On a NACK in the header the
  // buffer is left untouched.
  I2CResult WriteTransaction(unsigned n, const unsigned char* bytes);
  I2CResult ReadTransaction(unsigned n, const unsigned char* header, unsigned m, unsigned char* buffer);

  // Bus primitives, each building on the ones before it.
  void SetSCL(unsigned b);
  void SetSDA(unsigned b);
  unsigned GetSDA();
  void PulseSCL();
  void Start();
  void Stop();
  void WriteBit(unsigned b);
  unsigned ReadBit();
  void SendAck(unsigned b);
  unsigned GetAck();
  void WriteByte(unsigned byte);
  // The byte's eight bits and the slave's acknowledge, which it gives (0
  // acknowledged); no STOP and no message either way.
  unsigned SendByte(unsigned byte);
  // Receives one byte and answers it with `ack`: 1 (not-acknowledge) ends a
  // read, 0 asks the slave for another byte.
  unsigned ReadByte(unsigned ack = 1);

  // How often a driven line (SCL at every change, SDA before a read) is read
  // back from the data register before giving up: a latch follows at once, so
  // running out means no port answers there.
  static constexpr unsigned maxLineReadBacks = 1000;

 private:
  // The level this master last drove on a data-register line (not the bus).
  unsigned GetData(unsigned loPos, unsigned hiPos);
  // Reads the data-register line back until it shows b; reports a fatal
  // error naming the line when it never does.
  bool LineFollows(const char* line, unsigned pos, unsigned b);
  void BusWait();

  unsigned sclPos;
  unsigned sdawPos;
  unsigned sdarPos;
  unsigned delay;
};

#endif
