#ifndef VELA_BOARD_XC9500PROGRAMMER_H
#define VELA_BOARD_XC9500PROGRAMMER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vela/board/XCPort.h"
#include "vela/data/XC9500Device.h"

// In-system programming of the board's 5 V XC9500 CPLD through the fast JTAG
// shifter, in the order the vendor's tools use: IDCODE and protection check,
// ISPEN, erase of both areas (FBULK), ISPEX, ISPEN, one FPGM pass over every
// word in address order, ISPEX, ISPEN, one FVFY pass, ISPEX, BYPASS.
//
// The algorithm follows public documentation of the part and the simulated
// part built from it; nobody has checked it on a real chip.
//
// Every wait goes through the board's Wait, which never ends early, and the
// TAP stays in Run-Test/Idle for all of it (leaving it sooner aborts the
// operation):
//   erase, per area          1.3 s ("used parts may need 2 s": see retries)
//   program pulse, per word  the device's (XC9536 640 us, XC9572 320 us,
//                            XC95108 160 us; the XC9572's is unsure, see
//                            data/XC9500Device.cpp)
//   after ISPEX              100 TCK and at least 100 us
//   read one word            1 TCK
// The times can be made longer, never shorter.

// Instructions (IR 8 bits).
namespace xc9500 {
constexpr unsigned irIspen = 0xE8;
constexpr unsigned irFpgm = 0xEA;
constexpr unsigned irFbulk = 0xED;
constexpr unsigned irFvfy = 0xEE;
constexpr unsigned irIspex = 0xF0;
constexpr unsigned irUsercode = 0xFD;
constexpr unsigned irIdcode = 0xFE;
constexpr unsigned irBypass = 0xFF;
constexpr unsigned irLength = 8;
// IR capture: bits 1-0 are 01 on every IEEE 1149.1 part; the XC9500 adds
// write protect (bit 2), read protect (bit 3) and ISP mode (bit 4).
constexpr unsigned irCaptureFixedMask = 0x03;
constexpr unsigned irCaptureFixed = 0x01;
constexpr unsigned irCaptureWriteProtect = 0x04;
constexpr unsigned irCaptureReadProtect = 0x08;

constexpr unsigned eraseMs = 1300;
constexpr unsigned ispexClocks = 100;
constexpr unsigned ispexUs = 100;
constexpr unsigned verifyClocks = 1;
// A word whose status is not 11 is pulsed again, up to this many pulses in all.
constexpr unsigned maxPulses = 32;
// An erase whose status says "not finished" is given one more erase time
// before the run stops: parts that were erased many times may need up to 2 s.
constexpr unsigned maxErases = 2;

// The FBULK words: every address bit below the area bit set, data FF.
inline std::uint32_t BulkEraseWord(unsigned area) {
  return XC9500ConfigWord((area << 12) | 0xFFF, 0xFF, xc9500ControlStart);
}
// The ISPEN data register on entry before verify: all ones but the top three
// bits (07 for the XC9536's 6 bits, 1F for 8, 07F for 10), as the vendor's
// flow loads it.
inline std::uint32_t IspEnableVerifyValue(const XC9500Device& device) {
  return (1u << (device.IspEnableBits() - 3)) - 1;
}
// The data bits a word carries: the column's fuses, 0 above them.
std::uint32_t WordData(const XC9500Word& word, const std::vector<std::uint8_t>& fuses);
// The data bits verify compares: the column's fuses but the write-protect bit.
std::uint32_t VerifyMask(const XC9500Word& word);
}  // namespace xc9500

// Longer waits than the part's own, from the command line.
struct XC9500Timing {
  unsigned eraseMs = xc9500::eraseMs;  // per area
  unsigned pulseUs = 0;                // 0: the device's program pulse
  unsigned PulseUs(const XC9500Device& device) const {
    return pulseUs > device.programPulseUs ? pulseUs : device.programPulseUs;
  }
  unsigned EraseMs() const { return eraseMs > xc9500::eraseMs ? eraseMs : xc9500::eraseMs; }
};

// What a run came to.
enum class XC9500Outcome {
  Done,
  NoChip,         // the IDCODE is of no XC9500 this programs (an XL part is named)
  WrongChip,      // the chip is not the one the file is for
  NotXC9500,      // the IR capture is not that of an XC9500
  WriteProtected, // program and erase refused
  ReadProtected,  // read-back refused: the fuses read as all 1s
  EraseFailed,
  ProgramFailed,
  VerifyFailed,   // verify or blank check found differences
};

struct XC9500Result {
  XC9500Outcome outcome = XC9500Outcome::Done;
  std::vector<std::string> lines;  // what went wrong, one message line each
  std::uint64_t differences = 0;   // words that differed (verify, blank check)
  bool Ok() const { return outcome == XC9500Outcome::Done; }
};

class XC9500Programmer {
 public:
  // Called with the phase ("erase", "program", "verify", "read") and the
  // words done of the total, as the run goes.
  using Progress = std::function<void(const char* phase, std::uint64_t done, std::uint64_t total)>;

  XC9500Programmer(XCPort& board, XC9500Timing timing = XC9500Timing(), Progress progress = Progress());

  // Reads the IDCODE and the IR capture. Every run below starts with it;
  // Identify alone is for the callers that want the chip first.
  XC9500Result Identify();
  const XC9500Device* Device() const { return device; }
  std::uint32_t Idcode() const { return idcode; }
  unsigned IrCapture() const { return irCapture; }

  // `expected`, when not null, is the device the caller's file is for.
  XC9500Result Program(const std::vector<std::uint8_t>& fuses, const XC9500Device* expected, bool verify);
  XC9500Result Verify(const std::vector<std::uint8_t>& fuses, const XC9500Device* expected);
  XC9500Result Erase();
  XC9500Result BlankCheck();
  XC9500Result Read(std::vector<std::uint8_t>& fuses);
  XC9500Result Usercode(std::uint32_t& usercode);

  // Mismatches shown one by one before they are only counted.
  static constexpr unsigned differencesShown = 10;

 private:
  struct Run;
  XCPort& board;
  XC9500Timing timing;
  Progress progress;
  const XC9500Device* device = nullptr;
  std::uint32_t idcode = 0;
  unsigned irCapture = 0;
};

// "FB 2, row 17, column 3 (address 0x0422B)", or "FB 0, UIM 1, row 4, column 2 ..."
std::string XC9500WordName(const XC9500Word& word);

#endif
