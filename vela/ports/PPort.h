#ifndef VELA_PORTS_PPORT_H
#define VELA_PORTS_PPORT_H

#include "vela/driver/DlPortIO.h"
#include "vela/support/VelaError.h"

// Bit-field access to the three registers of one PC parallel port (LPT1 to
// LPT3; LPT4 has no address). Every register has an XOR mask for the lines
// that the port hardware or the board inverts: logical value = register byte
// XOR mask, in both directions, so nothing above this class sees physical
// levels. A field is bits loPos..hiPos of a register (loPos <= hiPos); a
// single line has loPos == hiPos.
class PPort {
 public:
  static constexpr unsigned maxBitPos = 7;

  // Checks the port number (a missing port is a fatal error) before any
  // mask is stored. `err` is not owned and must outlive the port.
  PPort(VelaError* err, unsigned portNum, unsigned dataInvMask, unsigned statusInvMask, unsigned controlInvMask);

  VelaError* GetErr() { return err; }

  void SetPortNum(unsigned portNum);
  unsigned GetPortNum() { return portNum; }

  void SetDataInvMask(unsigned mask) { dataInvMask = mask; }
  void SetStatusInvMask(unsigned mask) { statusInvMask = mask; }
  void SetControlInvMask(unsigned mask) { controlInvMask = mask; }

  // A field write reads the register back (one driver read) and writes the
  // whole byte (one driver write): the other bits keep the levels read back.
  // Bits of value above the field's width are dropped. A position above
  // maxBitPos is a minor error: the read gives 0, the write does nothing.
  void SetData(unsigned value, unsigned loPos, unsigned hiPos) {
    SetField(dataOffset, dataInvMask, value, loPos, hiPos);
  }
  unsigned GetData(unsigned loPos, unsigned hiPos) { return GetField(dataOffset, dataInvMask, loPos, hiPos); }
  unsigned GetStatus(unsigned loPos, unsigned hiPos) { return GetField(statusOffset, statusInvMask, loPos, hiPos); }
  void SetControl(unsigned value, unsigned loPos, unsigned hiPos) {
    SetField(controlOffset, controlInvMask, value, loPos, hiPos);
  }
  unsigned GetControl(unsigned loPos, unsigned hiPos) {
    return GetField(controlOffset, controlInvMask, loPos, hiPos);
  }

  // Whole registers at logical levels, one driver access each and no
  // read-back: for a master that keeps its own copy of what it last wrote.
  unsigned ReadControlRegister() { return ReadLogical(controlOffset, controlInvMask) & 0xFF; }
  void WriteControlRegister(unsigned logical) { WriteLogical(controlOffset, controlInvMask, logical); }
  unsigned ReadStatusRegister() { return ReadLogical(statusOffset, statusInvMask) & 0xFF; }

  // A run of TCK cycles in one call of the backend (vela::ScanCycles,
  // driver/PortDriver.h) on this port's control and status registers, for
  // the same kind of master. `lowLogical` is the control register's logical
  // value with TCK, TMS and TDI low; the three bits are the lines' logical
  // control bits, `tdoPos` TDO's status bit. The caller fills in the bits.
  vela::ScanCycles ControlScan(unsigned lowLogical, unsigned tckBit, unsigned tmsBit, unsigned tdiBit,
                               unsigned tdoPos) const {
    vela::ScanCycles c;
    c.controlAddress = static_cast<std::uint16_t>(address + controlOffset);
    c.statusAddress = static_cast<std::uint16_t>(address + statusOffset);
    c.low = static_cast<std::uint8_t>((lowLogical ^ controlInvMask) & 0xFF);
    c.tckFlip = static_cast<std::uint8_t>(tckBit);
    c.tmsFlip = static_cast<std::uint8_t>(tmsBit);
    c.tdiFlip = static_cast<std::uint8_t>(tdiBit);
    c.tdoPos = tdoPos;
    c.tdoInverted = ((statusInvMask >> tdoPos) & 1u) != 0;
    return c;
  }
  static void Scan(const vela::ScanCycles& cycles) {
    vela::PortDriver* driver = vela::detail::installedPortDriver;
    if (driver == nullptr) driver = &vela::detail::StartPortDriver();
    driver->Scan(cycles);
  }

 private:
  static constexpr unsigned dataOffset = 0;
  static constexpr unsigned statusOffset = 1;
  static constexpr unsigned controlOffset = 2;

  void LookupAddress();
  void ReportMissingPort(unsigned n);

  // Every line change of the JTAG and I2C code comes through the field
  // access below, so it is written out here to be inlined into its callers:
  // what is left of it is the position check, the mask arithmetic and the
  // driver calls, each still one immediate port access.

  // The caller's positions, checked once as they come in; everything after
  // works on positions known to be valid. The out-of-line part reports a bad
  // position (loPos first, alone) and stops on loPos > hiPos.
  bool FieldIsValid(unsigned loPos, unsigned hiPos) {
    return (loPos <= hiPos && hiPos <= maxBitPos) || CheckField(loPos, hiPos);
  }
  bool CheckField(unsigned loPos, unsigned hiPos);

  static unsigned FieldMask(unsigned loPos, unsigned hiPos) { return (1u << (hiPos - loPos + 1)) - 1; }

  // The whole register at `offset` as a logical value: one driver read.
  unsigned ReadLogical(unsigned offset, unsigned mask) {
    return DlPortReadPortUchar(static_cast<unsigned short>(address + offset)) ^ mask;
  }

  void WriteLogical(unsigned offset, unsigned mask, unsigned logical) {
    const unsigned physical = (logical ^ mask) & 0xFF;
    DlPortWritePortUchar(static_cast<unsigned short>(address + offset), static_cast<unsigned char>(physical));
  }

  unsigned GetField(unsigned offset, unsigned mask, unsigned loPos, unsigned hiPos) {
    if (!FieldIsValid(loPos, hiPos)) return 0;
    return (ReadLogical(offset, mask) >> loPos) & FieldMask(loPos, hiPos);
  }

  void SetField(unsigned offset, unsigned mask, unsigned value, unsigned loPos, unsigned hiPos) {
    if (!FieldIsValid(loPos, hiPos)) return;
    const unsigned fieldMask = FieldMask(loPos, hiPos) << loPos;
    // The read-back of the whole register, then the whole byte written.
    WriteLogical(offset, mask, (ReadLogical(offset, mask) & ~fieldMask) | ((value << loPos) & fieldMask));
  }

  VelaError* err;
  unsigned portNum = 0;
  // I/O address of the data register; status is at +1, control at +2. Only
  // the low 16 bits reach the driver. Stays 0 only when a fatal report of a
  // missing port returns (fuzz builds), so no table is read out of range.
  unsigned address = 0;
  unsigned dataInvMask = 0;
  unsigned statusInvMask = 0;
  unsigned controlInvMask = 0;
};

#endif
