#include "board/IdentifyChip.h"

#include <cstdint>
#include <ostream>

#include "support/Report.h"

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
};

constexpr KnownCode knownCodes[] = {
    {32, 0x09504093, "XC9572PC84"},  {28, 0x9504093, "XC9572PC84"},   {32, 0x09506093, "XC95108PC84"},
    {32, 0x19506093, "XC95108PC84"}, {32, 0x29506093, "XC95108PC84"}, {28, 0x9506093, "XC95108PC84"},
};

void Fill(Bitstream& pattern, std::uint32_t value) {
  for (unsigned i = 0; i < pattern.GetLength(); ++i) pattern.SetBit(i, (value >> i) & 1);
}

}  // namespace

bool IdentifyChip(XCPort& board) {
  JTAGPort& port = board.GetJTAGPort();
  Bitstream idcodeInstr(8);
  idcodeInstr.SetBits(0, 0, 1, 1, 1, 1, 1, 1, 1, -1);  // IDCODE, 0xFE
  const Bitstream dataIn(0);                            // TDI held at 0 while the code comes out
  Bitstream idBits(capturedBits);

  port.ResetTAP();
  port.InstrScan(idcodeInstr, dataIn, idBits);

  for (const KnownCode& code : knownCodes) {
    Bitstream pattern(code.length);
    Fill(pattern, code.value);
    if (pattern.Compare(0, idBits, 0)) {
      board.SetChipType(code.chipName);
      return true;
    }
  }

  board.SetChipType("UNKNOWN");
  return vela::ReportFatal(*port.GetErr(), "UNKNOWN chip type: ", idBits, '\n');
}
