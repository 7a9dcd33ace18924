#include "vela/ports/JTAGPort.h"

#include <cstdint>
#include <iostream>

#include "vela/support/Check.h"
#include "vela/support/Report.h"

JTAGPort::JTAGPort(VelaError* err, unsigned portNum, unsigned dataInvMask, unsigned statusInvMask,
                   unsigned controlInvMask)
    : PPort(err, portNum, dataInvMask, statusInvMask, controlInvMask),
      currentTAPState(TestLogicReset),
      traceOnOff(false),
      traceOstream(&std::cerr) {
  ResetTAP();
}

void JTAGPort::ReportLineNotHeld(const char* line, unsigned pos, const std::string& what) {
  vela::ReportFatal(*GetErr(), line, " line on control bit ", pos, " of parallel port ", GetPortNum(), " ", what,
                    " (no port at its address?)\n");
}

// TCK is low between pulses. A high read-back is the port's answer, not a
// programming error: no pulse is issued on a line that does not follow.
void JTAGPort::ReportTckNotLow() {
  ReportLineNotHeld("TCK", tckPos, "does not read back low before a clock pulse");
}

void JTAGPort::TracePulse() {
  const unsigned tdo = GetTDO();
  const unsigned tdi = GetTDI();
  const unsigned tms = GetTMS();
  *traceOstream << GetTAPStateName(currentTAPState) << '\t' << tms << ' ' << tdi << ' ' << tdo << std::endl;
}

void JTAGPort::ResetTAP() {
  SetTCK(0);
  SetTMS(1);
  for (int i = 0; i < 5; ++i) PulseTCK();
  currentTAPState = TestLogicReset;
}

void JTAGPort::SetTraceOnOff(bool onOff, std::ostream* os) {
  VELA_CHECK(!onOff || os!=nullptr);
  traceOnOff = onOff;
  traceOstream = os;
}

std::string JTAGPort::GetTAPStateName(TAPState s) const {
  if (s < 0 || s >= numTAPStates) return "Unknown TAP state";
  return tapStateNames[s];
}

void JTAGPort::AdoptTAPState(TAPState s) {
  VELA_CHECK(s>=TestLogicReset && s<=UpdateIR);
  currentTAPState = s;
}

bool JTAGPort::ReportNotReached(TAPState expected) {
  ReportLineNotHeld("TMS", tmsPos,
                    "does not read back the level written: the TAP went to " + GetTAPStateName(currentTAPState) +
                        " instead of " + GetTAPStateName(expected));
  return false;
}

void JTAGPort::GoToNextState(TAPState nextState) {
  VELA_CHECK(tapNextState[currentTAPState][0]==nextState || tapNextState[currentTAPState][1]==nextState);
  SetTMS(tapNextState[currentTAPState][1] == nextState ? 1 : 0);
  PulseTCK();
  ReachedState(nextState);
}

void JTAGPort::GoThroughStateList(const int* states, std::size_t count) {
  for (std::size_t i = 0; i < count && states[i] != -1; ++i) {
    VELA_CHECK(states[i]>=TestLogicReset && states[i]<=UpdateIR);
    GoToNextState(static_cast<TAPState>(states[i]));
    // Only a fatal report that returned (fuzz builds) leaves the walk here.
    if (currentTAPState != states[i]) return;
  }
}


void JTAGPort::Scan(const Bitstream& tdiBits, Bitstream& tdoBits) {
  VELA_CHECK(currentTAPState==ShiftIR || currentTAPState==ShiftDR);
  const unsigned tdiLength = tdiBits.GetLength();
  const unsigned tdoLength = tdoBits.GetLength();
  const unsigned length = tdiLength > tdoLength ? tdiLength : tdoLength;
  // Nothing to shift cannot leave the shift state: a caller's mistake.
  VELA_CHECK(length>0);
  const TAPState shiftState = currentTAPState;
  SetTMS(0);
  // A word of each string at a time, so that long scans cost no bit-string
  // call per bit. Each TDI word is read before its captured word is stored:
  // tdiBits may be tdoBits.
  const unsigned tdiWords = tdiLength == 0 ? 0 : Bitstream::WordCount(tdiLength);
  const unsigned tdoWords = tdoLength == 0 ? 0 : Bitstream::WordCount(tdoLength);
  for (unsigned w = 0; w * 32 < length; ++w) {
    std::uint32_t out = w < tdiWords ? tdiBits.GetWord(w) : 0;  // 0 past its length
    std::uint32_t captured = 0;
    const unsigned end = length - w * 32 < 32 ? length - w * 32 : 32;
    for (unsigned k = 0; k < end; ++k, out >>= 1) {
      const unsigned i = w * 32 + k;
      const bool last = i == length - 1;
      if (last) SetTMS(1);
      const unsigned r = ShiftBit(out & 1u);
      if (i < tdoLength) captured |= std::uint32_t{r & 1u} << k;
      if (!ReachedState(last ? tapNextState[shiftState][1] : shiftState)) {
        if (w < tdoWords) tdoBits.SetWord(w, captured);
        return;
      }
    }
    if (w < tdoWords) tdoBits.SetWord(w, captured);
  }
}

void JTAGPort::InstrScan(const Bitstream& instr, const Bitstream& dataIn, Bitstream& dataOut) {
  VELA_CHECK(currentTAPState==RunTestIdle || currentTAPState==TestLogicReset);
  GoThroughStates(RunTestIdle, SelectDRScan, SelectIRScan, CaptureIR, ShiftIR, -1);
  if (currentTAPState != ShiftIR) return;
  Bitstream e(0);
  Scan(instr, e);
  if (currentTAPState != Exit1IR) return;
  GoThroughStates(UpdateIR, -1);
  if (currentTAPState != UpdateIR) return;
  if (dataIn.GetLength() > 0 || dataOut.GetLength() > 0) {
    GoThroughStates(SelectDRScan, CaptureDR, ShiftDR, -1);
    if (currentTAPState != ShiftDR) return;
    Scan(dataIn, dataOut);
    if (currentTAPState != Exit1DR) return;
    GoThroughStates(UpdateDR, -1);
  }
  GoThroughStates(RunTestIdle, -1);
}
