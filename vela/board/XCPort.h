#ifndef VELA_BOARD_XCPORT_H
#define VELA_BOARD_XCPORT_H

#include <iosfwd>
#include <memory>
#include <string>

#include "vela/data/Bitstream.h"
#include "vela/data/HexRecord.h"
#include "vela/data/RAMScanRegister.h"
#include "vela/ports/JTAGPort.h"
#include "vela/support/VelaError.h"

// The abstract board: one board of the Vela line on one parallel port,
// whatever programmable chip it carries. It owns the JTAG port, keeps the
// chip type, runs the file-driven operations on the board-specific slots and
// holds the one calibrated delay of the system.
class XCPort {
 public:
  // Port inversion masks (logical level = register bit XOR mask):
  //   data 0x03    the board's inversion: data bits 0 and 1 drive the open-drain
  //                transistors that pull SCL/SDA (and the pulse-programming
  //                lines) low when the bit is 1; the PC port does not invert them.
  //   status 0x00  none applied: the PC port's hardware inverts Busy (bit 7,
  //                TDO), and the board's TDO buffer inverts it back, so the
  //                register bit already is TDO.
  //   control 0x09 undoes the PC port's hardware inversion of nStrobe (bit 0)
  //                and nSelectIn (bit 3, TDI, wired straight on the board).
  //                nAutoFd (bit 1, TCK) is inverted by the port too, and once
  //                more on the board, so it needs no mask; nInit (bit 2, TMS)
  //                is inverted nowhere.
  static constexpr unsigned dataInvMask = 0x03;
  static constexpr unsigned statusInvMask = 0x00;
  static constexpr unsigned controlInvMask = 0x09;

  XCPort(VelaError* err, unsigned portNum);
  XCPort(const XCPort&) = delete;
  XCPort& operator=(const XCPort&) = delete;

  // The chip type from the first decimal digit of the name on, at most 7
  // characters, upper case ("XC95108PC84" gives 95108PC). False, and
  // "UNKNOWN", for a name without a digit.
  bool SetChipType(const std::string& type);
  const std::string& GetChipType() const { return chipType; }
  bool IsInitialized() const { return initialized; }

  // The board's port, for the routines that stand beside the board classes
  // (SVF player, chip identification) and for tests.
  JTAGPort& GetJTAGPort() { return jtagPort; }
  const RAMScanRegister* GetBSR() const { return bsr.get(); }
  const Bitstream* GetInstr() const { return instr.get(); }

  // File-driven operations: an empty name returns false at once; a file that
  // cannot be opened is a fatal error.
  bool UploadRAMToFile(const std::string& fileName, unsigned loAddr, unsigned hiAddr);
  bool DownloadRAMFromFile(const std::string& fileName);
  bool ConfigureFromFile(const std::string& fileName);
  bool DownloadBinaryFromFile(const std::string& fileName);

  // Busy-waits `duration` microseconds (units 1, or any value but 1000) or
  // milliseconds (units 1000). Never shorter than asked; see driver/Delay.h.
  // The time passes on the port's clock (driver/PortDriver.h): on a real
  // port the host's, on the simulated board its own.
  void Wait(unsigned duration, unsigned units);
  // A wait that may be long (an erase, RUNTEST's minimum time): at least
  // `microseconds` on the port's clock, sleeping when long, and cut short
  // once a signal asks the process to stop (support/Interrupt.h), which it
  // looks at at least every 10 ms. False when it was cut short.
  bool WaitInterruptibly(std::uint64_t microseconds);

  // Pulse-width serial programming on data bits 0 (pulses) and 1 (held at 0
  // for the whole sequence). A bit is 150 us; its low phase tells its value.
  void SendStartPulse();
  void SendPulseBit(unsigned bit);
  void SendPulseByte(unsigned value);
  void SendPulseWord9(unsigned value);
  void ProgramDivisor(int divisor, int noPrescale);

  // The board-specific operations, in slot order.
  virtual bool Initialize() = 0;
  virtual bool DownloadRAM(std::istream& is) = 0;
  virtual void WriteRAM(const HexRecord& hx) = 0;
  virtual bool UploadRAM(std::ostream& os, unsigned loAddr, unsigned hiAddr) = 0;
  virtual void ReadRAM(HexRecord& hx, unsigned loAddr, unsigned hiAddr) = 0;
  virtual bool Configure(std::istream& is) = 0;
  virtual bool DownloadBinary(std::istream& is) = 0;

 protected:
  // Boards are owned as their concrete class; the seven slots above are the
  // only virtual operations, so the destructor is not one of them.
  ~XCPort() = default;

  // Reports the fatal "could not open" message; false once the reporter
  // returns (it only does in fuzz builds).
  bool ReportOpenFailure(const std::string& fileName);
  // The fatal "could not read" message, with its cause.
  bool ReportReadFailure(const std::string& fileName, const std::string& cause);

  JTAGPort jtagPort;
  std::string chipType;
  std::unique_ptr<RAMScanRegister> bsr;
  std::unique_ptr<Bitstream> instr;
  bool initialized;
};

#endif
