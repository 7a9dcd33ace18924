#ifndef VELA_SIM_SIMCPLD_H
#define VELA_SIM_SIMCPLD_H

#include <array>
#include <cstdint>

#include "vela/sim/SimIsp.h"
#include "vela/sim/SimRamPins.h"
#include "vela/sim/SimShiftChain.h"
#include "vela/sim/SimTap.h"
#include "vela/sim/SimTypes.h"

namespace vela::sim {

// What the CPLD's boundary-scan cells are wired to: the RAM nets.
class CpldPinBus {
 public:
  virtual ~CpldPinBus() = default;
  // Levels on the 28 RAM nets (bit numbers of SimRamPins.h), as the pins see them now.
  virtual std::uint32_t SampleRamPins() = 0;
  // The CPLD's drive of the RAM nets changed (Update-DR under EXTEST, or EXTEST entered or left).
  virtual void RamPinDriveChanged() = 0;
};

// JTAG instruction codes of the XC95 CPLDs. Every other code selects the bypass register.
constexpr std::uint8_t instructionExtest = 0x00;
constexpr std::uint8_t instructionSamplePreload = 0x01;
constexpr std::uint8_t instructionIntest = 0x02;
constexpr std::uint8_t instructionIdcode = 0xFE;
constexpr std::uint8_t instructionBypass = 0xFF;

constexpr unsigned instructionLength = 8;
constexpr unsigned idcodeLength = 32;

// Where one chip's boundary-scan register meets the RAM: for each RAM pin the
// first of its three cells (output enable, driven level, sampled level).
struct CpldLayout {
  Chip chip;
  std::uint32_t idcode;
  unsigned boundaryLength;
  std::array<unsigned, ramPinCount> ramCell;
};

const CpldLayout& LayoutOf(Chip chip);

// What one TCK edge does in each state, beside the move of the controller:
// the tables the inline edges of SimCpld look up.
enum class RisingWork : std::uint8_t {
  Move,       // nothing else
  ShiftDr,    // the data register shifts TDI in
  ShiftIr,    // the instruction register does
  Timed,      // leaves Update-DR or Run-Test/Idle: the ISP timer may look
  Elsewhere,  // a Capture, or the step into Test-Logic-Reset
};
struct RisingArc {
  TapState next;
  RisingWork work;
};
enum class FallingWork : std::uint8_t { Release, ShiftDr, ShiftIr, Update };

constexpr RisingWork RisingWorkOf(TapState from, unsigned tms) {
  const TapState to = tapNext[from][tms];
  if (from == TapShiftDR) return RisingWork::ShiftDr;
  if (from == TapShiftIR) return RisingWork::ShiftIr;
  if (from == TapCaptureDR || from == TapCaptureIR || (to == TapTestLogicReset && from != TapTestLogicReset)) {
    return RisingWork::Elsewhere;
  }
  if (from == TapUpdateDR || (from == TapRunTestIdle && to != TapRunTestIdle)) return RisingWork::Timed;
  return RisingWork::Move;
}

// Indexed by 2 * state + TMS.
constexpr std::array<RisingArc, 2 * tapStateCount> MakeRisingArcs() {
  std::array<RisingArc, 2 * tapStateCount> arcs{};
  for (unsigned s = 0; s < tapStateCount; ++s) {
    for (unsigned tms = 0; tms < 2; ++tms) {
      const auto from = static_cast<TapState>(s);
      arcs[2 * s + tms] = RisingArc{tapNext[from][tms], RisingWorkOf(from, tms)};
    }
  }
  return arcs;
}
inline constexpr std::array<RisingArc, 2 * tapStateCount> risingArcs = MakeRisingArcs();

constexpr std::array<FallingWork, tapStateCount> MakeFallingWork() {
  std::array<FallingWork, tapStateCount> work{};
  for (auto& w : work) w = FallingWork::Release;
  work[TapShiftDR] = FallingWork::ShiftDr;
  work[TapShiftIR] = FallingWork::ShiftIr;
  work[TapUpdateDR] = FallingWork::Update;
  work[TapUpdateIR] = FallingWork::Update;
  return work;
}
inline constexpr std::array<FallingWork, tapStateCount> fallingWork = MakeFallingWork();

// The states whose falling edge does more than release TDO, other than
// Shift-DR, one bit a state.
constexpr std::uint32_t MakeFallingElsewhere() {
  std::uint32_t states = 0;
  for (unsigned s = 0; s < tapStateCount; ++s) {
    if (fallingWork[s] != FallingWork::Release && s != TapShiftDR) states |= 1u << s;
  }
  return states;
}
inline constexpr std::uint32_t fallingElsewhere = MakeFallingElsewhere();

// Whether a whole cycle (falling edge, then rising edge) from each state on
// each TMS level only releases TDO and moves the state, indexed by
// 2 * state + TMS: Plain, always; PlainUnlessTimed, unless the ISP timer
// waits on the clocks (a cycle that leaves Run-Test/Idle).
enum class Plainness : std::uint8_t { No, Plain, PlainUnlessTimed };
constexpr std::array<Plainness, 2 * tapStateCount> MakePlainCycles() {
  std::array<Plainness, 2 * tapStateCount> plain{};
  for (unsigned i = 0; i < 2 * tapStateCount; ++i) {
    const bool released = fallingWork[i / 2] == FallingWork::Release;
    plain[i] = released && risingArcs[i].work == RisingWork::Move    ? Plainness::Plain
               : released && risingArcs[i].work == RisingWork::Timed ? Plainness::PlainUnlessTimed
                                                                     : Plainness::No;
  }
  return plain;
}
inline constexpr std::array<Plainness, 2 * tapStateCount> plainCycles = MakePlainCycles();

// An XC9572 or XC95108 as its JTAG port and its RAM pins see it: TAP
// controller, instruction register, IDCODE, bypass and boundary-scan
// registers, and the in-system programming interface (sim/SimIsp.h).
class SimCpld {
 public:
  SimCpld(Chip chip, CpldPinBus& pins);

