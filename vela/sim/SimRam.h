#ifndef VELA_SIM_SIMRAM_H
#define VELA_SIM_SIMRAM_H

#include <cstdint>
#include <vector>

#include "vela/sim/SimTypes.h"

namespace vela::sim {

// The board's 128 KB asynchronous static RAM, seen from its pins. Chip,
// output and write enable are active low. A write ends, and stores the byte,
// when write enable or chip enable rises after both were low; the RAM takes
// the address and data that were on the lines while both were low, since a
// change at the same instant as the ending edge breaks the hold time.
class SimRam {
 public:
  SimRam();

  // New levels on the RAM's input pins. `dataLines` are the data-line levels
  // as the other drivers leave them (the RAM never drives them while writing).
  void SetPins(std::uint32_t address, bool chipEnable, bool outputEnable, bool writeEnable,
               std::uint8_t dataLines);

  // True while chip and output enable are low and write enable is high.
  bool DrivesData() const { return !chipEnable && !outputEnable && writeEnable; }
  std::uint8_t Output() const { return bytes[address]; }

  std::uint8_t Get(std::uint32_t at) const;
  void Set(std::uint32_t at, std::uint8_t value);
  const std::vector<std::uint8_t>& Bytes() const { return bytes; }
  void Load(const std::vector<std::uint8_t>& contents);

 private:
  std::vector<std::uint8_t> bytes;
  std::uint32_t address = 0;
  bool chipEnable = true;
  bool outputEnable = true;
  bool writeEnable = true;
  std::uint8_t dataLines = 0xFF;
};

}  // namespace vela::sim

#endif
