#ifndef VELA_BOARD_XC95PORT_H
#define VELA_BOARD_XC95PORT_H

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "vela/board/XCPort.h"

// A Vela Board with an XC9572 or XC95108 CPLD (PC84) whose pins carry the
// board RAM: 17 address lines, 8 data lines, and active-low chip enable,
// output enable and write enable. The RAM is reached only through the
// CPLD's boundary-scan register under EXTEST; the CPLD is configured by
// playing an SVF stream.
class XC95Port : public XCPort {
 public:
  XC95Port(VelaError* err, unsigned portNum);

  bool Initialize() override;
  bool DownloadRAM(std::istream& is) override;
  void WriteRAM(const HexRecord& hx) override;
  bool UploadRAM(std::ostream& os, unsigned loAddr, unsigned hiAddr) override;
  void ReadRAM(HexRecord& hx, unsigned loAddr, unsigned hiAddr) override;
  bool Configure(std::istream& is) override;
  bool DownloadBinary(std::istream& is) override;

  // The transfers for a program that shows its own progress and can be
  // stopped: the callbacks take the place of the '.' marks, and the outcome
  // is a value.
  struct TransferCallbacks {
    // After each record, with the records and data bytes moved so far.
    std::function<void(std::uint64_t records, std::uint64_t bytes)> progress;
    // Asked before each record: true stops the transfer there, and it ends
    // as a whole one does (RAM deselected, TAP reset: the pins go back to
    // the CPLD).
    std::function<bool()> cancel;
  };
  struct TransferResult {
    bool ok = false;         // no error was reported (a cancelled transfer can be ok)
    bool cancelled = false;  // `cancel` stopped it before its end
    std::uint64_t records = 0;
    std::uint64_t bytes = 0;  // data bytes written into the RAM or read out of it
  };
  TransferResult DownloadRAM(std::istream& is, const TransferCallbacks& callbacks);
  TransferResult UploadRAM(std::ostream& os, unsigned loAddr, unsigned hiAddr, const TransferCallbacks& callbacks);

  void ResetTAP();
  // Four TCK pulses; before each, TDI = bit 0 and TMS = bit 1 of pairs, then
  // pairs moves down by two bits.
  void ClockTDITMS(unsigned char pairs);

  // One past the largest RAM address (17 address lines).
  static constexpr unsigned ramEnd = 0x20000;

 private:
  // A RAM transfer runs between these two: the CPLD in EXTEST, the RAM
  // selected, the TAP waiting in Shift-DR between scans.
  // Both forms of each transfer; no callbacks means the '.' marks.
  TransferResult Download(std::istream& is, const TransferCallbacks* callbacks);
  TransferResult Upload(std::ostream& os, unsigned loAddr, unsigned hiAddr, const TransferCallbacks* callbacks);
  bool OpenTransfer();
  void CloseTransfer();
  // Scans the image into the register and comes back to Shift-DR through
  // Update-DR (which puts the image on the pins) and Capture-DR (which samples
  // them).
  void ScanBSR();
  void NextDRScan();
  bool ReportBadStream();
  void ReportBeyondRAM(const HexRecord& hx);
  void ReportBadRecord(const std::string& text);
};

#endif
