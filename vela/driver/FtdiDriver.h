#ifndef VELA_DRIVER_FTDIDRIVER_H
#define VELA_DRIVER_FTDIDRIVER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vela/driver/JtagEngine.h"
#include "vela/driver/MpsseLink.h"
#include "vela/driver/PortDriver.h"

namespace vela {

// The MPSSE pins: 0-7 are ADBUS0-7, 8-15 ACBUS0-7. TCK, TDI, TDO and TMS are
// ADBUS0-3, fixed by the engine.
inline constexpr unsigned mpssePinCount = 16;
inline constexpr unsigned mpsseTck = 0, mpsseTdi = 1, mpsseTdo = 2, mpsseTms = 3;

// The cable from the adapter to the board's 25-pin connector. The JTAG lines
// are fixed (ADBUS0 TCK to pin 14, ADBUS1 TDI to pin 17, ADBUS2 TDO from pin
// 11, ADBUS3 TMS to pin 16); the decoder bus's three lines (which the board's
// clock receiver shares) are on general-purpose pins, ADBUS4-6 unless the
// wiring says otherwise.
struct FtdiWiring {
  unsigned scl = 4;      // to pin 2 (D0): high pulls the bus's SCL low
  unsigned sda = 5;      // to pin 3 (D1): high pulls SDA low
  unsigned sdaRead = 6;  // from pin 15 (nError): the SDA bus level
};

// Reads a wiring setting: "scl=ADBUS4,sda=ADBUS5,sdaread=ACBUS0" (any of the
// three, any order, any case; the others keep their default pins). False,
// with one line in `error`, for an unknown line or pin, a JTAG pin, or two
// lines on one pin.
bool ParseFtdiWiring(const std::string& text, FtdiWiring& wiring, std::string& error);
// "ADBUS4", "ACBUS0".
std::string MpssePinName(unsigned pin);

// The TCK rate an FTDI adapter runs at unless told otherwise: 6 MHz. The
// XC9500 takes 10 MHz at most; the adapter drives 3.3 V into a 5 V board over
// a parallel-port cable of a metre or two, whose edges ring and whose round
// trip (TCK out, TDO back, plus the CPLD's clock-to-output time) must fit in
// half a period: 83 ns at 6 MHz against about 17 ns at the adapter's 30 MHz.
inline constexpr std::uint32_t defaultFtdiTckHz = 6000000;

// The board on an FTDI FT232H/FT2232H adapter in MPSSE mode, through `link`.
// As a port driver it serves parallel port 1's three registers (0x378..0x37A)
// with the levels a PC's port would put on the connector's pins: each data or
// control register write is one GPIO write (0x80/0x82), each status read one
// GPIO read (0x81/0x83), sent at once, so the register path's timing is its
// own; the data and control registers read back the last value written, as a
// PC's do. As a JTAG engine it turns the fast shifter's scans and TAP moves
// into MPSSE clock commands, batched until a read is wanted or the program
// waits.
//
// The board inverts TCK behind pin 14 (nAutoFd), so the adapter's TCK pin is
// the TAP's TCK inverted: it idles high (TCK low at the chip, where the
// register path leaves it), the chip's rising edge is the pin's falling one,
// and the engine writes TDI and TMS on the pin's rising edge and reads TDO on
// its falling edge (opcodes 0x18, 0x1A, 0x3C, 0x3E, 0x4A, 0x6E), where a
// cable without the inversion would use 0x19/0x1B/0x39/0x3B/0x4B/0x6B. The
// board's TDO buffer inverts as well (pin 11, Busy): TDO read is inverted here.
// Unsure: that the engine puts the first bit out before the first edge when
// it writes on the second edge of each cycle (FTDI's SPI mode 2); the
// simulated adapter models it so.
class FtdiDriver : public PortDriver, public JtagEngine {
 public:
  // Checks that the engine answers (the bad opcode 0xAA comes back as 0xFA
  // 0xAA), sets the clock (divide-by-5, adaptive and three-phase clocking
  // off, loopback off, the divisor for `tckHz`, which must be 92 Hz to
  // 30 MHz) and the pins' directions and rest levels. Null, with one line
  // naming the cause in `error`, when the adapter does not answer.
  static std::unique_ptr<FtdiDriver> Start(std::unique_ptr<MpsseLink> link, const FtdiWiring& wiring,
                                           std::uint32_t tckHz, std::string& error);
  ~FtdiDriver() override;

  // The rate the divisor gives (at most the one asked).
  std::uint32_t TckHz() const { return tckHz; }
  const FtdiWiring& Wiring() const { return wiring; }

  // A failure of the link after the start means the adapter went away:
  // one line on standard error, exit status 1 (as ppdev's does).
  std::uint8_t Read(std::uint16_t address) override;
  void Write(std::uint16_t address, std::uint8_t value) override;
  JtagEngine* Engine() override { return this; }
  // The host's clock and waits, as a real backend's; both send the queue
  // first, so that a wait comes after what the board was told before it.
  std::uint64_t NowNs() override;
  std::uint64_t Wait(std::uint64_t ns, WaitKind kind) override;

  void Cycles(unsigned count, std::uint32_t tms, unsigned tdi) override;
  void Idle(std::uint64_t count, unsigned tms, unsigned tdi) override;
  void Scan(const std::uint32_t* tdi, unsigned length, bool exit, std::uint32_t* tdo,
            const std::vector<unsigned>* positions) override;
  // The port's bulk scan call, beside the engine's scan of the same name.
  using PortDriver::Scan;
  unsigned ClockReading(unsigned tms, unsigned tdi) override;
  void Sync() override;
  bool LimitClockPeriod(std::uint64_t ns) override;

  // The pins' levels and the directions the driver last set (bit n: pin n).
  std::uint16_t PinLevels() const { return levels; }
  std::uint16_t PinOutputs() const { return outputs; }

 private:
  // A read whose byte comes back in a batch: `bits` TDO bits (LSB first)
  // from bit `shift` of the batch's answer byte `index` on, stored from bit
  // `first` of `words`.
  struct PendingRead {
    std::uint32_t* words;
    unsigned first;
    unsigned bits;
    unsigned shift;
    std::size_t index;
  };

  FtdiDriver(std::unique_ptr<MpsseLink> link, const FtdiWiring& wiring);
  bool Send(std::string& error);
  void SendOrEnd();
  void Fail(const std::string& error);
  void QueueGpio(bool high);
  void SetPin(unsigned pin, bool level);
  void EnsureTckIdle();
  void QueueDivisor(std::uint32_t hz);
  void QueueTms(unsigned count, std::uint32_t tms, unsigned tdi, std::uint32_t* tdo, unsigned first);
  void QueueTdi(const std::uint32_t* tdi, unsigned from, unsigned count, std::uint32_t* tdo);
  void Expect(std::uint32_t* words, unsigned first, unsigned bits, unsigned shift);
  void AfterClocks(unsigned tms, unsigned tdi);

  std::unique_ptr<MpsseLink> link;
  FtdiWiring wiring;
  std::uint32_t tckHz = defaultFtdiTckHz;
  std::uint32_t baseTckHz = defaultFtdiTckHz;
  std::uint16_t levels = 0;
  std::uint16_t outputs = 0;
  std::uint8_t data = 0x00;     // the data register as last written
  std::uint8_t control = 0x00;  // the control register as last written (or as the clocks left it)
  std::vector<std::uint8_t> queue;
  std::vector<PendingRead> reads;
  std::size_t readBytes = 0;
};

}  // namespace vela

#endif