  // A chip of this type at power-on (Test-Logic-Reset, IDCODE selected, its own IDCODE).
  void SetChip(Chip chip);
  Chip GetChip() const { return layout->chip; }
  void SetIdcode(std::uint32_t value) { idcode = value; }
  // The stepping: IDCODE bits 31-28, and whether FBULK works (SimIsp).
  void SetRevision(unsigned revision) {
    idcode = (idcode & 0x0FFFFFFF) | (revision & 0xF) << 28;
    isp.SetRevision(revision);
  }
  std::uint32_t GetIdcode() const { return idcode; }

  // TMS and TDI are sampled on the rising edge: Capture and Shift act there,
  // then the controller moves. TDO and the Update stages change on the falling edge.
  // Inline, with one table look-up an edge, for the clocks of a scan, of a
  // wait and of a TAP move; the rest out of line. On a rising edge only
  // Capture, Shift and the step into Test-Logic-Reset act, and the ISP
  // timer looks at the clocks that leave Update-DR or Run-Test/Idle, and
  // only while an operation waits on them; on a falling edge only the
  // Update states act, and TDO is driven in Shift alone.
  void TckRising(bool tms, bool tdi) {
    const RisingArc arc = risingArcs[2 * state + (tms ? 1 : 0)];
    if (arc.work == RisingWork::ShiftDr) {
      dataRegister->Shift(tdi);
    } else if (arc.work == RisingWork::Timed) {
      if (isp.Waiting()) isp.Clocked(state, arc.next);
    } else if (arc.work == RisingWork::ShiftIr) {
      instructionRegister.Shift(tdi);
    } else if (arc.work != RisingWork::Move) {
      TckRisingElsewhere(tms, tdi);
      return;
    }
    state = arc.next;
  }
  void TckFalling() {
    if (state == TapShiftDR) {
      tdo = dataRegister->Out() != 0;
    } else if (((fallingElsewhere >> state) & 1u) == 0) {
      tdo = true;
    } else if (state == TapShiftIR) {
      tdo = instructionRegister.Out() != 0;
    } else {
      TckFallingElsewhere();
    }
  }

