/*
 * Runs a JTAGPort on a driver that records register accesses instead of touching a parallel port,
 * and checks what the port puts on the wires. PulsesIn turns the recorded traffic into TCK pulses
 * with their TMS and TDI levels, which the tests compare with sequences typed by hand, while
 * FeedTdo or a default status plays the device's answers. The traffic log is shared state: a test
 * brings the TAP to its starting state, clears the log, and only then makes the call under test.
 * The death tests at the end run in child processes and judge the error text and, for line faults,
 * the exit code.
 */
#include "vela/ports/JTAGPort.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/RecordedPort.h"
#include "common/TckPulses.h"
#include "vela/data/Bitstream.h"

namespace {

using vela::PortAccess;
using vela::test::R;
using vela::test::Pulse;
using vela::test::PulsesIn;
using vela::test::RecordedPort;
using vela::test::W;

constexpr std::uint16_t statusAddr = 0x379;
constexpr std::uint16_t controlAddr = 0x37A;
// TDO arrives as bit 7 of the status register. On the control register TCK is bit 1 (0x02), TMS
// bit 2 (0x04) and TDI bit 3 (0x08).
constexpr std::uint8_t tdoHigh = 0x80;

std::vector<Pulse> Tms(const std::vector<unsigned>& tms) {
  std::vector<Pulse> pulses;
  // Each pulse carries TDI 0, so a comparison with this list also demands that TDI stayed low.
  for (unsigned t : tms) pulses.push_back({t, 0});
  return pulses;
}

std::vector<unsigned> TmsLevels(const std::vector<Pulse>& pulses) {
  std::vector<unsigned> levels;
  for (const Pulse& p : pulses) levels.push_back(p.tms);
  return levels;
}

std::vector<unsigned> TdiLevels(const std::vector<Pulse>& pulses) {
  std::vector<unsigned> levels;
  for (const Pulse& p : pulses) levels.push_back(p.tdi);
  return levels;
}

std::vector<unsigned> Bits(const Bitstream& b) {
  std::vector<unsigned> bits;
  for (unsigned i = 0; i < b.GetLength(); ++i) bits.push_back(b.GetBit(i));
  return bits;
}

void Fill(Bitstream& b, const std::vector<unsigned>& bits) {
  // Bit 0 is the first bit shifted, here and in Bits. The Bitstream must already be at least as
  // long as the list.
  for (unsigned i = 0; i < bits.size(); ++i) b.SetBit(i, bits[i]);
}

std::vector<unsigned> Pattern(unsigned n, unsigned seed) {
  std::vector<unsigned> bits;
  unsigned x = seed;
  for (unsigned i = 0; i < n; ++i) {
    // The multiplication wraps modulo 2^32 by the rules of unsigned arithmetic, and the same seed
    // repeats the same bits. Bit 16 is taken because the low bit of such a generator merely
    // alternates 0 and 1.
    x = x * 1103515245u + 12345u;
    bits.push_back((x >> 16) & 1);
  }
  return bits;
}

// A JTAG port on the recording driver, constructed (so reset) with the
// traffic of the construction cleared.
struct Jtag : RecordedPort {
  // The port's constructor already sends the reset, so it needs the error object and driver of the
  // base class, which C++ constructs before this member. With mask 0 a new Jtag stands in
  // Test-Logic-Reset with TMS high.
  JTAGPort port;
  explicit Jtag(unsigned controlMask = 0x00) : port(&err, 1, 0, 0, controlMask) { driver.ClearAccesses(); }

