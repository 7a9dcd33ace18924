/*
 * Carries out the less frequent TCK work of a simulated CPLD's JTAG port: captures, updates, the
 * step into Test-Logic-Reset and a change of chip. Loading an instruction points dataRegister at
 * one of the member shift chains, and later captures, shifts and updates act through that pointer.
 * RAM pin levels enter the boundary register at Capture-DR and leave through the latched
 * driveEnables and driveLevels. Changes to the pin drive are announced to the pin bus after the
 * new state is in place.
 */
#include "vela/sim/SimCpld.h"

#include "vela/support/Check.h"

namespace vela::sim {

namespace {

// Cell positions of the RAM pins in the PC84 packages of the two chips, in the
// order of SimRamPins.h: A0..A16, D0..D7, chip enable, output enable, write enable.
constexpr CpldLayout xc9572Layout{
    Chip::XC9572,
    0x09504093,
    216,
    {132, 126, 114, 111, 210, 198, 117, 201, 18, 12, 36, 33, 21, 24, 15, 90, 135,
     48, 69, 72, 78, 57, 63, 66, 87,
     9, 6, 159}};

constexpr CpldLayout xc95108Layout{
    Chip::XC95108,
    0x09506093,
    324,
    {252, 237, 225, 219, 318, 309, 222, 315, 153, 3, 12, 9, 18, 156, 147, 93, 255,
     57, 63, 66, 72, 75, 81, 84, 90,
     135, 144, 138}};

// Three cells per pin, none shared between pins, all inside the register.
constexpr bool CellsFit(const CpldLayout& layout) {
  for (unsigned i = 0; i < ramPinCount; ++i) {
    // The third cell must fit too: the highest XC9572 start, 210, ends at 212, below 216.
    if (layout.ramCell[i] + 2 >= layout.boundaryLength) return false;
    for (unsigned j = 0; j < i; ++j) {
      unsigned a = layout.ramCell[i], b = layout.ramCell[j];
      // Subtracting the smaller from the larger keeps the unsigned difference from wrapping.
      // Starts 9 and 6 differ by exactly 3 and pass.
      if ((a > b ? a - b : b - a) < 3) return false;
    }
  }
  return true;
}
static_assert(CellsFit(xc9572Layout), "XC9572 RAM cells overlap or overrun");
static_assert(CellsFit(xc95108Layout), "XC95108 RAM cells overlap or overrun");

}  // namespace

const CpldLayout& LayoutOf(Chip chip) {
  return chip == Chip::XC9572 ? xc9572Layout : xc95108Layout;
}

SimCpld::SimCpld(Chip chip, CpldPinBus& pinBus) : pins(pinBus), layout(&LayoutOf(chip)), isp(chip) {
  // Gives idcode its first value, as the class has no initialiser for it.
  SetChip(chip);
}

void SimCpld::SetChip(Chip chip) {
  // ISP mode counts here because it floats the outputs, so ending it can change the pins although
  // Driving() was false. Read before the resets below erase the answer.
  bool wasDriving = Driving() || isp.IspMode();
  layout = &LayoutOf(chip);
  idcode = layout->idcode;
  boundaryRegister = SimShiftChain(layout->boundaryLength);
  instructionRegister.Clear();
  idcodeRegister.Clear();
  bypassRegister.Clear();
  state = TapTestLogicReset;
  tdo = true;
  isp.SetChip(chip);
  isp.SetRevision(std::nullopt);
  EnterTestLogicReset();
  if (wasDriving) pins.RamPinDriveChanged();
}

void SimCpld::TckRisingElsewhere(bool tms, bool tdi) {
  switch (state) {
    case TapCaptureDR: CaptureDr(); break;
    case TapShiftDR: dataRegister->Shift(tdi); break;
    case TapCaptureIR: instructionRegister.Load(isp.IrCapture()); break;
    case TapShiftIR: instructionRegister.Shift(tdi); break;
    default: break;
  }
  TapState next = tapNext[state][tms ? 1 : 0];
  if (isp.Waiting()) isp.Clocked(state, next);
  if (next == TapTestLogicReset && state != TapTestLogicReset) {
    state = next;
    // Must be read before the reset clears extest; afterwards Driving() is false, so a true value
    // here means the drive ended.
    bool wasDriving = Driving();
    EnterTestLogicReset();
    if (wasDriving) pins.RamPinDriveChanged();
    return;
  }
  state = next;
}

void SimCpld::TckFallingElsewhere() {
  switch (state) {
    case TapShiftDR: tdo = dataRegister->Out() != 0; return;
    case TapShiftIR: tdo = instructionRegister.Out() != 0; return;
    case TapUpdateDR: UpdateDr(); break;
    case TapUpdateIR: UpdateIr(); break;
    default: break;
  }
  tdo = true;
}

// The test logic goes idle: IDCODE selected, the pins back to the chip's own
// logic. The update stage is cleared too, so that EXTEST entered later drives
// nothing until the first Update-DR (no stale levels from an earlier session).
void SimCpld::EnterTestLogicReset() {
  instruction = instructionIdcode;
  ispInstruction = nullptr;
  extest = false;
  driveEnables = 0;
  driveLevels = 0;
  SelectDataRegister();
}

void SimCpld::CaptureDr() {
  if (dataRegister == &idcodeRegister) {
    idcodeRegister.Load(idcode);
  } else if (dataRegister == &bypassRegister) {
    bypassRegister.Clear();
  } else if (dataRegister == &ispRegister) {
    // ispInstruction is not null here: SelectDataRegister picks ispRegister only for an ISP
    // instruction.
    ispRegister.Load(isp.CaptureDr(*ispInstruction));
  } else {
    // Only the sampled cells of the RAM pins see a level; every other cell captures 0.
    boundaryRegister.Clear();
    std::uint32_t levels = pins.SampleRamPins();
    for (unsigned pin = 0; pin < ramPinCount; ++pin) {
      // On the XC9572, D0 is bit 17 with first cell 48, so its level lands in cell 50.
      boundaryRegister.Set(layout->ramCell[pin] + 2, (levels >> pin) & 1u);
    }
  }
}

void SimCpld::UpdateDr() {
  if (dataRegister == &ispRegister) isp.UpdateDr(*ispInstruction, ispRegister.Value());
  if (dataRegister != &boundaryRegister) return;
  std::uint32_t enables = 0, levels = 0;
  for (unsigned pin = 0; pin < ramPinCount; ++pin) {
    unsigned cell = layout->ramCell[pin];
    enables |= static_cast<std::uint32_t>(boundaryRegister.Get(cell)) << pin;
    levels |= static_cast<std::uint32_t>(boundaryRegister.Get(cell + 1)) << pin;
  }
  // Latched whatever instruction selected the boundary register, so levels preloaded under
  // SAMPLE/PRELOAD are ready when EXTEST takes over.
  driveEnables = enables;
  driveLevels = levels;
  if (extest) pins.RamPinDriveChanged();
}

void SimCpld::UpdateIr() {
  bool wasDriving = Driving();
  instruction = static_cast<std::uint8_t>(instructionRegister.Value());
  extest = instruction == instructionExtest;
  ispInstruction = isp.Find(instruction);
  if (ispInstruction != nullptr) isp.InstructionLoaded(*ispInstruction);
  SelectDataRegister();
  // Compared only after InstructionLoaded, since Driving() also depends on the ISP mode. Reloading
  // EXTEST while already driving announces nothing.
  if (Driving() != wasDriving) pins.RamPinDriveChanged();
}

void SimCpld::SelectDataRegister() {
  if (ispInstruction != nullptr) {
    if (ispInstruction->reg == IspRegister::Bypass) {
      dataRegister = &bypassRegister;
    } else {
      // Assigned in place, so pointers to ispRegister stay valid. With an equal length the old
      // bits remain until the next capture or shift.
      if (ispRegister.Length() != ispInstruction->length) ispRegister = SimShiftChain(ispInstruction->length);
      dataRegister = &ispRegister;
    }
    return;
  }
  switch (instruction) {
    case instructionIdcode: dataRegister = &idcodeRegister; break;
    case instructionExtest:
    case instructionSamplePreload:
    case instructionIntest: dataRegister = &boundaryRegister; break;
    default: dataRegister = &bypassRegister; break;
  }
}

}  // namespace vela::sim
