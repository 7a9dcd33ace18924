// Feeds arbitrary bytes, as a remote-bitbang client would send them, to the
// server's protocol on the simulated board's JTAG lines, in two pieces split
// at the first byte's value (as they may arrive in two reads). No input may
// crash it or reach an internal check; every read is answered; after the
// session has ended nothing more is taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzRig.h"
#include "vela/board/XCPort.h"
#include "vela/serve/RemoteBitbangServer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vela::fuzz::Rig& rig = vela::fuzz::TheRig();
  VelaError err(rig.sink);
  JTAGPort port(&err, 1, XCPort::dataInvMask, XCPort::statusInvMask, XCPort::controlInvMask);
  vela::BitbangInterpreter interpreter(port);
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::size_t split = size > 0 ? data[0] % (size + 1) : 0;
  std::string answers;
  std::size_t taken = interpreter.Feed(bytes, split, answers);
  if (taken == split) taken += interpreter.Feed(bytes + split, size - split, answers);
  std::size_t reads = 0;
  for (std::size_t i = 0; i < taken; ++i) reads += bytes[i] == 'R';
  const bool ended = interpreter.GetEnd() != vela::BitbangInterpreter::End::None;
  if (answers.size() != reads || (!ended && taken != size) || interpreter.GetCounts().bytes != taken) std::abort();
  return 0;
}
