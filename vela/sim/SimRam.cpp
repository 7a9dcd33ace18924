/*
 * Remembers the last pin levels so that SetPins can detect the end of a write by comparison; Get,
 * Set and Load bypass the pins.
 */
#include "vela/sim/SimRam.h"

#include "vela/support/Check.h"

namespace vela::sim {

SimRam::SimRam() : bytes(ramSize, 0) {}

void SimRam::SetPins(std::uint32_t newAddress, bool newChipEnable, bool newOutputEnable,
                     bool newWriteEnable, std::uint8_t newDataLines) {
  VELA_CHECK(newAddress<ramSize);
  bool writing = !chipEnable && !writeEnable;
  // Must precede the assignments below: moving from address 5 to 6 with both enables low stores
  // nothing, and the later rise writes only 6.
  if (writing && (newChipEnable || newWriteEnable)) bytes[address] = dataLines;
  address = newAddress;
  chipEnable = newChipEnable;
  outputEnable = newOutputEnable;
  writeEnable = newWriteEnable;
  dataLines = newDataLines;
}

std::uint8_t SimRam::Get(std::uint32_t at) const {
  VELA_CHECK(at<ramSize);
  return bytes[at];
}

void SimRam::Set(std::uint32_t at, std::uint8_t value) {
  VELA_CHECK(at<ramSize);
  bytes[at] = value;
}

void SimRam::Load(const std::vector<std::uint8_t>& contents) {
  // The address checks compare with ramSize, so the vector must keep that size.
  VELA_CHECK(contents.size()==ramSize);
  bytes = contents;
}

}  // namespace vela::sim
