#ifndef VELA_TESTS_COMMON_SVFTEXT_H
#define VELA_TESTS_COMMON_SVFTEXT_H

#include <string>

#include "vela/board/XC95PinTables.h"
#include "vela/data/Bitstream.h"

namespace vela::test {

// A bit string as hex digits, highest digit first (bit 0 is the lowest bit
// of the last digit), as SVF values and OpenOCD's scan commands write it.
std::string HexDigits(const Bitstream& bits);

// The same in parentheses, as an SVF value.
std::string HexValue(const Bitstream& bits);

// Fills `bits` from hex digits written highest first; digits beyond its
// length must be 0. False for a character that is not a hex digit or a set
// bit past the length.
bool BitsFromHex(const std::string& digits, Bitstream& bits);

// The SVF statements that store one byte the way a RAM write does: address
// and data on the pins, write enable pulsed low, then released.
std::string WriteByteSvf(const XC95PinTable& table, unsigned address, unsigned data);

// The boundary-register images of a RAM read: the first puts the address and
// the read strobe on the pins, the second releases output enable while the
// sample taken at its capture comes out.
void ReadByteImages(const XC95PinTable& table, unsigned address, Bitstream& strobe, Bitstream& release);

// The SVF statements of a RAM read whose second scan checks the sampled data
// pins against `expected`.
std::string ReadByteSvf(const XC95PinTable& table, unsigned address, unsigned expected);

}  // namespace vela::test

#endif
