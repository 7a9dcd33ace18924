#ifndef VELA_TESTS_COMMON_ISPFLOWSVF_H
#define VELA_TESTS_COMMON_ISPFLOWSVF_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vela/sim/SimIsp.h"
#include "vela/sim/SimTypes.h"

namespace vela::test {

// One ISP word to program: its 17-bit address and its data (the column's
// fuses in the low bits, 0 above).
using IspWord = std::pair<std::uint32_t, std::uint8_t>;

struct IspFlowOptions {
  bool erase = true;
  // The wait after each program word: a minimum time (in seconds) by
  // default, or this RUNTEST text instead (a pulse cut short, for example).
  std::string programWait;
  // Erase and program waits as clock counts (one TCK a microsecond, as at
  // 1 MHz) instead of times: a player on the other side of a remote-bitbang
  // link sleeps its times on its own side, where the board does not see them.
  bool waitsInClocks = false;
  // The wait after each erase, as RUNTEST text; empty: the part's 1.3 s.
  std::string eraseWait;
};

// The programming flow CPLD tools write for the XC9500, as an SVF file of
// our own: IDCODE and protect checks, ISPEN, erase of the main and the UIM
// areas with their status checks, program every word in address order (each
// shift checking the previous word's status), ISPEX, verify every word
// (each shift checking the word before it as read back), ISPEX. No FREQUENCY
// statement: OpenOCD's remote_bitbang adapter refuses one.
std::string IspFlowSvf(vela::sim::Chip chip, std::vector<IspWord> words, const IspFlowOptions& options = {});

// A small design: words in the main and UIM areas of two blocks, narrow
// columns, the last word of a main area, and bits of the user code.
std::vector<IspWord> SmallIspDesign(vela::sim::Chip chip);

// The statement of `svf` (1-based line numbers) that holds `text`, or 0.
unsigned LineOf(const std::string& svf, const std::string& text);

// The array a blank chip holds after programming `words`.
std::vector<std::uint8_t> ProgrammedArray(vela::sim::Chip chip, const std::vector<IspWord>& words);

}  // namespace vela::test

#endif
