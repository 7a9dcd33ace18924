// What the port layer costs in port accesses. Each line change is one
// read-back and one write, each sample one read, all in call order: nothing
// cached, merged or put off. However the layer is made faster, these counts
// and this order stay.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <sstream>
#include <vector>

#include "vela/board/XC95Port.h"
#include "common/RecordedPort.h"
#include "vela/driver/PortDriver.h"
#include "vela/driver/RecordingDriver.h"
#include "vela/ports/JTAGPort.h"
#include "vela/sim/SimBoard.h"

namespace {

using vela::PortAccess;
using vela::test::R;
using vela::test::W;

constexpr std::uint16_t statusAddr = 0x379;
constexpr std::uint16_t controlAddr = 0x37A;

// One bit in Shift-DR: TDO sampled, TDI set, TCK checked low, up, down, and
// TMS read back for the TAP model.
TEST(PortAccessCounts, OneJTAGBitIsNineAccessesInOrder) {
  vela::test::RecordedPort p;
  JTAGPort port(&p.err, 1, 0, 0, 0);
  port.GoThroughStates(RunTestIdle, SelectDRScan, CaptureDR, ShiftDR, -1);
  p.driver.SetDefaultStatus(0x80);
  p.driver.ClearAccesses();
  EXPECT_EQ(port.ShiftBit(1), 1u);
  const std::vector<PortAccess> expected = {
      R(statusAddr, 0x80),                          // TDO
      R(controlAddr, 0x00), W(controlAddr, 0x08),   // TDI 1
      R(controlAddr, 0x08),                         // TCK low before the pulse?
      R(controlAddr, 0x08), W(controlAddr, 0x0A),   // TCK up
      R(controlAddr, 0x0A), W(controlAddr, 0x08),   // TCK down
      R(controlAddr, 0x08),                         // TMS after the pulse
  };
  EXPECT_EQ(p.Accesses(), expected);
}

// RAM transfers on the simulated board, each access passing the recording
// driver. A byte downloaded is three scans of the XC95108's 324-cell
// register with the four steps back to Shift-DR after each, a byte uploaded
// two: (2 + 324 * 9 + 2 + 4 * 8) accesses a scan, for TMS low and high
// around the bits and the four state steps.
class RamTransfer : public ::testing::Test {
 protected:
  vela::sim::SimBoard sim{vela::sim::Chip::XC95108};
  vela::RecordingDriver port{vela::passThrough, sim};
  vela::ScopedPortDriver guard{port};
  std::ostringstream errText;
  VelaError err{errText};
  XC95Port board{&err, 1};

  std::size_t Accesses(const std::function<void()>& run) {
    port.ClearAccesses();
    run();
    return port.GetAccesses().size();
  }
  std::size_t Download(const char* hex) {
    return Accesses([&] {
      std::istringstream is(hex);
      board.DownloadRAM(is);
    });
  }
  std::size_t Upload(unsigned hiAddr) {
    return Accesses([&] {
      std::ostringstream os;
      board.UploadRAM(os, 0, hiAddr);
    });
  }
};

constexpr std::size_t accessesPerScan = 2 + 324 * 9 + 2 + 4 * 8;
static_assert(3 * accessesPerScan == 8856 && 2 * accessesPerScan == 5904, "the counts of a byte down and up");

TEST_F(RamTransfer, ADownloadedByteIs8856AccessesAndAnUploadedOne5904) {
  ASSERT_TRUE(board.Initialize());
  // The transfers differ in their bytes alone: one byte against sixteen, one
  // record of 16 uploaded against two.
  const std::size_t oneByte = Download(":010100005AA4\n");
  const std::size_t sixteenBytes = Download(":10020000A0A1A2A3A4A5A6A7A8A9AAABACADAEAF76\n");
  EXPECT_EQ(sixteenBytes - oneByte, 15 * 8856u);
  EXPECT_EQ(Upload(32) - Upload(16), 16 * 5904u);
  EXPECT_EQ(sim.GetRamByte(0x100), 0x5A);
  EXPECT_EQ(sim.GetRamByte(0x20F), 0xAF);
  EXPECT_FALSE(err.IsError()) << errText.str();
}

}  // namespace
