#ifndef VELA_BOARD_XC95PINTABLES_H
#define VELA_BOARD_XC95PINTABLES_H

#include <string_view>

#include "vela/data/RAMScanRegister.h"

// Where the board RAM's pins sit in each CPLD's boundary-scan register. Each
// position is the first of the pin's three cells (output enable, driven
// level, sampled level); bit 0 of the register is the first bit shifted.
struct XC95PinTable {
  std::string_view chipTypePrefix;  // the start of XCPort's chip type for this chip
  unsigned instrLength;
  unsigned bsrLength;
  unsigned addrPos[RAMScanRegister::numAddrPins];  // A0 .. A16
  unsigned dataPos[RAMScanRegister::numDataPins];  // D0 .. D7
  unsigned ctrlPos[RAMScanRegister::numCtrlPins];  // chip enable, output enable, write enable (all active low)
};

// Tried in this order: "95108" must come before "9572" can be taken for it.
inline constexpr XC95PinTable xc95PinTables[] = {
    {"95108",
     8,
     324,
     {252, 237, 225, 219, 318, 309, 222, 315, 153, 3, 12, 9, 18, 156, 147, 93, 255},
     {57, 63, 66, 72, 75, 81, 84, 90},
     {135, 144, 138}},
    {"9572",
     8,
     216,
     {132, 126, 114, 111, 210, 198, 117, 201, 18, 12, 36, 33, 21, 24, 15, 90, 135},
     {48, 69, 72, 78, 57, 63, 66, 87},
     {9, 6, 159}},
};

#endif
