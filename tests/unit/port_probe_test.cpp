// The loopback probe against plugs: which output pin reaches which input,
// in connector levels, and an input that no output reaches.
#include "tool/vela/Probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A plug on a PC's port: inputs wired to outputs, at connector levels (the
// port's own inversions on nAutoFd, nSelectIn and Busy applied here).
class LoopbackPlug : public vela::PortDriver {
 public:
  // Pin 11 from `busySource`, pin 15 from `errorSource` (0: not wired, reads high).
  LoopbackPlug(unsigned busySource, unsigned errorSource) : busySource(busySource), errorSource(errorSource) {}
  std::uint8_t Read(std::uint16_t address) override {
    if (address == 0x378) return data;
    if (address == 0x37A) return control;
    const bool busy = Level(busySource), error = Level(errorSource);
    return static_cast<std::uint8_t>((busy ? 0 : 0x80) | (error ? 0x08 : 0) | 0x07);
  }
  void Write(std::uint16_t address, std::uint8_t value) override {
    if (address == 0x378) data = value;
    if (address == 0x37A) control = value;
  }

 private:
  bool Level(unsigned pin) const {
    switch (pin) {
      case 2: return data & 0x01;
      case 3: return data & 0x02;
      case 14: return !(control & 0x02);
      case 16: return control & 0x04;
      case 17: return !(control & 0x08);
      default: return true;
    }
  }
  unsigned busySource, errorSource;
  std::uint8_t data = 0, control = 0;
};

TEST(PortProbe, LoopbackSaysWhatFollowsWhat) {
  struct Case {
    unsigned busy, error;
    bool allFollow;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {17, 3, true,
       {"pin 2 (D0, SCL): no input follows it", "pin 3 (D1, SDA) -> pin 15 (nError, SDA read)",
        "pin 14 (nAutoFd, TCK): no input follows it", "pin 16 (nInit, TMS): no input follows it",
        "pin 17 (nSelectIn, TDI) -> pin 11 (Busy, TDO)"}},
      // Crossed the other way round: still found, by the levels at the pins.
      {14, 16, true,
       {"pin 2 (D0, SCL): no input follows it", "pin 3 (D1, SDA): no input follows it",
        "pin 14 (nAutoFd, TCK) -> pin 11 (Busy, TDO)", "pin 16 (nInit, TMS) -> pin 15 (nError, SDA read)",
        "pin 17 (nSelectIn, TDI): no input follows it"}},
      {2, 0, false,
       {"pin 2 (D0, SCL) -> pin 11 (Busy, TDO)", "pin 3 (D1, SDA): no input follows it",
        "pin 14 (nAutoFd, TCK): no input follows it", "pin 16 (nInit, TMS): no input follows it",
        "pin 17 (nSelectIn, TDI): no input follows it",
        "pin 15 (nError, SDA read) follows no output and stays high: check the plug's wire to it"}},
  };
  for (const Case& c : cases) {
    LoopbackPlug plug(c.busy, c.error);
    bool allFollow = !c.allFollow;
    EXPECT_EQ(vela::cli::ProbeLoopback(plug, allFollow), c.lines) << c.busy << " " << c.error;
    EXPECT_EQ(allFollow, c.allFollow);
  }
}

}  // namespace
