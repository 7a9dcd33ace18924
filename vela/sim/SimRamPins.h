#ifndef VELA_SIM_SIMRAMPINS_H
#define VELA_SIM_SIMRAMPINS_H

#include <cstdint>

namespace vela::sim {

// The board RAM's pins, the nets between the CPLD and the RAM, as bit numbers
// of a 28-bit mask: A0..A16, then D0..D7, then chip, output and write enable.
constexpr unsigned ramPinAddress0 = 0;
constexpr unsigned ramPinData0 = 17;
constexpr unsigned ramPinChipEnable = 25;
constexpr unsigned ramPinOutputEnable = 26;
constexpr unsigned ramPinWriteEnable = 27;
constexpr unsigned ramPinCount = 28;

constexpr std::uint32_t ramAddressMask = (1u << 17) - 1;
constexpr std::uint32_t ramDataMask = 0xFFu << ramPinData0;

}  // namespace vela::sim

#endif
