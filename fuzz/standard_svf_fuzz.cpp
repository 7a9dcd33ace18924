// Plays arbitrary bytes as a standard SVF file into the simulated board's
// JTAG chain, with TDO verification. No file may crash the player, hang it
// or reach an internal check. Every other input is only checked, without the
// port, which must find the same errors.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "FuzzRig.h"
#include "vela/board/StandardSVF.h"
#include "vela/board/XC95Port.h"

// Before any input: the longest RUNTEST a fuzz build takes must be counted,
// not clocked, or the fuzzer would spend its time in idle clocks.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vela::fuzz::Rig& rig = vela::fuzz::TheRig();
  VelaError err(rig.sink);
  XC95Port board(&err, 1);
  std::istringstream is("RUNTEST " + std::to_string(maxStandardSVFRunTestCount) + " TCK;\n");
  const std::uint64_t before = CountedRunTestClocks();
  PlayStandardSVF(board, is);
  if (CountedRunTestClocks() - before != maxStandardSVFRunTestCount - fuzzRunTestClocksOnPort) {
    std::fprintf(stderr, "standard_svf_fuzz: RUNTEST clocks were not counted\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vela::fuzz::PlayOnBoard(data, size, [](XC95Port& board, std::istream& is, const SVFOptions& options) {
    PlayStandardSVF(board, is, options);
  });
  return 0;
}
