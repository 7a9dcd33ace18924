#include "vela/ports/JTAGShifter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/RecordedPort.h"
#include "common/TckPulses.h"
#include "vela/data/Bitstream.h"
#include "vela/ports/JTAGPort.h"

namespace {

using vela::PortAccess;
using vela::test::R;
using vela::test::RecordedPort;
using vela::test::W;

constexpr std::uint16_t statusAddr = 0x379;
constexpr std::uint16_t controlAddr = 0x37A;

// JTAGPort's reset leaves the control register at TMS high, TCK low.
constexpr std::uint8_t afterReset = 0x04;

struct Fixture {
  RecordedPort p;
  JTAGPort port{&p.err, 1, 0, 0, 0};

  void WalkTo(const std::vector<TAPState>& path) {
    for (TAPState s : path) port.GoToNextState(s);
    p.driver.ClearAccesses();
  }
};

const std::vector<TAPState> toRunTestIdle = {RunTestIdle};
const std::vector<TAPState> toShiftDR = {RunTestIdle, SelectDRScan, CaptureDR, ShiftDR};
const std::vector<TAPState> toShiftIR = {RunTestIdle, SelectDRScan, SelectIRScan, CaptureIR, ShiftIR};
const std::vector<TAPState> toPauseDR = {RunTestIdle, SelectDRScan, CaptureDR, Exit1DR, PauseDR};
const std::vector<TAPState> toPauseIR = {RunTestIdle, SelectDRScan, SelectIRScan, CaptureIR, Exit1IR, PauseIR};

// A bit string written lowest bit first.
struct Bits : Bitstream {
  explicit Bits(const std::string& lowFirst) : Bitstream(static_cast<unsigned>(lowFirst.size())) {
    for (unsigned i = 0; i < lowFirst.size(); ++i) SetBit(i, lowFirst[i] == '1');
  }
};

std::string Text(const Bitstream& b) {
  std::string s;
  for (unsigned i = 0; i < b.GetLength(); ++i) s += static_cast<char>('0' + b.GetBit(i));
  return s;
}

// The TCK cycles a walk or scan gives, the reads and writes it costs (the
// shifter's one read when it is made is not counted) and where the TAP ends.
struct Case {
  const char* name;
  std::vector<TAPState> from;
  std::function<void(JTAGShifter&)> run;
  std::string tms;
  std::string tdi;  // empty: not looked at
  std::size_t reads;
  TAPState end;
};

TEST(JTAGShifter, WalksAndScansCostOneWritePerEdgeAndOneReadPerCapturedBit) {
  const std::vector<Case> cases = {
      {"reset from Shift-DR", toShiftDR, [](JTAGShifter& s) { s.ResetTAP(); }, "11111", "", 0, TestLogicReset},
      {"reset goal from Pause-IR", toPauseIR, [](JTAGShifter& s) { s.GoToState(TestLogicReset); }, "11111", "", 0,
       TestLogicReset},
      {"reset to idle", {}, [](JTAGShifter& s) { s.GoToState(RunTestIdle); }, "0", "", 0, RunTestIdle},
      {"reset to Pause-IR", {}, [](JTAGShifter& s) { s.GoToState(PauseIR); }, "011010", "", 0, PauseIR},
      {"idle to Shift-DR", toRunTestIdle, [](JTAGShifter& s) { s.GoToState(ShiftDR); }, "100", "", 0, ShiftDR},
      {"idle to Shift-IR", toRunTestIdle, [](JTAGShifter& s) { s.GoToState(ShiftIR); }, "1100", "", 0, ShiftIR},
      {"idle to Pause-DR", toRunTestIdle, [](JTAGShifter& s) { s.GoToState(PauseDR); }, "1010", "", 0, PauseDR},
      {"idle stays", toRunTestIdle, [](JTAGShifter& s) { s.GoToState(RunTestIdle); }, "", "", 0, RunTestIdle},
      {"Shift-DR to Shift-IR", toShiftDR, [](JTAGShifter& s) { s.GoToState(ShiftIR); }, "111100", "", 0, ShiftIR},
      {"Shift-IR to idle", toShiftIR, [](JTAGShifter& s) { s.GoToState(RunTestIdle); }, "110", "", 0, RunTestIdle},
      {"Shift-DR to Pause-DR", toShiftDR, [](JTAGShifter& s) { s.GoToState(PauseDR); }, "10", "", 0, PauseDR},
      {"Pause-DR to Shift-DR", toPauseDR, [](JTAGShifter& s) { s.GoToState(ShiftDR); }, "10", "", 0, ShiftDR},
      {"Pause-IR to Pause-DR", toPauseIR, [](JTAGShifter& s) { s.GoToState(PauseDR); }, "111010", "", 0, PauseDR},
      {"Pause-DR to idle", toPauseDR, [](JTAGShifter& s) { s.GoToState(RunTestIdle); }, "110", "", 0, RunTestIdle},
      {"scan end to idle", {RunTestIdle, SelectDRScan, CaptureDR, Exit1DR},
       [](JTAGShifter& s) { s.GoToState(RunTestIdle); }, "10", "", 0, RunTestIdle},
      {"scan end to Shift-DR again", {RunTestIdle, SelectDRScan, CaptureDR, Exit1DR},
       [](JTAGShifter& s) { s.GoToState(ShiftDR); }, "1100", "", 0, ShiftDR},
      {"scan end to Pause-IR", {RunTestIdle, SelectDRScan, SelectIRScan, CaptureIR, Exit1IR},
       [](JTAGShifter& s) { s.GoToState(PauseIR); }, "0", "", 0, PauseIR},
      {"scan end to Shift-IR again", {RunTestIdle, SelectDRScan, SelectIRScan, CaptureIR, Exit1IR},
       [](JTAGShifter& s) { s.GoToState(ShiftIR); }, "11100", "", 0, ShiftIR},
      {"scan end to Shift-IR", {RunTestIdle, SelectDRScan, CaptureDR, Exit1DR},
       [](JTAGShifter& s) { s.GoToState(ShiftIR); }, "11100", "", 0, ShiftIR},
      {"idle clocks", toRunTestIdle, [](JTAGShifter& s) { s.IdleClocks(3); }, "000", "", 0, RunTestIdle},
      {"scan discarding", toShiftDR, [](JTAGShifter& s) { s.Shift(Bits("10110"), nullptr); }, "00001", "10110", 0,
       Exit1DR},
      {"scan capturing", toShiftIR,
       [](JTAGShifter& s) {
         Bitstream out(5);
         s.Shift(Bits("01101"), &out);
       },
       "00001", "01101", 5, Exit1IR},
      {"scan staying in Shift", toShiftDR, [](JTAGShifter& s) { s.Shift(Bits("11"), nullptr, false); }, "00", "11",
       0, ShiftDR},
      {"scan of 70 bits", toShiftDR,
       [](JTAGShifter& s) {
         Bitstream in(70);
         in.SetBit(0, 1);
         in.SetBit(69, 1);
         s.Shift(in, nullptr);
       },
       std::string(69, '0') + "1", "1" + std::string(68, '0') + "1", 0, Exit1DR},
      {"scan capturing two positions", toShiftDR,
       [](JTAGShifter& s) {
         Bitstream out(6);
         s.ShiftCapturing(Bits("110011"), out, {1, 4});
       },
       "000001", "110011", 2, Exit1DR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.WalkTo(c.from);
    {
      JTAGShifter shifter(f.port);
      f.p.driver.ClearAccesses();
      c.run(shifter);
      EXPECT_EQ(shifter.GetTAPState(), c.end);
      const std::size_t writes = f.p.driver.CountAccesses(PortAccess::Write, controlAddr);
      EXPECT_EQ(writes, 2 * c.tms.size());
      EXPECT_EQ(f.p.driver.CountAccesses(PortAccess::Read, statusAddr), c.reads);
      EXPECT_EQ(f.p.Accesses().size(), writes + c.reads) << "nothing but control writes and status reads";
      // TCK is low before the first write.
      const auto decoded = vela::test::PulsesIn(f.p.Accesses());
      EXPECT_EQ(vela::test::TmsOf(decoded, 0, decoded.size()), c.tms);
      if (!c.tdi.empty()) {
        EXPECT_EQ(vela::test::TdiOf(decoded, 0, decoded.size()), c.tdi);
      }
    }
    // The JTAGPort's model takes the state back, and its pulses work from it.
    EXPECT_EQ(f.port.GetTAPState(), c.end);
    EXPECT_EQ(f.p.driver.GetControl() & 0x02, 0) << "TCK back low";
  }
}

// The order within a cycle: TMS and TDI with TCK low, TDO read between the
// edges only when wanted, then TCK up; the control register is read once,
// when the shifter is made, and TCK is brought low once, when it goes.
TEST(JTAGShifter, ExactTrafficOfTwoBits) {
  Fixture f;
  f.WalkTo(toShiftDR);
  f.p.driver.QueueStatus({0x80});
  {
    JTAGShifter shifter(f.port);
    EXPECT_EQ(shifter.Clock(0, 1, true), 1u);
    EXPECT_EQ(shifter.Clock(1, 0), 0u);
  }
  const std::vector<PortAccess> expected = {
      R(controlAddr, 0x00),                         // the one read of the control register
      W(controlAddr, 0x08), R(statusAddr, 0x80),    // TDI 1, TDO sampled
      W(controlAddr, 0x0A),                         // TCK up
      W(controlAddr, 0x04), W(controlAddr, 0x06),   // TMS 1, TCK up: nothing read
      W(controlAddr, 0x04),                         // TCK low for JTAGPort
  };
  EXPECT_EQ(f.p.Accesses(), expected);
  EXPECT_EQ(f.port.GetTAPState(), Exit1DR);
}

// The board's masks stay in PPort: the shifter's logical levels go out with
// TDI's register bit inverted (mask 0x09), and bit 0 (nStrobe, not a JTAG
// line) keeps the level it had.
TEST(JTAGShifter, LevelsPassTheControlMask) {
  RecordedPort p;
  JTAGPort port{&p.err, 1, 0, 0, 0x09};
  p.driver.ClearAccesses();
  {
    JTAGShifter shifter(port);
    shifter.Clock(1, 1);
    shifter.Clock(0, 0);
  }
  // After the reset the register byte is 0x04: logical 0x0D, bit 0 and TDI
  // at 1 through the mask, TMS 1. Logical 0x0D, 0x0F, 0x01, 0x03, 0x01 go
  // out XOR 0x09.
  EXPECT_EQ(p.driver.WrittenValues(controlAddr), (std::vector<std::uint8_t>{0x04, 0x06, 0x08, 0x0A, 0x08}));
  EXPECT_EQ(port.GetTAPState(), RunTestIdle);
}

TEST(JTAGShifter, CapturedBitsLandInPlaceAndTheRestStays) {
  Fixture f;
  f.WalkTo(toShiftDR);
  JTAGShifter shifter(f.port);
  f.p.driver.QueueStatus({0x80, 0x00, 0x80, 0x80});
  Bitstream all(4);
  shifter.Shift(Bits("0000"), &all, false);
  EXPECT_EQ(Text(all), "1011");
  f.p.driver.QueueStatus({0x00, 0x80});
  Bits some("101010");
  shifter.ShiftCapturing(some, some, {0, 5});  // tdi and tdo one string
  EXPECT_EQ(Text(some), "001011");
  EXPECT_EQ(shifter.GetTAPState(), Exit1DR);
}

// A whole scan back to Run-Test/Idle in one call makes the accesses of the
// move, the shift, the two clocks and the idle clocks it stands for, and
// leaves the same bits and state: from each kind of stable state, into both
// registers, with every bit, some bits or no bit read, with TDI left high
// before it, and with idle clocks or none. Bits not read keep their values.
TEST(JTAGShifter, ScanToIdleMakesTheAccessesOfTheCallsItStandsFor) {
  const std::vector<unsigned> some = {0, 3, 8};
  const struct {
    std::vector<TAPState> from;
    TAPState shift;
    bool tdiHigh;
    const std::vector<unsigned>* positions;
    bool read;
    unsigned idle;
  } cases[] = {
      {toRunTestIdle, ShiftDR, false, &some, true, 0}, {toRunTestIdle, ShiftIR, true, nullptr, true, 1},
      {toRunTestIdle, ShiftDR, true, nullptr, false, 40}, {toShiftDR, ShiftIR, false, &some, true, 3},
      {toPauseDR, ShiftDR, false, nullptr, true, 0},     {toPauseIR, ShiftDR, true, &some, true, 30},
      {{}, ShiftDR, false, &some, true, 0},  // from Test-Logic-Reset
  };
  const Bits tdi("101100111");
  for (const auto& c : cases) {
    auto run = [&](bool whole) {
      Fixture f;
      f.WalkTo(c.from);
      Bits tdo("011011011");  // what is not read stays
      {
        JTAGShifter shifter(f.port);
        if (c.tdiHigh) shifter.Clock(c.from.empty() ? 1 : 0, 1);  // a cycle that stays put, TDI left high
        f.p.driver.QueueStatus({0x80, 0x00, 0x80, 0x80, 0x00, 0x00, 0x80, 0x00, 0x80});
        Bitstream* out = c.read ? &tdo : nullptr;
        if (whole) {
          shifter.ScanToIdle(c.shift, tdi, out, c.positions, c.idle);
        } else {
          shifter.GoToState(c.shift);
          if (out != nullptr && c.positions != nullptr) {
            shifter.ShiftCapturing(tdi, *out, *c.positions);
          } else {
            shifter.Shift(tdi, out);
          }
          shifter.Clock(1, 0);
          shifter.Clock(0, 0);
          if (c.idle != 0) shifter.IdleClocks(c.idle);
        }
        EXPECT_EQ(shifter.GetTAPState(), RunTestIdle);
      }
      return std::make_pair(f.p.Accesses(), Text(tdo));
    };
    const auto whole = run(true);
    const auto parts = run(false);
    EXPECT_EQ(whole.first, parts.first) << c.from.size() << " " << c.shift;
    EXPECT_EQ(whole.second, parts.second);
    if (c.read) {
      EXPECT_NE(whole.second, "011011011") << "nothing was read";
    }
  }
}

// A remote-bitbang stream: one write per line setting, the model stepping on
// rising edges only, one read per TDO sample.
TEST(JTAGShifter, RawLinesStepTheModelOnRisingEdges) {
  Fixture f;
  JTAGShifter shifter(f.port);
  f.p.driver.ClearAccesses();
  shifter.SetLines(0, 0, 1);
  shifter.SetLines(1, 0, 1);  // Run-Test/Idle
  shifter.SetLines(1, 1, 1);  // no edge
  shifter.SetLines(0, 1, 0);
  shifter.SetLines(1, 1, 0);  // Select-DR-Scan
  f.p.driver.QueueStatus({0x80});
  EXPECT_EQ(shifter.ReadTDO(), 1u);
  EXPECT_EQ(shifter.GetTAPState(), SelectDRScan);
  EXPECT_EQ(f.p.driver.WrittenValues(controlAddr), (std::vector<std::uint8_t>{0x08, 0x0A, 0x0E, 0x04, 0x06}));
  EXPECT_EQ(f.p.Accesses().size(), 6u);
}

TEST(JTAGShifter, MinimumPeriodSpacesTheRisingEdges) {
  Fixture f;
  f.WalkTo(toRunTestIdle);
  JTAGShifter shifter(f.port);
  shifter.SetMinClockPeriodNs(2'000'000);
  const auto start = std::chrono::steady_clock::now();
  shifter.IdleClocks(4);
  // Three gaps between four rising edges.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(6));
}

TEST(JTAGShifterDeathTest, ProgrammingErrorsStopTheProgram) {
  EXPECT_DEATH(
      {
        Fixture f;
        JTAGShifter s(f.port);
        s.Shift(Bits("1"), nullptr);
      },
      "");
  EXPECT_DEATH(
      {
        Fixture f;
        f.WalkTo(toShiftDR);
        JTAGShifter s(f.port);
        Bitstream out(2);
        s.Shift(Bits("1"), &out);
      },
      "");
  EXPECT_DEATH(
      {
        Fixture f;
        f.WalkTo({RunTestIdle, SelectDRScan});
        JTAGShifter s(f.port);
        s.IdleClocks(1);
      },
      "");
  EXPECT_DEATH(
      {
        Fixture f;
        f.WalkTo(toShiftDR);
        JTAGShifter s(f.port);
        Bitstream out(4);
        s.ShiftCapturing(Bits("1111"), out, {2, 1});
      },
      "");
}

}  // namespace
