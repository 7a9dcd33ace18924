#ifndef VELA_PORTS_JTAGPORT_H
#define VELA_PORTS_JTAGPORT_H

#include <cstddef>
#include <iosfwd>
#include <string>
#include <type_traits>

#include "vela/data/Bitstream.h"
#include "vela/ports/PPort.h"
#include "vela/support/Check.h"
#include "vela/support/VelaError.h"

// The sixteen states of the IEEE 1149.1 TAP controller. The values matter:
// callers pass states as int in lists ended by -1.
enum TAPState : int {
  TestLogicReset = 0,
  RunTestIdle = 1,
  SelectDRScan = 2,
  SelectIRScan = 3,
  CaptureDR = 4,
  CaptureIR = 5,
  ShiftDR = 6,
  ShiftIR = 7,
  Exit1DR = 8,
  Exit1IR = 9,
  PauseDR = 10,
  PauseIR = 11,
  Exit2DR = 12,
  Exit2IR = 13,
  UpdateDR = 14,
  UpdateIR = 15
};

inline constexpr int numTAPStates = 16;

// The TAP state diagram: the state after one TCK rising edge, indexed by
// [state][TMS].
inline constexpr TAPState tapNextState[numTAPStates][2] = {
    {RunTestIdle, TestLogicReset},  // TestLogicReset
    {RunTestIdle, SelectDRScan},    // RunTestIdle
    {CaptureDR, SelectIRScan},      // SelectDRScan
    {CaptureIR, TestLogicReset},    // SelectIRScan
    {ShiftDR, Exit1DR},             // CaptureDR
    {ShiftIR, Exit1IR},             // CaptureIR
    {ShiftDR, Exit1DR},             // ShiftDR
    {ShiftIR, Exit1IR},             // ShiftIR
    {PauseDR, UpdateDR},            // Exit1DR
    {PauseIR, UpdateIR},            // Exit1IR
    {PauseDR, Exit2DR},             // PauseDR
    {PauseIR, Exit2IR},             // PauseIR
    {ShiftDR, UpdateDR},            // Exit2DR
    {ShiftIR, UpdateIR},            // Exit2IR
    {RunTestIdle, SelectDRScan},    // UpdateDR
    {RunTestIdle, SelectDRScan},    // UpdateIR
};

inline constexpr const char* tapStateNames[numTAPStates] = {
    "Test-Logic-Reset", "Run-Test/Idle", "Select_DR-Scan", "Select_IR-Scan", "Capture-DR", "Capture-IR",
    "Shift-DR",         "Shift-IR",      "Exit1-DR",       "Exit1-IR",       "Pause-DR",   "Pause-IR",
    "Exit2-DR",         "Exit2-IR",      "Update-DR",      "Update-IR"};

namespace vela::tap {

constexpr bool AllSuccessorsAreStates() {
  for (int s = 0; s < numTAPStates; ++s) {
    for (int tms = 0; tms < 2; ++tms) {
      if (tapNextState[s][tms] < 0 || tapNextState[s][tms] >= numTAPStates) return false;
    }
  }
  return true;
}

// The reason ResetTAP clocks five times.
constexpr bool FiveTMSHighClocksReset() {
  for (int s = 0; s < numTAPStates; ++s) {
    TAPState t = static_cast<TAPState>(s);
    for (int i = 0; i < 5; ++i) t = tapNextState[t][1];
    if (t != TestLogicReset) return false;
  }
  return true;
}

// Exactly the stable states hold on TMS 0, and only Test-Logic-Reset on TMS 1.
constexpr bool OnlyStableStatesHold() {
  for (int s = 0; s < numTAPStates; ++s) {
    const bool stable = s == RunTestIdle || s == ShiftDR || s == ShiftIR || s == PauseDR || s == PauseIR;
    if ((tapNextState[s][0] == s) != stable) return false;
    if ((tapNextState[s][1] == s) != (s == TestLogicReset)) return false;
  }
  return true;
}

// Below the two Select states the DR and IR columns are twins, one value apart.
constexpr bool DRAndIRColumnsAreTwins() {
  for (int s = CaptureDR; s < numTAPStates; s += 2) {
    for (int tms = 0; tms < 2; ++tms) {
      const TAPState dr = tapNextState[s][tms];
      const TAPState ir = tapNextState[s + 1][tms];
      const bool leavesColumn = dr == RunTestIdle || dr == SelectDRScan;
      if (leavesColumn ? ir != dr : ir != dr + 1) return false;
    }
  }
  return true;
}

static_assert(AllSuccessorsAreStates(), "every successor is a TAP state");
static_assert(FiveTMSHighClocksReset(), "five TMS-high clocks reach Test-Logic-Reset from every state");
static_assert(OnlyStableStatesHold(), "only Run-Test/Idle, Shift and Pause hold on TMS 0");
static_assert(DRAndIRColumnsAreTwins(), "the DR and IR columns step alike");

}  // namespace vela::tap

