#ifndef VELA_DATA_RAMSCANREGISTER_H
#define VELA_DATA_RAMSCANREGISTER_H

#include "vela/data/Bitstream.h"

// The image of the CPLD's boundary-scan register with the cell positions of
// the board RAM's pins. The RAM hangs on CPLD I/O pins only, so every RAM
// access is composed in this image and shifted through the JTAG port.
//
// Each pin owns three consecutive cells from its group position p:
//   p     output enable (1 = the CPLD drives the pin, 0 = the pin floats)
//   p + 1 level driven while enabled
//   p + 2 level sampled from the pin at the last capture
// No operation touches a cell outside these groups; the caller clears the
// whole image before composing a new pattern.
class RAMScanRegister : public Bitstream {
 public:
  static constexpr unsigned numAddrPins = 17;
  static constexpr unsigned numDataPins = 8;
  static constexpr unsigned numCtrlPins = 3;

  // Copies 17, 8 and 3 group positions. Every group must lie inside the image
  // (p + 2 < numBits).
  RAMScanRegister(unsigned numBits, const unsigned* addrPos, const unsigned* dataPos,
                  const unsigned* ctrlPos);

  // Enables the 17 address pins and drives the low 17 bits of address.
  void DriveAddress(unsigned address);
  // Enables the 8 data pins and drives the low 8 bits of data.
  void DriveData(unsigned data);
  // Releases the data pins (so the RAM can drive them); the driven levels stay.
  void FloatData();
  // The byte sampled on the data pins, bit i from data pin i.
  unsigned GetSampledData() const;
  // The 17-bit value sampled on the address pins, bit i from address pin i.
  unsigned GetSampledAddress() const;
  // Enables the 3 control pins and drives them; any non-zero value drives 1.
  void DriveControls(unsigned c0, unsigned c1, unsigned c2);

  unsigned GetAddrPos(unsigned pin) const;
  unsigned GetDataPos(unsigned pin) const;
  unsigned GetCtrlPos(unsigned pin) const;

 private:
  void DrivePins(const unsigned* pos, unsigned count, unsigned value);
  unsigned SamplePins(const unsigned* pos, unsigned count) const;

  unsigned addrPos[numAddrPins];
  unsigned dataPos[numDataPins];
  unsigned ctrlPos[numCtrlPins];
};

#endif
