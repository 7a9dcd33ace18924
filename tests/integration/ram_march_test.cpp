// The self-test's RAM march on the simulated board, over a part of the RAM.
#include <gtest/gtest.h>

#include "common/BoardFixture.h"
#include "tool/vela/RamMarch.h"

namespace {

using vela::cli::MarchRAM;

TEST(RamMarch, AGoodRamHoldsEveryPatternAndIsLeftWithTheAddressPattern) {
  vela::test::SimulatedBoard b;
  std::uint64_t lastProgress = 0;
  const vela::cli::MarchResult r = MarchRAM(b.board, 0x1FC00, 0x20000, [&](std::uint64_t n) { lastProgress = n; });
  EXPECT_EQ(r.wrong, 0u);
  EXPECT_FALSE(r.sampledWrong);
  EXPECT_EQ(lastProgress, vela::cli::MarchBytes(0x1FC00, 0x20000, false) + vela::cli::MarchBytes(0x1FC00, 0x20000, true));
  EXPECT_EQ(vela::cli::MarchBytes(0, 0x400, false), 4u * 0x400);
  EXPECT_EQ(vela::cli::MarchBytes(0, 0x400, true), 4u * 0x400);
  EXPECT_NE(b.driver.GetRamByte(0x1FC01), b.driver.GetRamByte(0x1FC02));
  EXPECT_EQ(b.driver.GetRamByte(0x1FBFF), 0x00) << "written outside the range";
}

TEST(RamMarch, FaultsTheWiringChecksNameShowAsWrongBytes) {
  // Two shorted lines put two addresses on one cell; a stuck data line
  // holds its bit in every byte.
  for (int fault = 0; fault < 2; ++fault) {
    vela::test::SimulatedBoard b;
    if (fault == 0) b.driver.SetAddressLinesShorted(3, 4);
    if (fault == 1) b.driver.SetDataLineStuck(6, 1);
    const vela::cli::MarchResult r = MarchRAM(b.board, 0, 0x100);
    EXPECT_GT(r.wrong, 0u) << fault;
    EXPECT_LT(r.firstWrong, 0x100u);
  }
}

}  // namespace
