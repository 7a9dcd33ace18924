// Loads arbitrary bytes as the simulated board's state file. A file that is
// refused must say why in one line and leave the state untouched; a file that
// loads must survive a save and a second load unchanged, and the saved file
// must load into the same state again and save to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzScratch.h"
#include "vela/sim/SimStateFile.h"

namespace {

bool Same(const vela::sim::SimState& a, const vela::sim::SimState& b) {
  return a.chip == b.chip && a.decoderRegisters == b.decoderRegisters &&
         a.decoderIdIndex == b.decoderIdIndex && a.ram == b.ram && a.cpld.touched == b.cpld.touched &&
         a.cpld.words == b.cpld.words && a.cpld.readProtected == b.cpld.readProtected &&
         a.cpld.writeProtected == b.cpld.writeProtected && a.cpld.usercode == b.cpld.usercode;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vela::sim;
  const std::string& dir = vela::fuzz::ScratchDir();
  const std::string input = dir + "/input.state";
  const std::string saved = dir + "/saved.state";
  vela::fuzz::WriteWhole(input, std::string(reinterpret_cast<const char*>(data), size));

  SimState state;
  state.ram[7] = 0x5A;  // a refused file must not touch it
  std::string error;
  if (!LoadSimState(input, state, error)) {
    if (error.empty() || error.find('\n') != std::string::npos) __builtin_trap();
    if (state.ram[7] != 0x5A || state.chip != Chip::XC95108 || state.decoderIdIndex != 0) __builtin_trap();
    return 0;
  }
  if (!SaveSimState(saved, state, error)) __builtin_trap();
  const std::string first = vela::fuzz::ReadWhole(saved);
  SimState again;
  if (!LoadSimState(saved, again, error) || !Same(state, again)) __builtin_trap();
  if (!SaveSimState(saved, again, error) || vela::fuzz::ReadWhole(saved) != first) __builtin_trap();
  return 0;
}
