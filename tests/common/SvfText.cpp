/*
 * Turns bit strings into hex text and back, and builds the SVF scans that write or read one RAM
 * byte. The RAM functions drive address, data and controls into a cleared register image laid out
 * by the pin table. HexValue then turns the images into the scans' TDI, TDO and MASK values.
 */
#include "common/SvfText.h"

#include "vela/data/RAMScanRegister.h"

namespace vela::test {

std::string HexDigits(const Bitstream& bits) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  // Rounds up to whole digits: 10 bits give 3, the top one padded with zeros. A length of 0 starts
  // at -1 and gives an empty string.
  for (int nibble = static_cast<int>((bits.GetLength() + 3) / 4) - 1; nibble >= 0; --nibble) {
    unsigned v = 0;
    for (int k = 3; k >= 0; --k) {
      const unsigned i = static_cast<unsigned>(nibble * 4 + k);
      v = (v << 1) | (i < bits.GetLength() ? bits.GetBit(i) : 0);
    }
    text += digits[v];
  }
  return text;
}

std::string HexValue(const Bitstream& bits) { return "(" + HexDigits(bits) + ")"; }

// Works from the last digit up. For a length of 5, "1F" fits, but the 3 of "3F" sets bit 5 and
// fails. After a failure `bits` keeps what was set so far.
bool BitsFromHex(const std::string& digits, Bitstream& bits) {
  bits.Clear();
  unsigned index = 0;
  for (auto c = digits.rbegin(); c != digits.rend(); ++c) {
    int v = 0;
    if (*c >= '0' && *c <= '9') {
      v = *c - '0';
    } else if (*c >= 'a' && *c <= 'f') {
      v = *c - 'a' + 10;
    } else if (*c >= 'A' && *c <= 'F') {
      v = *c - 'A' + 10;
    } else {
      return false;
    }
    for (int k = 0; k < 4; ++k, ++index) {
      const unsigned bit = (static_cast<unsigned>(v) >> k) & 1;
      if (index < bits.GetLength()) {
        bits.SetBit(index, bit);
      } else if (bit != 0) {
        return false;
      }
    }
  }
  return true;
}

std::string WriteByteSvf(const XC95PinTable& table, unsigned address, unsigned data) {
  RAMScanRegister image(table.bsrLength, table.addrPos, table.dataPos, table.ctrlPos);
  std::string svf;
  // Address and data are the same in all three scans, so they are stable before write enable falls
  // and after it rises.
  for (unsigned we : {1u, 0u, 1u}) {
    image.Clear();
    image.DriveAddress(address);
    image.DriveData(data);
    image.DriveControls(0, 1, we);
    svf += "SDR " + std::to_string(table.bsrLength) + " TDI " + HexValue(image) + " ;\n";
  }
  return svf;
}

void ReadByteImages(const XC95PinTable& table, unsigned address, Bitstream& strobe, Bitstream& release) {
  RAMScanRegister image(table.bsrLength, table.addrPos, table.dataPos, table.ctrlPos);
  image.Clear();
  image.DriveAddress(address);
  image.FloatData();
  image.DriveControls(0, 0, 1);  // chip and output enable asserted
  strobe = image;
  image.DriveControls(0, 1, 1);
  release = image;
}

std::string ReadByteSvf(const XC95PinTable& table, unsigned address, unsigned expected) {
  Bitstream strobe(table.bsrLength);
  Bitstream release(table.bsrLength);
  ReadByteImages(table, address, strobe, release);
  Bitstream tdo(table.bsrLength);
  Bitstream mask(table.bsrLength);
  for (unsigned i = 0; i < RAMScanRegister::numDataPins; ++i) {
    // The sample is two positions past the pin's `dataPos`. An `expected` of 0x05 sets TDO for
    // pins 0 and 2, while MASK covers every data pin.
    const unsigned sampled = table.dataPos[i] + 2;
    tdo.SetBit(sampled, (expected >> i) & 1);
    mask.SetBit(sampled, 1);
  }
  const std::string length = std::to_string(table.bsrLength);
  return "SDR " + length + " TDI " + HexValue(strobe) + " ;\n" + "SDR " + length + " TDI " + HexValue(release) +
         " TDO " + HexValue(tdo) + " MASK " + HexValue(mask) + " ;\n";
}

}  // namespace vela::test
