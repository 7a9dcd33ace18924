#ifndef VELA_SIM_SIMTYPES_H
#define VELA_SIM_SIMTYPES_H

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vela::sim {

// The CPLD on the simulated board's JTAG chain.
enum class Chip { XC95108, XC9572 };

// The video source on one of the decoder's inputs. Status register 0x1F
// shows it locked only while the decoder's input and standard settings fit.
enum class VideoSource { None, Pal, Ntsc, Secam };

constexpr std::uint32_t ramSize = 128 * 1024;  // 17 address lines
constexpr unsigned ramAddressLines = 17;

// Counts of what the decoder's I2C slave saw on the bus.
struct I2cCounts {
  unsigned starts = 0;          // START conditions, repeated ones included
  unsigned repeatedStarts = 0;  // START while a transfer was open (no STOP before it)
  unsigned stops = 0;
  unsigned sclRisingEdges = 0;
};

// The board clock's two 9-bit registers as its pulse-width receiver last
// loaded them; empty until a frame for that register was taken.
struct ClockState {
  std::optional<std::uint16_t> valueWord;    // the divisor less 2 (9 bits)
  std::optional<std::uint16_t> controlWord;  // 0x30 | p2 << 3 | p1 << 2 | isOne << 1 | noPrescale
};

// The CPLD's fuse array and the configuration last loaded from it, as far
// as in-system programming has touched them. A part never put into ISP mode
// is blank (every fuse 1) and its state file holds none of this.
struct CpldFuseState {
  bool touched = false;            // ISP mode entered on this part at some time: the state file keeps the rest
  std::vector<std::uint8_t> words;  // one byte per ISP word in fuse order (sim/SimIsp.h); empty means blank
  bool readProtected = false;      // of the configuration loaded (at power-on or ISPEX)
  bool writeProtected = false;
  std::uint32_t usercode = 0;
};

// Everything of the board that a state file keeps across runs.
struct SimState {
  Chip chip = Chip::XC95108;
  std::array<std::uint8_t, 256> decoderRegisters{};  // as last written; read-only ones unused
  std::uint8_t decoderIdIndex = 0;                   // identification index behind subaddress 0x00
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(ramSize, 0);
  ClockState clock;
  CpldFuseState cpld;
};

}  // namespace vela::sim

#endif
