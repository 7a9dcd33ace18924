// Chip identification on the simulated board: the IDCODE read, the chip type
// it gives, and the fatal end for a chip that is not known.
#include "vela/board/IdentifyChip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

#include "vela/board/XC95Port.h"
#include "vela/driver/PortDriver.h"
#include "common/BoardFixture.h"
#include "vela/sim/SimBoard.h"
#include "vela/sim/SimTap.h"

namespace {

using vela::sim::Chip;

// The alias is bound after the base class has built the driver, so `sim` and the board under test
// share one simulated chip.
struct Identify : ::testing::Test, vela::test::SimulatedBoard {
  vela::sim::SimBoard& sim = driver;
};

TEST_F(Identify, KnownCodesGiveTheirChipTypeInOneReadOf512Clocks) {
  struct Case {
    Chip chip;
    std::uint32_t idcode;
    const char* chipType;
  };
  // Codes that differ only in their top hex digit, such as 0x09504093 and 0x59504093, must give
  // the same type, so the match has to leave those four bits out.
  const Case cases[] = {
      {Chip::XC9572, 0x09504093, "9572PC8"},   {Chip::XC9572, 0x59504093, "9572PC8"},
      {Chip::XC95108, 0x09506093, "95108PC"},  {Chip::XC95108, 0x19506093, "95108PC"},
      {Chip::XC95108, 0x29506093, "95108PC"},  {Chip::XC95108, 0xF9506093, "95108PC"},
  };
  for (const Case& c : cases) {
    sim.SetChip(c.chip);
    sim.SetIdcode(c.idcode);
    // Neighbouring cases expect the same type; without this reset a read that set nothing would
    // pass on the value left by the case before.
    board.SetChipType("UNKNOWN");
    const std::uint64_t before = sim.GetTckRisingEdges();
    EXPECT_TRUE(IdentifyChip(board)) << std::hex << c.idcode;
    EXPECT_EQ(board.GetChipType(), c.chipType) << std::hex << c.idcode;
    EXPECT_EQ(sim.GetTckRisingEdges() - before, 512u);
    EXPECT_EQ(sim.GetTapState(), vela::sim::TapRunTestIdle);
  }
  EXPECT_FALSE(err.IsError());
}

TEST_F(Identify, InitializeChoosesThePinTableOfTheChip) {
  struct Case {
    Chip chip;
    unsigned bsrLength;
    unsigned a9;
  };
  // Both chips go through the same board object, so the second Initialize must replace the length
  // and pin positions that the first one chose.
  for (const Case& c : {Case{Chip::XC95108, 324, 3}, Case{Chip::XC9572, 216, 12}}) {
    sim.SetChip(c.chip);
    ASSERT_TRUE(board.Initialize());
    EXPECT_TRUE(board.IsInitialized());
    ASSERT_NE(board.GetBSR(), nullptr);
    EXPECT_EQ(board.GetBSR()->GetLength(), c.bsrLength);
    EXPECT_EQ(board.GetBSR()->GetAddrPos(9), c.a9);
    EXPECT_EQ(board.GetInstr()->GetLength(), 8u);
  }
}

// The message a board with this capture ends with: the 488 captured bits,
// highest first, and an empty line.
std::string UnknownChipMessage(std::uint32_t low32, char above) {
  // The IDCODE fills the lowest 32 of the 488 bits, so 456 copies of `above` come first. For
  // 0x09508093 that is 456 zeros, then 00001001 and so on down to bit 0.
  std::string bits(488 - 32, above);
  for (int i = 31; i >= 0; --i) bits += ((low32 >> i) & 1) ? '1' : '0';
  return "vela FATAL ERROR: UNKNOWN chip type: " + bits + "\n\nAbnormal termination of program\n";
}

struct IdentifyDeath : ::testing::Test {
  vela::sim::SimBoard sim;
  vela::ScopedPortDriver guard{sim};

  // Runs in the death test's child process. The reporter writes to std::cerr because EXPECT_EXIT
  // compares the child's stderr, and a return from IdentifyChip would fail the test.
  static void IdentifyOnStderr() {
    VelaError err(std::cerr);
    err.SetName("vela");
    XC95Port board(&err, 1);
    IdentifyChip(board);
  }
};

TEST_F(IdentifyDeath, UnknownIdcodeIsFatalWithTheCapturedBits) {
  sim.SetIdcode(0x09508093);  // part 0x9508: neither chip
  EXPECT_EXIT(IdentifyOnStderr(), ::testing::ExitedWithCode(1),
              ::testing::StrEq(UnknownChipMessage(0x09508093, '0')));
}

TEST_F(IdentifyDeath, TdoStuckHighIsFatalWithAllOnes) {
  // A stuck line gives the same level for every captured bit, so the 456 bits above the code are
  // ones here too.
  sim.SetTdoStuck(1);
  EXPECT_EXIT(IdentifyOnStderr(), ::testing::ExitedWithCode(1),
              ::testing::StrEq(UnknownChipMessage(0xFFFFFFFF, '1')));
}

TEST_F(IdentifyDeath, TdoStuckLowIsFatalWithAllZeros) {
  sim.SetTdoStuck(0);
  EXPECT_EXIT(IdentifyOnStderr(), ::testing::ExitedWithCode(1), ::testing::StrEq(UnknownChipMessage(0, '0')));
}

TEST_F(IdentifyDeath, RamTransferOnAnUnknownChipEndsInTheFatalMessageBeforeAnyScan) {
  sim.SetTdoStuck(1);
  // Initialize is not called first: the upload itself has to identify the chip, and stderr must
  // hold exactly the message a direct IdentifyChip gives.
  EXPECT_EXIT(
      {
        VelaError err(std::cerr);
        err.SetName("vela");
        XC95Port board(&err, 1);
        std::ostringstream os;
        board.UploadRAM(os, 0, 16);
      },
      ::testing::ExitedWithCode(1), ::testing::StrEq(UnknownChipMessage(0xFFFFFFFF, '1')));
}

}  // namespace

namespace {

TEST_F(Identify, ReadChipGivesTheCodeAndNameButLeavesTypeAndReporterAlone) {
  struct Case {
    std::uint32_t idcode;
    const char* device;  // null: unknown
  };
  // The unknown codes include near misses: 0x09504092 differs from the first known code in bit 0
  // alone. Unlike IdentifyChip, ReadChip returns for them, with null names.
  const Case cases[] = {{0x09504093, "XC9572"}, {0x59504093, "XC9572"}, {0x29506093, "XC95108"},
                        {0x09505093, nullptr},  {0x09504092, nullptr},  {0xFFFFFFFF, nullptr}};
  for (const Case& c : cases) {
    sim.SetIdcode(c.idcode);
    // The board keeps this name without its first two characters and cut to seven, hence the
    // 95108PC expected below, even when the code read is an XC9572's.
    board.SetChipType("XC95108PC84");
    const std::uint64_t before = sim.GetTckRisingEdges();
    const ChipReading chip = ReadChip(board);
    EXPECT_EQ(chip.idcode, c.idcode);
    // EXPECT_STREQ takes null pointers: two nulls match, and a null against a name fails.
    EXPECT_STREQ(chip.device, c.device) << std::hex << c.idcode;
    EXPECT_EQ(chip.chipName == nullptr, c.device == nullptr);
    EXPECT_EQ(board.GetChipType(), "95108PC");
    EXPECT_EQ(sim.GetTckRisingEdges() - before, 512u);  // one read, as IdentifyChip makes
  }
  EXPECT_FALSE(err.IsError());
  EXPECT_EQ(errText.str(), "");
}

}  // namespace
