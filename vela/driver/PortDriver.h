#ifndef VELA_DRIVER_PORTDRIVER_H
#define VELA_DRIVER_PORTDRIVER_H

#include <cstdint>

namespace vela {

// The hardware seam: one byte read from or written to a 16-bit I/O address,
// each done at once and in call order. Backends: the recording driver of the
// unit tests, Linux ppdev, direct port I/O, a Windows port-driver DLL and
// the simulated board.
//
// The port is also the board's clock. Whatever paces or times the board
// (waits, TCK rates, clock frames) asks the port for the time and for its
// waits, never the host, so that a board that keeps its own time (the
// simulated one) is timed by it.
//   - A backend on real hardware keeps both defaults: NowNs reads the host's
//     monotonic clock, and Wait spends the time on the host with the
//     calibrated wait (driver/Delay.h), as it always has.
//   - A backend that buffers accesses (a USB adapter) sends what it holds
//     before it waits, then waits as the default does.
//   - A backend that wraps another (a counter, a recorder) passes both calls
//     on to it, as it does its reads and writes.
//   - The simulated board answers NowNs from its own clock, which its
//     accesses and waits move on; its Wait moves that clock and, unless its
//     waits are set to be fast, spends the time on the host too.

// Parallel port 1's three registers as the port classes address them (the
// board's port; a backend at another base maps them there).
constexpr std::uint16_t dataAddress = 0x378;
constexpr std::uint16_t statusAddress = 0x379;
constexpr std::uint16_t controlAddress = 0x37A;

class JtagEngine;

// The bulk scan call (Scan below) is where a JTAG master that keeps its own
// copy of the control register (ports/JTAGShifter.h) meets the backend: a
// whole run of TCK cycles in one call, each cycle the same accesses the
// master would make one by one. The default makes exactly those accesses
// through Read and Write, so every backend, the recording driver of the
// tests included, sees them as before; a backend that can do better (the
// simulated board, a USB adapter that sends a scan in one transfer)
// overrides it and must leave the board as those accesses would.
struct ScanCycles {
  std::uint16_t controlAddress = 0;  // where the TCK, TMS and TDI lines are written
  std::uint16_t statusAddress = 0;   // where TDO is read
  // The control byte as written for TCK low, TMS 0 and TDI 0 (inversions
  // applied), and the bits to flip in it for TCK, TMS and TDI high.
  std::uint8_t low = 0;
  std::uint8_t tckFlip = 0, tmsFlip = 0, tdiFlip = 0;
  // TDO: the status byte's bit, and whether the line reads inverted there.
  unsigned tdoPos = 0;
  bool tdoInverted = false;
  // The bits, 32 a word, bit 0 of word 0 first. TMS is high on the last
  // bit only when `exit`, unless `tms` gives each bit's TMS in the same
  // layout (a TAP move), when `exit` is not looked at.
  unsigned length = 0;
  bool exit = false;
  const std::uint32_t* tdi = nullptr;
  const std::uint32_t* tms = nullptr;
  // Where TDO is read (one status read before the rising edge), as a mask
  // of the same layout; null: nowhere. `tdo` receives the bits read (0
  // elsewhere); it may be `tdi` itself, each word of tdi being taken before
  // that word of tdo is stored.
  const std::uint32_t* capture = nullptr;
  std::uint32_t* tdo = nullptr;

  // The accesses the cycles stand for: two writes a bit, a read a bit
  // captured.
  std::uint64_t Writes() const { return 2 * static_cast<std::uint64_t>(length); }
  std::uint64_t Reads() const;
};

class PortDriver {
 public:
  // How a wait is spent on the host: the calibrated loop (then the clock
  // polled) or the clock polled, both as XCPort::Wait has them; or
  // interruptible: a long wait sleeps and ends early once a signal asked the
  // process to stop (driver/Delay.h, SleepOrRun).
  enum class WaitKind { Loop, Poll, Interruptible };

  virtual ~PortDriver() = default;
  virtual std::uint8_t Read(std::uint16_t address) = 0;
  virtual void Write(std::uint16_t address, std::uint8_t value) = 0;

  // The board's time in nanoseconds from an arbitrary start; it never goes
  // back.
  virtual std::uint64_t NowNs();
  // Lets at least `ns` nanoseconds pass on the board; returns how many did
  // (less than `ns` only for an interrupted wait).
  virtual std::uint64_t Wait(std::uint64_t ns, WaitKind kind);

  // A backend that clocks JTAG itself (an FTDI adapter) gives its engine
  // here, for the fast shifter; null for one that only has registers.
  virtual JtagEngine* Engine() { return nullptr; }

  // The cycles of `cycles`, each bit in order: a write of the control byte
  // with TCK low and that bit's TMS and TDI, a status read where it is
  // captured, then a write of the same byte with TCK high.
  virtual void Scan(const ScanCycles& cycles);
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
