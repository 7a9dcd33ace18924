/*
 * Composes the RAM's address, data and control pin states in a boundary-scan image and picks the
 * sampled levels out of it. The constructor copies and checks the pin positions, and the other
 * methods rely on them without further checks. Driving and sampling both map bit i of a value to
 * pin i. The methods only change or read the image, so shifting it through the port is left to the
 * caller.
 */
#include "vela/data/RAMScanRegister.h"

#include <algorithm>

#include "vela/support/Check.h"

namespace {

// Cell offsets inside a pin's group of three.
constexpr unsigned enableCell = 0;
constexpr unsigned driveCell = 1;
constexpr unsigned sampleCell = 2;

}  // namespace

RAMScanRegister::RAMScanRegister(unsigned numBits, const unsigned* addrPos,
                                 const unsigned* dataPos, const unsigned* ctrlPos)
    : Bitstream(numBits) {
  // The parameters hide the members of the same name, hence this->.
  std::copy(addrPos, addrPos + numAddrPins, this->addrPos);
  std::copy(dataPos, dataPos + numDataPins, this->dataPos);
  std::copy(ctrlPos, ctrlPos + numCtrlPins, this->ctrlPos);
  // A group reaching past the image would be a wrong pin table, found here
  // rather than at the first scan that touches it.
  for (unsigned p : this->addrPos) {
    // Testing p < numBits first keeps the unsigned subtraction from wrapping. With 10 bits, p = 7
    // passes and p = 8 fails, as its sample cell would be bit 10.
    VELA_CHECK(p < numBits && numBits - p > sampleCell);
  }
  for (unsigned p : this->dataPos) {
    VELA_CHECK(p < numBits && numBits - p > sampleCell);
  }
  for (unsigned p : this->ctrlPos) {
    VELA_CHECK(p < numBits && numBits - p > sampleCell);
  }
}

// Takes the lowest bit for pin 0 and shifts: the value 5 drives pins 0 and 2 high and the others
// low. Bits beyond `count` are ignored.
void RAMScanRegister::DrivePins(const unsigned* pos, unsigned count, unsigned value) {
  for (unsigned i = 0; i < count; ++i) {
    SetBit(pos[i] + enableCell, 1);
    SetBit(pos[i] + driveCell, value & 1u);
    value >>= 1;
  }
}

unsigned RAMScanRegister::SamplePins(const unsigned* pos, unsigned count) const {
  unsigned result = 0;
  // Goes from the highest pin down, so that pin 0 ends in bit 0.
  for (unsigned i = count; i-- > 0;) {
    result = (result << 1) | (GetBit(pos[i] + sampleCell) != 0 ? 1u : 0u);
  }
  return result;
}

void RAMScanRegister::DriveAddress(unsigned address) { DrivePins(addrPos, numAddrPins, address); }

void RAMScanRegister::DriveData(unsigned data) { DrivePins(dataPos, numDataPins, data); }

void RAMScanRegister::FloatData() {
  for (unsigned p : dataPos) {
    SetBit(p + enableCell, 0);
  }
}

unsigned RAMScanRegister::GetSampledData() const { return SamplePins(dataPos, numDataPins); }

unsigned RAMScanRegister::GetSampledAddress() const { return SamplePins(addrPos, numAddrPins); }

void RAMScanRegister::DriveControls(unsigned c0, unsigned c1, unsigned c2) {
  for (unsigned p : ctrlPos) {
    SetBit(p + enableCell, 1);
  }
  SetBit(ctrlPos[0] + driveCell, c0);
  SetBit(ctrlPos[1] + driveCell, c1);
  SetBit(ctrlPos[2] + driveCell, c2);
}

unsigned RAMScanRegister::GetAddrPos(unsigned pin) const {
  VELA_CHECK(pin<numAddrPins);
  return addrPos[pin];
}

unsigned RAMScanRegister::GetDataPos(unsigned pin) const {
  VELA_CHECK(pin<numDataPins);
  return dataPos[pin];
}

unsigned RAMScanRegister::GetCtrlPos(unsigned pin) const {
  VELA_CHECK(pin<numCtrlPins);
  return ctrlPos[pin];
}