  // Feeds TDO from `bits`, one per status read, then 0.
  void FeedTdo(const std::vector<unsigned>& bits) {
    // The queue sits behind a shared pointer because a stored function may be copied, and all
    // copies must draw from the same bits. One status read too many or too few shifts everything
    // after it, so a wrong number of TDO reads shows up as wrong data.
    auto remaining = std::make_shared<std::deque<unsigned>>(bits.begin(), bits.end());
    driver.SetStatusFunction([remaining](std::uint8_t, std::uint8_t) -> std::uint8_t {
      if (remaining->empty()) return 0;
      const unsigned b = remaining->front();
      remaining->pop_front();
      return b != 0 ? tdoHigh : 0;
    });
  }
};

TEST(JTAGPort, ConstructionResetsWithFivePulsesAtTMSHigh) {
  RecordedPort p;
  JTAGPort port(&p.err, 1, 0, 0, 0);
  EXPECT_EQ(port.GetTAPState(), TestLogicReset);
  EXPECT_EQ(PulsesIn(p.Accesses()), Tms({1, 1, 1, 1, 1}));
  EXPECT_EQ(port.GetTCK(), 0u);
  EXPECT_EQ(port.GetTMS(), 1u);
  EXPECT_FALSE(p.err.IsError());
}

// The board's control mask 0x09 inverts TDI (bit 3) and bit 0 on the wire;
// TCK and TMS go out as they are.
TEST(JTAGPort, ResetTrafficThroughTheBoardMask) {
  RecordedPort p;
  JTAGPort port(&p.err, 1, 0x03, 0x00, 0x09);
  // The first two pairs are the setup, done once. TMS is already high for all five pulses, so no
  // pulse writes it again. Raising TMS writes 0x04 and not 0x0D: the lines the mask inverts keep
  // their physical level when another line changes.
  const std::vector<PortAccess> setup = {R(controlAddr, 0x00), W(controlAddr, 0x00),   // SetTCK(0)
                                         R(controlAddr, 0x00), W(controlAddr, 0x04)};  // SetTMS(1)
  const std::vector<PortAccess> pulse = {R(controlAddr, 0x04),                          // TCK low?
                                         R(controlAddr, 0x04), W(controlAddr, 0x06),   // TCK up
                                         R(controlAddr, 0x06), W(controlAddr, 0x04),   // TCK down
                                         R(controlAddr, 0x04)};                        // TMS after the pulse
  std::vector<PortAccess> expected = setup;
  for (int i = 0; i < 5; ++i) expected.insert(expected.end(), pulse.begin(), pulse.end());
  EXPECT_EQ(p.Accesses(), expected);
  EXPECT_EQ(port.GetTDI(), 1u);  // physical 0 on the inverted line
  EXPECT_EQ(p.driver.GetControl(), 0x04);
}

// The IEEE 1149.1 diagram, typed from the standard's figure edge by edge.
struct Transition {
  TAPState from;
  unsigned tms;
  TAPState to;
};
// Sixteen states with two TMS levels each give 32 edges. The tests that use this list thereby
// cover the library's whole table.
const Transition ieeeTransitions[32] = {
    {TestLogicReset, 0, RunTestIdle}, {TestLogicReset, 1, TestLogicReset},
    {RunTestIdle, 0, RunTestIdle},    {RunTestIdle, 1, SelectDRScan},
    {SelectDRScan, 0, CaptureDR},     {SelectDRScan, 1, SelectIRScan},
    {CaptureDR, 0, ShiftDR},          {CaptureDR, 1, Exit1DR},
    {ShiftDR, 0, ShiftDR},            {ShiftDR, 1, Exit1DR},
    {Exit1DR, 0, PauseDR},            {Exit1DR, 1, UpdateDR},
    {PauseDR, 0, PauseDR},            {PauseDR, 1, Exit2DR},
    {Exit2DR, 0, ShiftDR},            {Exit2DR, 1, UpdateDR},
    {UpdateDR, 0, RunTestIdle},       {UpdateDR, 1, SelectDRScan},
    {SelectIRScan, 0, CaptureIR},     {SelectIRScan, 1, TestLogicReset},
    {CaptureIR, 0, ShiftIR},          {CaptureIR, 1, Exit1IR},
    {ShiftIR, 0, ShiftIR},            {ShiftIR, 1, Exit1IR},
    {Exit1IR, 0, PauseIR},            {Exit1IR, 1, UpdateIR},
    {PauseIR, 0, PauseIR},            {PauseIR, 1, Exit2IR},
    {Exit2IR, 0, ShiftIR},            {Exit2IR, 1, UpdateIR},
    {UpdateIR, 0, RunTestIdle},       {UpdateIR, 1, SelectDRScan},
};

TEST(TAPTable, MatchesTheIEEEDiagram) {
  for (const Transition& t : ieeeTransitions) {
    EXPECT_EQ(tapNextState[t.from][t.tms], t.to) << tapStateNames[t.from] << " TMS " << t.tms;
  }
}

// TMS levels that lead from Test-Logic-Reset to `target`, found on the
// typed list, not on the library's table.
std::vector<unsigned> TmsPathTo(TAPState target) {
  // A breadth-first search, so the path found is a shortest one; the map also marks the states
  // already reached. Shift-DR comes out as 0, 1, 0, 0 by way of Run-Test/Idle, Select-DR and
  // Capture-DR. Test-Logic-Reset itself has an empty path.
  std::map<int, std::vector<unsigned>> paths = {{TestLogicReset, {}}};
  std::deque<TAPState> queue = {TestLogicReset};
  while (!queue.empty()) {
    const TAPState s = queue.front();
    queue.pop_front();
    for (const Transition& t : ieeeTransitions) {
      if (t.from != s || paths.count(t.to) != 0) continue;
      paths[t.to] = paths[s];
      paths[t.to].push_back(t.tms);
      queue.push_back(t.to);
    }
  }
  return paths.at(target);
}

TEST(JTAGPort, PulseTCKFollowsEveryTransition) {
  for (const Transition& t : ieeeTransitions) {
    // A new port for each edge starts in Test-Logic-Reset, where the paths of TmsPathTo begin. The
    // ASSERT after the walk stops the test if the starting state was missed, since the edge
    // checked next would then be a different one.
    Jtag j;
    for (unsigned tms : TmsPathTo(t.from)) {
      j.port.SetTMS(tms);
      j.port.PulseTCK();
    }
    ASSERT_EQ(j.port.GetTAPState(), t.from);
    j.port.SetTMS(t.tms);
    j.port.PulseTCK();
    EXPECT_EQ(j.port.GetTAPState(), t.to) << tapStateNames[t.from] << " TMS " << t.tms;
  }
}

TEST(JTAGPort, StateNames) {
  // The position in this list is the numeric value of the state, so the order of the enum is
  // tested along with the names. DR and IR states alternate from 2 on: 4 is Capture-DR, 6 is
  // Shift-DR.
  const char* names[16] = {"Test-Logic-Reset", "Run-Test/Idle", "Select_DR-Scan", "Select_IR-Scan",
                           "Capture-DR",       "Capture-IR",    "Shift-DR",       "Shift-IR",
                           "Exit1-DR",         "Exit1-IR",      "Pause-DR",       "Pause-IR",
                           "Exit2-DR",         "Exit2-IR",      "Update-DR",      "Update-IR"};
  Jtag j;
  for (int s = 0; s < 16; ++s) EXPECT_EQ(j.port.GetTAPStateName(static_cast<TAPState>(s)), names[s]);
  EXPECT_EQ(j.port.GetTAPStateName(static_cast<TAPState>(16)), "Unknown TAP state");
  EXPECT_EQ(j.port.GetTAPStateName(static_cast<TAPState>(-1)), "Unknown TAP state");
}

TEST(JTAGPort, GoToNextStateSetsTMSForTheNamedSuccessor) {
  Jtag j;
  j.port.GoToNextState(RunTestIdle);
  j.port.GoToNextState(RunTestIdle);  // holds: one pulse at TMS 0
  j.port.GoToNextState(SelectDRScan);
  EXPECT_EQ(j.port.GetTAPState(), SelectDRScan);
  EXPECT_EQ(PulsesIn(j.Accesses()), Tms({0, 0, 1}));
}

TEST(JTAGPort, GoThroughStatesWalksTheListUpToMinusOne) {
  struct Case {
    const char* what;
    void (*walk)(JTAGPort&);
    std::vector<unsigned> tms;
    TAPState end;
  };
  // Each walk starts in Run-Test/Idle, which is why the empty list ends there without a pulse. The
  // plain numbers 1, 2, 4, 6 hold Run-Test/Idle for one pulse and then pass Select-DR and
  // Capture-DR to Shift-DR, giving TMS 0, 1, 0, 0.
  const Case cases[] = {
      {"to Shift-IR", [](JTAGPort& p) { p.GoThroughStates(SelectDRScan, SelectIRScan, CaptureIR, ShiftIR, -1); },
       {1, 1, 0, 0}, ShiftIR},
      {"empty list", [](JTAGPort& p) { p.GoThroughStates(-1); }, {}, RunTestIdle},
      {"items after -1 ignored", [](JTAGPort& p) { p.GoThroughStates(SelectDRScan, -1, CaptureDR, ShiftDR); }, {1},
       SelectDRScan},
      {"ints as states", [](JTAGPort& p) { p.GoThroughStates(1, 2, 4, 6, -1); }, {0, 1, 0, 0}, ShiftDR},
  };
  for (const Case& c : cases) {
    Jtag j;
    j.port.GoThroughStates(RunTestIdle, -1);
    j.driver.ClearAccesses();
    c.walk(j.port);
    EXPECT_EQ(TmsLevels(PulsesIn(j.Accesses(), 0, j.driver.GetControl())), c.tms) << c.what;
    EXPECT_EQ(j.port.GetTAPState(), c.end) << c.what;
  }
}

TEST(JTAGPort, ShiftBitSamplesTDOBeforeThePulseAndSendsBitZero) {
  Jtag j;
  j.port.GoThroughStates(RunTestIdle, SelectDRScan, CaptureDR, ShiftDR, -1);
  j.driver.ClearAccesses();
  j.FeedTdo({1, 0});
  // Only bit 0 of the argument goes out: 3 sends a 1 and 2 sends a 0. The return value is the TDO
  // level from before the pulse, because after it the device already presents the next bit.
  EXPECT_EQ(j.port.ShiftBit(3), 1u);
  EXPECT_EQ(j.port.ShiftBit(2), 0u);
  EXPECT_EQ(PulsesIn(j.Accesses()), (std::vector<Pulse>{{0, 1}, {0, 0}}));
  EXPECT_EQ(j.Accesses().front(), R(statusAddr, tdoHigh));  // TDO is read before anything moves
  EXPECT_EQ(j.port.GetTAPState(), ShiftDR);
}

struct ScanCase {
  const char* what;
  unsigned tdiLength;
  unsigned tdoLength;
  bool sameString;
};

TEST(JTAGPort, ScanShiftsTheLongerStringAndLeavesOnTheLastBit) {
  // The lengths are chosen around 32-bit words: 65 needs a third word for one bit, and with 70
  // against 40 one string has a word the other lacks. When both strings are the same object,
  // captured bits overwrite bits to be sent, so each must go out before its place is filled.
  const ScanCase cases[] = {
      {"8 bits out, nothing captured", 8, 0, false},
      {"488 captured, zeros sent", 0, 488, false},
      {"216 bits into the same string", 216, 216, true},
      {"tdo shorter", 5, 3, false},
      {"tdi shorter", 3, 5, false},
      {"one bit", 1, 1, false},
      {"two words plus one", 65, 65, false},
      {"tdo ends a word before tdi", 70, 40, false},
      {"tdi ends a word before tdo", 40, 70, false},
      {"three words into the same string", 96, 96, true},
  };
  for (const ScanCase& c : cases) {
    for (const TAPState shift : {ShiftDR, ShiftIR}) {
      Jtag j;
      if (shift == ShiftDR) {
        j.port.GoThroughStates(RunTestIdle, SelectDRScan, CaptureDR, ShiftDR, -1);
      } else {
        j.port.GoThroughStates(RunTestIdle, SelectDRScan, SelectIRScan, CaptureIR, ShiftIR, -1);
      }
      const std::uint8_t startControl = j.driver.GetControl();
      j.driver.ClearAccesses();
      const unsigned length = std::max(c.tdiLength, c.tdoLength);
      const std::vector<unsigned> sent = Pattern(c.tdiLength, 7);
      // TDO is fed for the full length even when the captured string is shorter. The expected
      // result is then the first tdoLength bits, and the rest must be dropped.
      const std::vector<unsigned> captured = Pattern(length, 11);
      j.FeedTdo(captured);

      Bitstream tdi(c.tdiLength);
      Fill(tdi, sent);
      Bitstream tdoOwn(c.tdoLength);
      Bitstream& tdo = c.sameString ? tdi : tdoOwn;
      j.port.Scan(tdi, tdo);

      const std::vector<Pulse> pulses = PulsesIn(j.Accesses(), 0, startControl);
      ASSERT_EQ(pulses.size(), length) << c.what;
      std::vector<unsigned> tms(length, 0);
      // The pulse that leaves a shift state still shifts a bit, so TMS must rise on the last data
      // bit. Leaving with a separate pulse would shift one bit too many.
      tms.back() = 1;
      EXPECT_EQ(TmsLevels(pulses), tms) << c.what;
      std::vector<unsigned> tdiLevels = sent;
      // Once the TDI string runs out, zeros are sent. With 3 bits out and 5 in, pulses 4 and 5
      // carry TDI 0, and TMS reads 0, 0, 0, 0, 1.
      tdiLevels.resize(length, 0);
      EXPECT_EQ(TdiLevels(pulses), tdiLevels) << c.what;
      std::vector<unsigned> expectedTdo(captured.begin(), captured.begin() + c.tdoLength);
      EXPECT_EQ(Bits(tdo), expectedTdo) << c.what;
      EXPECT_EQ(j.port.GetTAPState(), shift == ShiftDR ? Exit1DR : Exit1IR) << c.what;
      EXPECT_FALSE(j.err.IsError()) << c.what;
    }
  }
}

TEST(JTAGPort, InstrScanWithoutDataIsTheIRScanAlone) {
  // Both starts must give the same 15 pulses: the first TMS 0 leads from Test-Logic-Reset to
  // Run-Test/Idle and merely holds when the TAP is already there. Five pulses reach Shift-IR,
  // eight carry the instruction and two return through Update-IR.
  for (const TAPState start : {RunTestIdle, TestLogicReset}) {
    Jtag j;
    if (start == RunTestIdle) j.port.GoThroughStates(RunTestIdle, -1);
    const std::uint8_t startControl = j.driver.GetControl();
    j.driver.ClearAccesses();
    const std::vector<unsigned> instrBits = {1, 1, 1, 1, 1, 1, 1, 0};  // 0x7F, bit 0 first
    Bitstream instr(8), dataIn(0), dataOut(0);
    Fill(instr, instrBits);
    j.port.InstrScan(instr, dataIn, dataOut);

    const std::vector<Pulse> pulses = PulsesIn(j.Accesses(), 0, startControl);
    EXPECT_EQ(TmsLevels(pulses), (std::vector<unsigned>{0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}));
    const std::vector<unsigned> tdi = TdiLevels(pulses);
    ASSERT_EQ(tdi.size(), 15u);
    EXPECT_EQ(std::vector<unsigned>(tdi.begin() + 5, tdi.begin() + 13), instrBits);
    EXPECT_EQ(j.port.GetTAPState(), RunTestIdle);
  }
}

TEST(JTAGPort, InstrScanWithDataScansBothRegisters) {
  Jtag j;
  const std::uint8_t startControl = j.driver.GetControl();
  const std::vector<unsigned> idcode = Pattern(32, 5);
  // TDO is read once per shifted bit: 8 instruction bits, then the data.
  std::vector<unsigned> tdo(8, 1);
  tdo.insert(tdo.end(), idcode.begin(), idcode.end());
  // The feed only lines up if the state moves between the two registers read no TDO. A read there
  // would use up IDCODE bits and shift the captured value.
  j.FeedTdo(tdo);
  Bitstream instr(8), dataIn(0), dataOut(32);
  instr.SetBits(0, 0, 1, 1, 1, 1, 1, 1, 1, -1);
  j.port.InstrScan(instr, dataIn, dataOut);

  std::vector<unsigned> tms = {0, 1, 1, 0, 0};   // to Shift-IR
  tms.insert(tms.end(), {0, 0, 0, 0, 0, 0, 0, 1});  // instruction, leaving on the last bit
  // The walk goes from Update-IR straight to Select-DR without a stop in Run-Test/Idle. With 5 + 8
  // + 4 + 31 + 3 levels the whole scan takes 51 pulses.
  tms.insert(tms.end(), {1, 1, 0, 0});          // Update-IR, Select-DR, Capture-DR, Shift-DR
  tms.insert(tms.end(), 31, 0);
  tms.insert(tms.end(), {1, 1, 0});             // last data bit, Update-DR, Run-Test/Idle
  const std::vector<Pulse> pulses = PulsesIn(j.Accesses(), 0, startControl);
  EXPECT_EQ(TmsLevels(pulses), tms);
  EXPECT_EQ(Bits(dataOut), idcode);
  EXPECT_EQ(j.port.GetTAPState(), RunTestIdle);
}

TEST(JTAGPort, TraceWritesOneLinePerPulse) {
  Jtag j;
  std::ostringstream trace;
  j.port.SetTraceOnOff(true, &trace);
  j.port.ResetTAP();
  // A line names the state before the pulse, followed by TMS, TDI and TDO. The last line therefore
  // still shows a state being left, not the one reached.
  EXPECT_EQ(trace.str(),
            "Test-Logic-Reset\t1 0 0\nTest-Logic-Reset\t1 0 0\nTest-Logic-Reset\t1 0 0\n"
                             "Test-Logic-Reset\t1 0 0\nTest-Logic-Reset\t1 0 0\n");

  j.port.GoThroughStates(RunTestIdle, -1);
  // Moves made while tracing is on write lines of their own, so the text is emptied after the TAP
  // is in place and before the moves to be checked.
  trace.str("");
  j.port.SetTDI(1);
  j.driver.SetDefaultStatus(tdoHigh);
  j.driver.ClearAccesses();
  j.port.GoThroughStates(SelectDRScan, CaptureDR, -1);
  EXPECT_EQ(trace.str(), "Run-Test/Idle\t1 1 1\nSelect_DR-Scan\t0 1 1\n");
  // Sampled TDO, TDI, TMS, after the check that TCK is low.
  const std::vector<PortAccess>& a = j.Accesses();
  ASSERT_GE(a.size(), 7u);
  // The first two accesses are the read and write that raise TMS, so the slice starts after them.
  // 0x0C is TDI (0x08) and TMS (0x04) high with TCK low.
  EXPECT_EQ(std::vector<PortAccess>(a.begin() + 2, a.begin() + 6),
            (std::vector<PortAccess>{R(controlAddr, 0x0C), R(statusAddr, tdoHigh), R(controlAddr, 0x0C),
                                     R(controlAddr, 0x0C)}));

  // A reset from Shift-DR names the states it passes through.
  j.port.GoThroughStates(ShiftDR, -1);
  trace.str("");
  j.driver.SetDefaultStatus(0x00);
  j.port.ResetTAP();
  // Shift-DR needs all five pulses of the reset: Exit1-DR, Update-DR, Select-DR and Select-IR are
  // passed before Test-Logic-Reset is reached. TDI remains at the 1 set earlier.
  EXPECT_EQ(trace.str(),
            "Shift-DR\t1 1 0\nExit1-DR\t1 1 0\nUpdate-DR\t1 1 0\nSelect_DR-Scan\t1 1 0\nSelect_IR-Scan\t1 1 0\n");

  trace.str("");
  j.port.SetTraceOnOff(false, &trace);
  j.port.GoThroughStates(RunTestIdle, -1);
  EXPECT_EQ(trace.str(), "");
}

TEST(JTAGPortDeathTest, ProgrammingErrorsStopTheProgram) {
  struct Case {
    const char* what;
    void (*call)(JTAGPort&);
    const char* condition;
  };
  // A call that does not move first acts on a port in Test-Logic-Reset, whose only successors are
  // itself and Run-Test/Idle. The value 16 is the first one past Update-IR, which is 15. The
  // expected texts quote the checked conditions, so rewording a condition in the library means
  // changing it here as well.
  const Case cases[] = {
      {"state not adjacent", [](JTAGPort& p) { p.GoToNextState(SelectDRScan); },
       "internal error: tapNextState[currentTAPState][0]==nextState || "
       "tapNextState[currentTAPState][1]==nextState"},
      {"value in a list that is no state", [](JTAGPort& p) { p.GoThroughStates(RunTestIdle, 16, -1); },
       "internal error: states[i]>=TestLogicReset && states[i]<=UpdateIR"},
      {"ShiftBit outside a shift state", [](JTAGPort& p) { p.ShiftBit(1); },
       "internal error: currentTAPState==ShiftIR || currentTAPState==ShiftDR"},
      {"Scan outside a shift state",
       [](JTAGPort& p) {
         Bitstream b(4);
         p.Scan(b, b);
       },
       "internal error: currentTAPState==ShiftIR || currentTAPState==ShiftDR"},
      {"Scan with nothing to shift",
       [](JTAGPort& p) {
         p.GoThroughStates(RunTestIdle, SelectDRScan, CaptureDR, ShiftDR, -1);
         Bitstream a(0), b(0);
         p.Scan(a, b);
       },
       "internal error: length>0"},
      {"InstrScan from a shift state",
       [](JTAGPort& p) {
         p.GoThroughStates(RunTestIdle, SelectDRScan, CaptureDR, ShiftDR, -1);
         Bitstream a(8), b(0), c(0);
         p.InstrScan(a, b, c);
       },
       "internal error: currentTAPState==RunTestIdle || currentTAPState==TestLogicReset"},
  };
  for (const Case& c : cases) {
    Jtag j;
    EXPECT_DEATH(c.call(j.port), ::testing::HasSubstr(c.condition)) << c.what;
  }
}

// Once armed, writes "control written" on standard error at every write to
// the control register, so a death test's exact message shows that none was.
class WriteAlarm : public vela::RecordingDriver {
 public:
  // Stays false while a port is constructed, since the reset has to write the control register.
  // The message goes to standard error because the driver's log is lost with the child process,
  // while its standard error is what the parent compares.
  bool armed = false;
  void Write(std::uint16_t address, std::uint8_t value) override {
    if (armed && address == controlAddr) std::cerr << "control written\n";
    RecordingDriver::Write(address, value);
  }
};

TEST(JTAGPortDeathTest, TCKThatDoesNotReadBackLowIsFatalAndNoPulse) {
  // If TCK already reads high, raising it makes no edge: the device would stay where it is while
  // the port's own state moved on. Hence the check comes before the pulse and ends the program.
  const std::string message =
      "jtag_port_test FATAL ERROR: TCK line on control bit 1 of parallel port 1 does not read back low before a "
      "clock pulse (no port at its address?)\nAbnormal termination of program\n";
  // At construction: the reset's first pulse finds TCK high.
  EXPECT_EXIT(
      {
        vela::RecordingDriver driver;
        driver.HoldControlBits(0x02, 0x02);
        vela::ScopedPortDriver guard(driver);
        VelaError err(std::cerr);
        err.SetName("jtag_port_test");
        JTAGPort port(&err, 1, 0, 0, 0);
      },
      ::testing::ExitedWithCode(1), ::testing::Eq(message));
  // Later: the pulse is refused before any write.
  EXPECT_EXIT(
      {
        WriteAlarm driver;
        vela::ScopedPortDriver guard(driver);
        VelaError err(std::cerr);
        err.SetName("jtag_port_test");
        JTAGPort port(&err, 1, 0, 0, 0);
        driver.HoldControlBits(0x02, 0x02);
        driver.armed = true;
        port.PulseTCK();
      },
      ::testing::ExitedWithCode(1), ::testing::Eq(message));
}

TEST(JTAGPortDeathTest, TMSThatDoesNotFollowIsFatal) {
  struct Case {
    const char* what;
    std::uint8_t levels;
    void (*call)(JTAGPort&);
    const char* text;
  };
  // The port reads TMS back after the pulse and derives from it where the TAP really went. Held
  // high, a step from Test-Logic-Reset stays there. Held low, the first three bits of the scan
  // pass, since they want TMS 0, and the fourth cannot leave Shift-DR.
  const Case cases[] = {
      {"stuck high on a step", 0x04, [](JTAGPort& p) { p.GoThroughStates(RunTestIdle, -1); },
       "the TAP went to Test-Logic-Reset instead of Run-Test/Idle"},
      {"stuck low on the last bit of a scan", 0x00,
       [](JTAGPort& p) {
         Bitstream b(4);
         p.Scan(b, b);
       },
       "the TAP went to Shift-DR instead of Exit1-DR"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          vela::RecordingDriver driver;
          vela::ScopedPortDriver guard(driver);
          VelaError err(std::cerr);
          err.SetName("jtag_port_test");
          JTAGPort port(&err, 1, 0, 0, 0);
          if (c.levels == 0x00) port.GoThroughStates(RunTestIdle, SelectDRScan, CaptureDR, ShiftDR, -1);
          driver.HoldControlBits(0x04, c.levels);
          c.call(port);
        },
        ::testing::ExitedWithCode(1),
        ::testing::Eq(std::string("jtag_port_test FATAL ERROR: TMS line on control bit 2 of parallel port 1 does not "
                                  "read back the level written: ") +
                      c.text + " (no port at its address?)\nAbnormal termination of program\n"))
        << c.what;
  }
}

}  // namespace
