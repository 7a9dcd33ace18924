// Prints the time, in microseconds, that the waits of one `saa7113 r`
// register read ask for: the floor under the tool's run time, against which
// bench/tool_timing.sh sets the time the tool takes. The waits are seen and
// summed, not carried out.
#include <cstdint>
#include <cstdio>
#include <sstream>

#include "vela/board/Delay.h"
#include "vela/driver/PortDriver.h"
#include "vela/ports/I2CPort.h"
#include "vela/sim/SimBoard.h"

int main() {
  // The tool's wiring and bus delay (tool/main.cpp): SCL on data bit 0, SDA
  // on data bit 1 and status bit 3, 1000 us after every line change.
  constexpr unsigned sclPos = 0, sdawPos = 1, sdarPos = 3, delay = 1000;
  constexpr unsigned char header[3] = {0x4A, 0x0A, 0x4B};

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
  I2CPort i2c(&err, 1, sclPos, sdawPos, sdarPos, delay);
  unsigned char buffer[1] = {0xFF};
  i2c.Read(3, header, 1, buffer);
  if (err.IsError()) {
    std::fprintf(stderr, "register_read_waits: the read failed: %s", errText.str().c_str());
    return 1;
  }
  std::printf("%llu %u\n", static_cast<unsigned long long>(microseconds), waits);
  return 0;
}
