#ifndef VELA_BOARD_XC9500PROGRAMMER_H
#define VELA_BOARD_XC9500PROGRAMMER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vela/board/XCPort.h"
#include "vela/data/XC9500Device.h"

// In-system programming of the board's 5 V XC9500 CPLD through the fast JTAG
// shifter:
//   IDCODE and protection check; ISPEN; erase: FBULK of both areas on a part
//   of revision 2 and up, FERASE of every FB's two areas below (IDCODE bits
//   31-28: the early steppings have no bulk erase); ISPEX; ISPEN;
//   program: the first word with FPGM (address, data, control 10), every
//   later one with FPGMI (data and control only: the part steps to the next
//   address), each shift bringing out the status of the word before, then
//   FPGM and the last word shifted twice, the repeat (control 10 again, the
//   same data) bringing out its status as in the vendor's files; every
//   read- and write-protect fuse is left erased in this pass; ISPEX; ISPEN;
//   verify: FVFY and the first word in full, then FVFYI, each 10-bit shift
//   bringing out the data and status of the word before (checked whole but
//   the write-protect fuse), a neutral shift for the last one; the first
//   word of each FB is read alone as a checkpoint: a neutral shift for the
//   word in flight, FVFY, that word and the next in full, the second
//   bringing out the first one's whole echo (address, data, status 11),
//   then FVFYI again; ISPEX;
//   or, with whole words (the vendor's flow), FVFY for every word, sent as
//   programmed, each shift bringing out the word before read back whole,
//   the last one sent twice; ISPEX;
//   protection last: only once the rest has verified, the words that hold
//   programmed protect fuses, one by one with FPGM, each with its repeat;
//   ISPEX; BYPASS.
// A read-protecting design is so verified before it locks itself.
// On the parallel port program + verify costs about 74 port accesses a
// word, erase included (bench/xc9500_program.sh), 125 with whole words,
// whose verify alone is 93 a word against the default's 42.
//
// A write-protected part is refused unless asked to unlock it: an erase of
// address 0x1AA55 lifts the protection for the ISP session (ISPEX or a reset
// brings it back from the fuses), and the erase that follows clears it.
//
// A word whose status is not 11 is pulsed again on its own with FPGM, up to
// 32 pulses in all. Recycled parts are known to report a failed status for
// words that then read back right: a word that still fails is noted, the run
// goes on, and verify decides (the words are named either way).
//
// The algorithm follows public documentation of the part and the simulated
// part built from it; nobody has checked it on a real chip.
//
// Every wait goes through the board's Wait, which never ends early, and the
// TAP stays in Run-Test/Idle for all of it (leaving it sooner aborts the
// operation, and so does reading the status: a retry is a new erase):
//   erase, per area          2.5 s by default (the vendor's files wait 1.3 s;
//                            used parts were measured to need 2 s)
//   program pulse, per word  the device's (XC9536 640 us, XC9572 320 us,
//                            XC95108 160 us; the XC9572's is unsure, see
//                            data/XC9500Device.cpp)
//   after ISPEX              100 TCK and at least 100 us
//   read one word            1 TCK
// The pulse can be made longer, never shorter; the erase no shorter than
// the vendor's 1.3 s.