  // A whole cycle from TCK high, falling edge then rising edge, when it is a
  // plain one: true, and done; false, with nothing done, otherwise (then
  // TckFalling and TckRising do it).
  bool PlainCycle(bool tms) {
    const unsigned at = 2 * state + (tms ? 1 : 0);
    const Plainness plain = plainCycles[at];
    if (plain != Plainness::Plain && (plain == Plainness::No || isp.Waiting())) return false;
    tdo = true;
    state = risingArcs[at].next;
    return true;
  }

  // `count` clocks in Shift-DR or Shift-IR on TMS 0, from TCK high: for
  // each, the falling edge puts the next bit out on TDO, `step(i, tdo)`
  // hears it and gives TDI, and the rising edge shifts TDI in; TDO is left
  // as the last falling edge put it. The same as TckFalling and TckRising
  // clock by clock. False, with nothing done, outside the Shift states.
  template <typename Step>
  bool ShiftClocks(unsigned count, Step&& step) {
    SimShiftChain* reg = state == TapShiftDR ? dataRegister : state == TapShiftIR ? &instructionRegister : nullptr;
    if (reg == nullptr || count == 0) return false;
    std::uint8_t last = 0;
    reg->ShiftEach(count, [&](unsigned i, std::uint8_t out) {
      last = out;
      return static_cast<std::uint8_t>(step(i, out != 0) ? 1 : 0);
    });
    tdo = last != 0;
    return true;
  }

  // `count` clocks on TMS 0, from TCK high, in a state that holds on TMS 0
  // and shifts nothing (Run-Test/Idle, Pause-DR, Pause-IR): nothing
  // changes but TDO, which each falling edge leaves released. The same as
  // TckFalling and TckRising clock by clock. False, with nothing done, in
  // any other state.
  bool HoldClocks(unsigned count) {
    if (count == 0 || (state != TapRunTestIdle && state != TapPauseDR && state != TapPauseIR)) return false;
    tdo = true;
    return true;
  }

  bool Tdo() const { return tdo; }  // 1 while not driven: the line's pull-up
  TapState State() const { return state; }
  std::uint8_t Instruction() const { return instruction; }
  unsigned BoundaryLength() const { return layout->boundaryLength; }

  // The RAM nets this CPLD drives, and the levels it drives them to; both 0
  // unless EXTEST is the instruction in force. In ISP mode every output
  // floats, EXTEST's too.
  std::uint32_t RamDriveEnables() const { return Driving() ? driveEnables : 0; }
  std::uint32_t RamDriveLevels() const { return Driving() ? driveLevels : 0; }

  SimIsp& Isp() { return isp; }
  const SimIsp& Isp() const { return isp; }

 private:
  // Kept out of line even where the optimiser could inline them, so that
  // the inline paths above stay small where they are used.
#if defined(__GNUC__)
  __attribute__((noinline))
#endif
  void TckRisingElsewhere(bool tms, bool tdi);
#if defined(__GNUC__)
  __attribute__((noinline))
#endif
  void TckFallingElsewhere();
  void EnterTestLogicReset();
  void CaptureDr();
  void UpdateDr();
  void UpdateIr();
  void SelectDataRegister();
  bool Driving() const { return extest && !isp.IspMode(); }

  CpldPinBus& pins;
  const CpldLayout* layout;
  std::uint32_t idcode;
  TapState state = TapTestLogicReset;
  std::uint8_t instruction = instructionIdcode;
  bool extest = false;
  bool tdo = true;
  SimIsp isp;
  const IspInstruction* ispInstruction = nullptr;  // the ISP instruction in force, if one is

  SimShiftChain instructionRegister{instructionLength};
  SimShiftChain idcodeRegister{idcodeLength};
  SimShiftChain bypassRegister{1};
  SimShiftChain boundaryRegister;
  SimShiftChain ispRegister;  // the data register of the ISP instruction in force
  SimShiftChain* dataRegister = &idcodeRegister;

  // The update stage of the RAM pins' cells, as latched at the last Update-DR.
  std::uint32_t driveEnables = 0;
  std::uint32_t driveLevels = 0;
};

}  // namespace vela::sim

#endif
