#ifndef VELA_SIM_SIMDECODERREGISTERS_H
#define VELA_SIM_SIMDECODERREGISTERS_H

#include <array>
#include <cstdint>

#include "vela/sim/SimTypes.h"

namespace vela::sim {

// The SAA7113's register file as its bus sees it: which subaddresses exist,
// which are read-only, the identification index behind subaddress 0x00 and
// the status byte 0x1F. Reads have no side effects.
class SimDecoderRegisters {
 public:
  static bool Exists(std::uint8_t subaddress);
  static bool IsReadOnly(std::uint8_t subaddress);

  std::uint8_t Read(std::uint8_t subaddress) const;
  void Write(std::uint8_t subaddress, std::uint8_t value);

  // `inputMode`: the INPUT1 mode (bits 3:0) that selects the source's input.
  void SetVideoSource(VideoSource source, unsigned inputMode);

  void SaveTo(SimState& state) const;
  void LoadFrom(const SimState& state);

 private:
  // Power-on: every writable register 0x00 and index 0. No source gives the
  // chip's reset values; zero is our choice.
  std::array<std::uint8_t, 256> written{};  // only writable subaddresses are ever set
  std::uint8_t idIndex = 0;
  std::uint8_t Status() const;

  VideoSource videoSource = VideoSource::None;
  unsigned videoInputMode = 0;
};

}  // namespace vela::sim

#endif
