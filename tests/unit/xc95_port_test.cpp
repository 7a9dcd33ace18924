// XC95 board members that need no chip: the TDI/TMS clocking helper, the
// binary slot, and the pin tables as data.
#include "vela/board/XC95Port.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <vector>

#include "vela/board/XC95PinTables.h"
#include "vela/driver/PortDriver.h"
#include "vela/driver/RecordingDriver.h"
#include "common/BoardFixture.h"
#include "common/TckPulses.h"

namespace {

struct Xc95 : ::testing::Test, vela::test::RecordedBoard {};

TEST_F(Xc95, ClockTDITMSSendsFourPairsLowBitsFirst) {
  driver.ClearAccesses();
  board.ClockTDITMS(0xE4);
  const std::vector<vela::test::Pulse> expected = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};  // {tms, tdi}
  EXPECT_EQ(vela::test::PulsesOf(driver), expected);
  // The TAP model followed the pulses: TMS 0, 0, 1, 1 from Test-Logic-Reset.
  EXPECT_EQ(board.GetJTAGPort().GetTAPState(), SelectIRScan);
}

TEST_F(Xc95, ResetTAPIsFiveClocksWithTmsHigh) {
  board.ClockTDITMS(0x00);
  driver.ClearAccesses();
  board.ResetTAP();
  EXPECT_EQ(vela::test::TmsOf(vela::test::PulsesOf(driver), 0, 6), "11111");
  EXPECT_EQ(board.GetJTAGPort().GetTAPState(), TestLogicReset);
}

TEST_F(Xc95, DownloadBinaryIsFalseAndTouchesNothing) {
  driver.ClearAccesses();
  std::istringstream is("\x01\x02\x03");
  EXPECT_FALSE(board.DownloadBinary(is));
  EXPECT_EQ(is.tellg(), 0);
  EXPECT_TRUE(driver.GetAccesses().empty());
}

TEST(Xc95PinTables, EveryPinOwnsThreeCellsInsideTheRegisterAndNoCellIsShared) {
  for (const XC95PinTable& table : xc95PinTables) {
    SCOPED_TRACE(std::string(table.chipTypePrefix));
    std::vector<unsigned> groups(table.addrPos, table.addrPos + RAMScanRegister::numAddrPins);
    groups.insert(groups.end(), table.dataPos, table.dataPos + RAMScanRegister::numDataPins);
    groups.insert(groups.end(), table.ctrlPos, table.ctrlPos + RAMScanRegister::numCtrlPins);
    std::set<unsigned> cells;
    for (unsigned p : groups) {
      EXPECT_LT(p + 2, table.bsrLength);
      EXPECT_EQ(p % 3, 0u) << p;  // pins own consecutive triples from cell 0
      for (unsigned k = 0; k < 3; ++k) EXPECT_TRUE(cells.insert(p + k).second) << p;
    }
  }
}

}  // namespace