// A JTAG master bit-banged on four parallel-port lines, with a host-side
// model of the target's TAP controller. Every TCK pulse goes through
// PulseTCK, which alone moves the model along the diagram (ResetTAP forces
// it), so the model follows the chain as long as nothing else clocks it.
class JTAGPort : public PPort {
 public:
  // Wiring: the outputs on the control register, TDO on the status register.
  static constexpr unsigned tckPos = 1;
  static constexpr unsigned tmsPos = 2;
  static constexpr unsigned tdiPos = 3;
  static constexpr unsigned tdoPos = 7;

  // Builds the parallel port, then resets the TAP (five pulses at TMS high).
  JTAGPort(VelaError* err, unsigned portNum, unsigned dataInvMask, unsigned statusInvMask, unsigned controlInvMask);

  // Only bit 0 of a value given to a setter matters.
  void SetTCK(unsigned b) { SetControl(b, tckPos, tckPos); }
  unsigned GetTCK() { return GetControl(tckPos, tckPos); }
  void SetTMS(unsigned b) { SetControl(b, tmsPos, tmsPos); }
  unsigned GetTMS() { return GetControl(tmsPos, tmsPos); }
  void SetTDI(unsigned b) { SetControl(b, tdiPos, tdiPos); }
  unsigned GetTDI() { return GetControl(tdiPos, tdiPos); }
  unsigned GetTDO() { return GetStatus(tdoPos, tdoPos); }

  // One TCK cycle from low to high and back; the model takes the TMS level
  // read back after it. TCK must read back 0 first: when it does not, the
  // port does not hold what is written, and the fatal error naming the port
  // is reported instead of a pulse. Inline: every bit of the exact-sequence
  // path pulses.
  void PulseTCK() {
    if (GetTCK() != 0) {
      ReportTckNotLow();
      return;
    }
    if (traceOnOff) TracePulse();
    // The target samples TMS and TDI on the rising edge. The falling edge is
    // driven to 0 outright rather than by inverting a read-back, so a pulse
    // never leaves TCK high.
    SetTCK(1);
    SetTCK(0);
    currentTAPState = tapNextState[currentTAPState][GetTMS()];
  }
  // Test-Logic-Reset from any state: five pulses with TMS high.
  void ResetTAP();

  // With trace on, every pulse writes the state before it, a tab and the
  // TMS, TDI and TDO levels sampled before it ("Test-Logic-Reset\t1 0 0").
  // The stream is not owned and must outlive its use.
  void SetTraceOnOff(bool traceOnOff, std::ostream* traceOstream);

  std::string GetTAPStateName(TAPState s) const;
  TAPState GetTAPState() const { return currentTAPState; }
  // Takes the state another master on this port (JTAGShifter) left the TAP
  // in; no port access.
  void AdoptTAPState(TAPState s);

  // One pulse into `nextState`, which must be a successor of the current
  // state.
  void GoToNextState(TAPState nextState);
  // GoToNextState for each state listed, up to the first -1:
  //   port.GoThroughStates(RunTestIdle, SelectDRScan, CaptureDR, ShiftDR, -1);
  // The list is a parameter pack, so it can never be read past its end.
  template <typename... Rest>
  void GoThroughStates(int state, Rest... rest) {
    static_assert(((std::is_integral_v<Rest> || std::is_enum_v<Rest>) && ...),
                  "GoThroughStates takes a list of TAP states ended by -1");
    const int states[] = {state, static_cast<int>(rest)...};
    GoThroughStateList(states, sizeof states / sizeof states[0]);
  }

  // In Shift-DR or Shift-IR: samples TDO, sets TDI to bit 0 of tdiBit and
  // pulses; gives the sample. TMS stays as the caller set it.
  unsigned ShiftBit(unsigned tdiBit) {
    VELA_CHECK(currentTAPState==ShiftIR || currentTAPState==ShiftDR);
    const unsigned tdo = GetTDO();
    SetTDI(tdiBit & 1);
    PulseTCK();
    return tdo;
  }
  // From Shift-DR/IR to Exit1-DR/IR, over the longer of the two strings
  // (which must not both be empty). Bit 0 goes first; missing TDI bits are
  // sent as 0 and surplus captured bits dropped. Both may be one string: it
  // then ends up holding the captured bits.
  void Scan(const Bitstream& tdiBits, Bitstream& tdoBits);
  // From Run-Test/Idle or Test-Logic-Reset: shifts `instr` into the
  // instruction register, then, unless both data strings are empty, scans
  // the data register; ends in Run-Test/Idle.
  void InstrScan(const Bitstream& instr, const Bitstream& dataIn, Bitstream& dataOut);

 private:
  void GoThroughStateList(const int* states, std::size_t count);
  // False, after a fatal report, when the model is not in `expected`: the
  // steps before it are checked, so only a TMS line that does not hold its
  // level gets there.
  bool ReachedState(TAPState expected) { return currentTAPState == expected || ReportNotReached(expected); }
  // The rare parts of the above, out of line: the fatal reports (false when
  // one returns, as in fuzz builds) and the trace line.
  bool ReportNotReached(TAPState expected);
  void ReportTckNotLow();
  void TracePulse();
  void ReportLineNotHeld(const char* line, unsigned pos, const std::string& what);

  TAPState currentTAPState;
  bool traceOnOff;
  std::ostream* traceOstream;
};

#endif