// Instructions (IR 8 bits).
namespace xc9500 {
constexpr unsigned irIspen = 0xE8;
constexpr unsigned irFpgm = 0xEA;
constexpr unsigned irFpgmi = 0xEB;
constexpr unsigned irFerase = 0xEC;
constexpr unsigned irFbulk = 0xED;
constexpr unsigned irFvfy = 0xEE;
constexpr unsigned irFvfyi = 0xEF;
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

constexpr unsigned eraseMs = 2500;        // the default wait of one erase
constexpr unsigned eraseMinimumMs = 1300;  // the vendor's, the shortest taken
// Parts below this revision (IDCODE bits 31-28) have no bulk erase.
constexpr unsigned bulkEraseRevision = 2;
// The address whose erase unlocks a write-protected part for the session.
constexpr std::uint32_t unlockAddress = 0x1AA55;
// ISPDATA, the register of FPGMI and FVFYI: data << 2 | control.
constexpr unsigned dataBits = 10;
constexpr unsigned ispexClocks = 100;
constexpr unsigned ispexUs = 100;
constexpr unsigned verifyClocks = 1;
// A word whose status is not 11 is pulsed again, up to this many pulses in all.
constexpr unsigned maxPulses = 32;
// An erase whose status says "not finished" is started once more before the
// run stops (reading the status ended the first: this is a new erase).
constexpr unsigned maxErases = 2;

// The FBULK words: every address bit below the area bit set, data FF.
inline std::uint32_t BulkEraseWord(unsigned area) {
  return XC9500ConfigWord((area << 12) | 0xFFF, 0xFF, xc9500ControlStart);
}
// The FERASE word of one FB's main (0) or UIM (1) area.
inline std::uint32_t BlockEraseWord(unsigned fb, unsigned area) {
  return XC9500ConfigWord((fb << 13) | (area << 12) | 0xFFF, 0xFF, xc9500ControlStart);
}
inline bool HasBulkErase(std::uint32_t idcode) { return (idcode >> 28) >= bulkEraseRevision; }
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
// The fuse map without its protection: every read- and write-protect fuse
// erased, as the main pass programs it.
std::vector<std::uint8_t> WithoutProtection(const XC9500Device& device, const std::vector<std::uint8_t>& fuses);
// The words that hold a programmed protect fuse, in address order.
std::vector<unsigned> ProtectWords(const XC9500Device& device, const std::vector<std::uint8_t>& fuses);
}  // namespace xc9500

// Longer waits than the part's own, from the command line.
struct XC9500Timing {
  unsigned eraseMs = xc9500::eraseMs;  // per area
  unsigned pulseUs = 0;                // 0: the device's program pulse
  unsigned PulseUs(const XC9500Device& device) const {
    return pulseUs > device.programPulseUs ? pulseUs : device.programPulseUs;
  }
  unsigned EraseMs() const { return eraseMs > xc9500::eraseMinimumMs ? eraseMs : xc9500::eraseMinimumMs; }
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
  Interrupted,    // Ctrl-C: stopped at a safe point, the part out of ISP mode
};

struct XC9500Result {
  XC9500Outcome outcome = XC9500Outcome::Done;
  std::vector<std::string> lines;  // what went wrong, one message line each
  std::uint64_t differences = 0;   // words that differed (verify, blank check)
  bool Ok() const { return outcome == XC9500Outcome::Done; }
};

class XC9500Programmer {
 public:
  // Called with the phase ("erase", "program", "verify", "read", "protect")
  // and the words (areas for erase) done of the total, as the run goes.
  using Progress = std::function<void(const char* phase, std::uint64_t done, std::uint64_t total)>;
  // A line for the user as the run goes: a warning, or a detail for -v.
  using Message = std::function<void(bool warning, const std::string& text)>;

  XC9500Programmer(XCPort& board, XC9500Timing timing = XC9500Timing(), Progress progress = Progress());

  // Erase and program unlock a write-protected part (off: they refuse it).
  void SetUnlock(bool on) { unlock = on; }
  // Verify reads every word alone with FVFY and checks its whole echo, as
  // the vendor's files do (off: FVFYI, the whole echo at each FB's first word).
  void SetWholeWords(bool on) { wholeWords = on; }
  void SetMessage(Message m) { message = std::move(m); }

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
  bool Writable(XC9500Result& result);
  bool EraseAreas(Run& run, XC9500Result& result);
  bool Settle(Run& run, std::uint32_t value, unsigned pulses);
  bool ProgramPass(Run& run, const std::vector<std::uint8_t>& fuses, std::vector<unsigned>& failed,
                   XC9500Result& result);
  void ProtectPass(Run& run, const std::vector<std::uint8_t>& fuses, const std::vector<unsigned>& words,
                   std::vector<unsigned>& failed);
  bool VerifyPass(Run& run, const std::vector<std::uint8_t>& fuses, XC9500Result& result);
  void SayVerify() const;
  void Say(bool warning, const std::string& text) const {
    if (message) message(warning, text);
  }
  XCPort& board;
  XC9500Timing timing;
  Progress progress;
  Message message;
  bool unlock = false;
  bool wholeWords = false;
  const XC9500Device* device = nullptr;
  std::uint32_t idcode = 0;
  unsigned irCapture = 0;
};

// "FB 2, row 17, column 3 (address 0x0422B)", or "FB 0, UIM 1, row 4, column 2 ..."
std::string XC9500WordName(const XC9500Word& word);

#endif
