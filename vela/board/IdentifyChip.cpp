#include "vela/board/IdentifyChip.h"

#include <cstdint>
#include <ostream>

#include "vela/ports/JTAGShifter.h"
#include "vela/support/Report.h"

namespace {

// Bits shifted out of the data register after the IDCODE instruction: the
// IDCODE of the one device on the chain, then the zeros shifted in behind it.
constexpr unsigned capturedBits = 488;

// Known IDCODEs (bit 0 the fixed 1, bits 1-11 manufacturer 0x049, bits 12-27
// part number, bits 28-31 version), tried in this order. The 28-bit rows leave
// the version out, so the part number decides whatever the version is.
struct KnownCode {
  unsigned length;
  std::uint32_t value;
  const char* chipName;
  const char* device;
};

constexpr KnownCode knownCodes[] = {
    {32, 0x09504093, "XC9572PC84", "XC9572"},   {28, 0x9504093, "XC9572PC84", "XC9572"},
    {32, 0x09506093, "XC95108PC84", "XC95108"}, {32, 0x19506093, "XC95108PC84", "XC95108"},
    {32, 0x29506093, "XC95108PC84", "XC95108"}, {28, 0x9506093, "XC95108PC84", "XC95108"},
};

void Fill(Bitstream& pattern, std::uint32_t value) {
  for (unsigned i = 0; i < pattern.GetLength(); ++i) pattern.SetBit(i, (value >> i) & 1);
}

// IDCODE, 0xFE.
void SetIdcodeInstruction(Bitstream& instr) { instr.SetBits(0, 0, 1, 1, 1, 1, 1, 1, 1, -1); }

void Capture(JTAGPort& port, Bitstream& idBits) {
  Bitstream idcodeInstr(8);
  SetIdcodeInstruction(idcodeInstr);
  const Bitstream dataIn(0);  // TDI held at 0 while the code comes out
  port.ResetTAP();
  port.InstrScan(idcodeInstr, dataIn, idBits);
}

const KnownCode* Match(const Bitstream& idBits) {
  for (const KnownCode& code : knownCodes) {
    Bitstream pattern(code.length);
    Fill(pattern, code.value);
    if (pattern.Compare(0, idBits, 0)) return &code;
  }
  return nullptr;
}

ChipReading Reading(const Bitstream& idBits) {
  std::uint32_t idcode = 0;
  for (unsigned i = 0; i < 32; ++i) idcode |= std::uint32_t{idBits.GetBit(i)} << i;
  const KnownCode* code = Match(idBits);
  return {idcode, code != nullptr ? code->chipName : nullptr, code != nullptr ? code->device : nullptr};
}

}  // namespace

ChipReading ReadChip(XCPort& board) {
  Bitstream idBits(capturedBits);
  Capture(board.GetJTAGPort(), idBits);
  return Reading(idBits);
}

ChipReading FastReadChip(XCPort& board) {
  Bitstream idBits(32);
  {
    JTAGShifter shifter(board.GetJTAGPort());
    shifter.ResetTAP();
    shifter.GoToState(ShiftIR);
    Bitstream idcodeInstr(8);
    SetIdcodeInstruction(idcodeInstr);
    shifter.Shift(idcodeInstr, nullptr);
    shifter.GoToState(ShiftDR);
    const Bitstream zeros(32);  // TDI held at 0 while the code comes out
    shifter.Shift(zeros, &idBits);
    shifter.GoToState(RunTestIdle);
  }
  return Reading(idBits);
}

bool IdentifyChip(XCPort& board) {
  JTAGPort& port = board.GetJTAGPort();
  Bitstream idBits(capturedBits);
  Capture(port, idBits);
  if (const KnownCode* code = Match(idBits)) {
    board.SetChipType(code->chipName);
    return true;
  }

  board.SetChipType("UNKNOWN");
  return vela::ReportFatal(*port.GetErr(), "UNKNOWN chip type: ", idBits, '\n');
}
