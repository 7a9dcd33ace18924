#ifndef VELA_BOARD_SCANEXECUTOR_H
#define VELA_BOARD_SCANEXECUTOR_H

#include <cstdint>
#include <memory>
#include <string>

#include "vela/board/XCPort.h"
#include "vela/data/Bitstream.h"
#include "vela/ports/JTAGPort.h"
#include "vela/ports/JTAGShifter.h"

// Carries out what the SVF and XSVF readers make of their files: TAP walks,
// scans with their TDO comparisons, clocks held in a state, waits and the
// TCK rate. It knows nothing of either format's syntax; the readers decide
// where the TAP goes, and word the messages.
//
// It runs on the fast shifter borrowed from the board's JTAG port for its own
// life, so the port's TAP model is true again once the executor is gone.
// Without a board (a check) nothing reaches a port and nothing waits, but the
// TAP model moves just the same, so a check finds the same errors as a play.
class ScanExecutor {
 public:
  // `board` null: a check, starting from Test-Logic-Reset.
  explicit ScanExecutor(XCPort* board);
  ~ScanExecutor();
  ScanExecutor(const ScanExecutor&) = delete;
  ScanExecutor& operator=(const ScanExecutor&) = delete;

  bool Playing() const { return shifter != nullptr; }
  TAPState State() const { return tap; }

  // One clock with the TMS level that leads to `next`, a successor of the
  // current state.
  void Step(TAPState next);
  // The SVF standard's default path from a stable or Exit1 state to a
  // stable or Shift state. From a Pause state to the Shift state of the same
  // register it goes Exit2 -> Shift, so a scan split over statements with a
  // Pause end state goes on without an Update and a new Capture.
  void Go(TAPState to);
  // Five clocks with TMS high: Test-Logic-Reset whatever the chain was in.
  void ResetTAP();
  // `count` clocks in the current state, which must hold on one TMS level
  // (TMS high in Test-Logic-Reset, low elsewhere). With a TCK rate set they
  // last at least count / rate, however fast the port is.
  void Hold(std::uint64_t count);
  // At least this long, through the board's Wait (nothing in a check).
  void WaitMicroseconds(std::uint64_t microseconds);
  // What the waits and the paced clocks add up to so far, in a play and in
  // a check alike. Once that passes maxStandardSVFTotalWaitSeconds nothing
  // more waits or is held, and the reader refuses the file at the command
  // that passed it, with WaitsTooLongText.
  bool WaitsTooLong() const { return waitedUs > maxTotalWaitUs; }
  std::string WaitsTooLongText() const;
  // A wait that a check counts without waiting: what a retry would wait.
  void CountWait(std::uint64_t microseconds);

  // The highest TCK rate the file asks for (0: none) and the highest the
  // user allows (0: none); the lower of those given paces every clock.
  void SetFileFrequency(double hz);
  void SetFrequencyCap(double hz);
  double Frequency() const;

  // In Shift-DR or Shift-IR: shifts `tdi`, bit 0 first; with `exit` the last
  // bit goes with TMS high and the TAP ends in Exit1, else it stays in
  // Shift. With `expected`, the bits under `mask` (null: all) are captured
  // and compared. True when they agree (always in a check); on a mismatch
  // `Captured()` holds what came back and `FirstDifference()` the lowest
  // bit that differs.
  bool Shift(const Bitstream& tdi, const Bitstream* expected, const Bitstream* mask, bool exit);
  const Bitstream& Captured() const { return *captured; }
  unsigned FirstDifference() const { return firstDifference; }

  std::uint64_t ScanBits() const { return scanBits; }

 private:
  void Pace();

  XCPort* board;
  std::unique_ptr<JTAGShifter> shifter;
  TAPState tap;
  double fileHz = 0, capHz = 0;
  std::uint64_t periodNs = 0;
  std::unique_ptr<Bitstream> captured = std::make_unique<Bitstream>(0);
  unsigned firstDifference = 0;
  std::uint64_t scanBits = 0;
  std::uint64_t waitedUs = 0;
  static const std::uint64_t maxTotalWaitUs;
};

// The lowest bit at which `captured` (from bit `offset` on) differs from
// `expected` under `mask` (null: all ones), over expected's length; -1 when
// none does.
long FirstDifference(const Bitstream& captured, unsigned offset, const Bitstream& expected, const Bitstream* mask);

// The message text of a TDO mismatch over one value of `length` bits:
// `where` gets " at bits A..B of N" for a value longer than 1024 bits (the
// 256 bits around the first difference are shown), and the result is
// "expected 0x.., captured 0x.., mask 0x..", highest digit first.
std::string MismatchValues(const Bitstream& expected, const Bitstream& captured, unsigned offset,
                           const Bitstream* mask, unsigned firstDiff, std::string& where);

// The states a file may leave the TAP in between statements.
inline bool IsStableState(TAPState s) {
  return s == TestLogicReset || s == RunTestIdle || s == PauseDR || s == PauseIR;
}

#endif
