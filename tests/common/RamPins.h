#ifndef VELA_TESTS_COMMON_RAMPINS_H
#define VELA_TESTS_COMMON_RAMPINS_H

#include <array>
#include <string_view>

#include "vela/board/XC95PinTables.h"
#include "vela/sim/SimTypes.h"
#include "vela/support/Check.h"

namespace vela::test {

// The first cell (output enable, then driven level, then sampled level) of
// each RAM pin in a CPLD's boundary-scan register, A0..A16, D0..D7, CE, OE,
// WE: the library's pin table, the one the tests hold the simulator to.
struct RamPinLayout {
  sim::Chip chip;
  unsigned length;
  std::array<unsigned, 28> cell;
};

inline RamPinLayout RamPinsOf(sim::Chip chip) {
  const std::string_view prefix = chip == sim::Chip::XC95108 ? "95108" : "9572";
  for (const XC95PinTable& table : xc95PinTables) {
    if (table.chipTypePrefix != prefix) continue;
    RamPinLayout layout{chip, table.bsrLength, {}};
    unsigned i = 0;
    for (unsigned p : table.addrPos) layout.cell[i++] = p;
    for (unsigned p : table.dataPos) layout.cell[i++] = p;
    for (unsigned p : table.ctrlPos) layout.cell[i++] = p;
    return layout;
  }
  VELA_CHECK(false);
  return {};
}

}  // namespace vela::test

#endif
