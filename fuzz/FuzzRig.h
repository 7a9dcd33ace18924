#ifndef VELA_FUZZ_FUZZRIG_H
#define VELA_FUZZ_FUZZRIG_H

// What every board fuzzer shares: the simulated board as the port backend,
// no real waiting (the fuzzer explores logic, not timing), standard error
// discarded (progress marks and messages would flood the log), and a fatal
// error that returns instead of ending the process, so that the fuzzer goes
// on and the code's own "reporter returned" paths are exercised too.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "vela/board/StandardSVF.h"
#include "vela/board/XC95Port.h"
#include "vela/driver/Delay.h"
#include "vela/driver/PortDriver.h"
#include "vela/sim/SimBoard.h"
#include "vela/support/VelaError.h"

namespace vela::fuzz {

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

inline void ReturnFromFatal() {}

struct Rig {
  NullBuffer discard;
  std::ostream sink{&discard};
  vela::sim::SimBoard sim;
  vela::ScopedPortDriver route{sim};
  vela::delay::ScopedWaitObserver noWaits{[](const vela::delay::WaitPlan&) { return false; }};

  Rig() {
    std::cerr.rdbuf(&discard);
    VelaError::SetFatalEnding(ReturnFromFatal);
  }
};

inline Rig& TheRig() {
  static Rig rig;
  return rig;
}

// Plays the fuzzer's bytes as a file into the simulated board's chain with
// `play` (PlayStandardSVF, PlayXSVF): an input of odd length only checked,
// without the port, which must find the same errors as playing it.
template <typename Player>
void PlayOnBoard(const std::uint8_t* data, std::size_t size, Player play) {
  Rig& rig = TheRig();
  VelaError err(rig.sink);
  XC95Port board(&err, 1);
  std::istringstream is(std::string(reinterpret_cast<const char*>(data), size));
  SVFOptions options;
  options.checkOnly = size % 2 == 1;
  play(board, is, options);
}

}  // namespace vela::fuzz

#endif
