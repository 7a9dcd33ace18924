// Prints the time, in microseconds, that the waits of one `saa7113 r`
// register read ask for: the floor under the tool's run time, against which
// bench/tool_timing.sh sets the time the tool takes. The waits are seen and
// summed, not carried out.
#include <cstdint>
#include <cstdio>
#include <sstream>

#include "vela/driver/Delay.h"
#include "vela/driver/PortDriver.h"
#include "vela/ports/BoardWiring.h"
#include "vela/ports/I2CPort.h"
#include "vela/sim/SimBoard.h"

int main() {
  // The board's wiring and the tool's bus delay (tool/saa7113/main.cpp):
  // 1000 us after every line change.
  using namespace vela::wiring;
  constexpr unsigned delay = 1000;
  constexpr unsigned char header[3] = {decoderWriteByte, 0x0A, decoderReadByte};

  vela::sim::SimBoard sim;
  vela::ScopedPortDriver guard(sim);
  std::uint64_t microseconds = 0;
  unsigned waits = 0;
  vela::delay::ScopedWaitObserver observer([&](const vela::delay::WaitPlan& plan) {
    microseconds += plan.microseconds;
    ++waits;
    return false;
  });
  std::ostringstream errText;
  VelaError err(errText);
  I2CPort i2c(&err, portNum, sclPos, sdawPos, sdarPos, delay);
  unsigned char buffer[1] = {0xFF};
  i2c.Read(3, header, 1, buffer);
  if (err.IsError()) {
    std::fprintf(stderr, "register_read_waits: the read failed: %s", errText.str().c_str());
    return 1;
  }
  std::printf("%llu %u\n", static_cast<unsigned long long>(microseconds), waits);
  return 0;
}
