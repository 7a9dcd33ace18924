// The SVF player on the simulated board: a file that writes RAM bytes
// through EXTEST, read back by UploadRAM, so that the player and the RAM path
// check each other; run-test and the clocks of a play.
#include "vela/board/SVFPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vela/driver/Delay.h"
#include "vela/board/XC95PinTables.h"
#include "vela/board/XC95Port.h"
#include "common/BoardFixture.h"
#include "common/SvfText.h"
#include "vela/driver/PortDriver.h"
#include "vela/sim/SimBoard.h"
#include "vela/sim/SimTap.h"

namespace {

using vela::sim::Chip;

// Patterns persist across plays; every file here starts by emptying them.
const char* const noPatterns = "HIR 0 ;\nTIR 0 ;\nHDR 0 ;\nTDR 0 ;\n";

using vela::test::WriteByteSvf;

class SvfOnBoard : public ::testing::TestWithParam<std::pair<Chip, int>>, protected vela::test::OnSimBoard {
 protected:
  SvfOnBoard() : OnSimBoard(GetParam().first) {}
  void TearDown() override { EXPECT_EQ(sim.GetBusConflicts(), 0u); }

  bool Play(const std::string& text) {
    std::istringstream is(text);
    return PlaySVF(board, is);
  }

  const XC95PinTable& table = xc95PinTables[GetParam().second];
};

TEST_P(SvfOnBoard, ExtestWritesFromAFileAreReadBackByUploadRAM) {
  const std::vector<std::pair<unsigned, unsigned>> bytes = {{0x0100, 0xA5}, {0x0101, 0x3C}, {0x1FFFF, 0x81}};
  std::string svf = noPatterns;
  svf += "SIR 8 TDI (00) ;\n";  // EXTEST
  for (const auto& [address, data] : bytes) svf += WriteByteSvf(table, address, data);
  ASSERT_TRUE(Play(svf));
  for (const auto& [address, data] : bytes) EXPECT_EQ(sim.GetRamByte(address), data) << address;

  std::ostringstream os;
  ASSERT_TRUE(board.UploadRAM(os, 0x100, 0x102));
  EXPECT_EQ(os.str(), ":10010000A53C00000000000000000000000000000E\n");
  EXPECT_EQ(errText.str(), "");
}

TEST_P(SvfOnBoard, RunTestWaitsWithoutClocks) {
  std::vector<vela::delay::WaitPlan> waits;
  vela::delay::ScopedWaitObserver observer([&](const vela::delay::WaitPlan& plan) {
    waits.push_back(plan);
    return true;
  });
  const std::uint64_t before = sim.GetTckRisingEdges();
  ASSERT_TRUE(Play("RUNTEST 20000 TCK ;\n"));
  // Five clocks of the first reset, one into Run-Test/Idle, five of the last.
  EXPECT_EQ(sim.GetTckRisingEdges() - before, 11u);
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_TRUE(waits[0].pollClock);
  EXPECT_EQ(waits[0].microseconds, 20000u);
  EXPECT_EQ(waits[1].microseconds, 100000u);  // the closing 100 ms
  EXPECT_EQ(sim.GetTapState(), vela::sim::TapTestLogicReset);
}

TEST_P(SvfOnBoard, InstructionScanIsInForceAfterItsUpdate) {
  // The run-test wait comes while the TAP rests in Run-Test/Idle after the
  // scan, before the closing reset selects IDCODE again.
  for (unsigned code : {0x00u, 0xFEu, 0x81u, 0x3Cu}) {
    int instruction = -1, state = -1;
    vela::delay::ScopedWaitObserver observer([&](const vela::delay::WaitPlan& plan) {
      if (plan.microseconds == 1) {
        instruction = sim.GetInstruction();
        state = sim.GetTapState();
      }
      return true;
    });
    char value[16];
    std::snprintf(value, sizeof value, "(%02x)", code);
    ASSERT_TRUE(Play(std::string(noPatterns) + "SIR 8 TDI " + value + " ;\nRUNTEST 1 TCK ;\n"));
    EXPECT_EQ(instruction, static_cast<int>(code));
    EXPECT_EQ(state, vela::sim::TapRunTestIdle);
  }
}

// The callbacks in place of the '+' marks: the progress is told after each
// line, and a cancel stops the play at a line's start with the TAP reset.
TEST_P(SvfOnBoard, CallbacksTellTheLinesPlayedAndACancelStopsAtALine) {
  const std::string head = noPatterns + std::string("SIR 8 TDI (00) ;\n") + WriteByteSvf(table, 0x0100, 0xA5);
  const std::string tail = WriteByteSvf(table, 0x0101, 0x3C);
  const std::uint64_t headLines = static_cast<std::uint64_t>(std::count(head.begin(), head.end(), '\n'));
  std::streambuf* savedCerr = std::cerr.rdbuf();
  std::ostringstream marks;
  std::cerr.rdbuf(marks.rdbuf());

  std::vector<std::uint64_t> bytes;
  SubsetSVFCallbacks callbacks;
  callbacks.progress = [&](std::uint64_t consumed, std::uint64_t) { bytes.push_back(consumed); };
  callbacks.cancel = [&] { return bytes.size() == headLines; };
  std::istringstream cut(head + tail);
  const SubsetSVFResult stopped = PlaySVF(board, cut, callbacks);
  EXPECT_TRUE(stopped.cancelled);
  EXPECT_FALSE(stopped.played);
  EXPECT_EQ(stopped.lines, headLines);
  EXPECT_EQ(stopped.bytes, head.size());
  EXPECT_EQ(bytes.back(), head.size());
  EXPECT_TRUE(std::is_sorted(bytes.begin(), bytes.end()));
  EXPECT_EQ(sim.GetTapState(), vela::sim::TapTestLogicReset);
  EXPECT_EQ(sim.GetRamByte(0x0100), 0xA5);
  EXPECT_NE(sim.GetRamByte(0x0101), 0x3C);

  // Uncancelled, with CR-LF line ends, the whole stream is told.
  std::string crlf;
  for (char c : head + tail) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  callbacks.cancel = nullptr;
  std::istringstream whole(crlf);
  const SubsetSVFResult played = PlaySVF(board, whole, callbacks);
  std::cerr.rdbuf(savedCerr);
  EXPECT_TRUE(played.played);
  EXPECT_EQ(played.bytes, crlf.size());
  EXPECT_EQ(played.statements, played.lines);
  EXPECT_EQ(sim.GetRamByte(0x0101), 0x3C);
  EXPECT_EQ(marks.str(), "");
  EXPECT_EQ(errText.str(), "");
}

INSTANTIATE_TEST_SUITE_P(BothChips, SvfOnBoard,
                         ::testing::Values(std::make_pair(Chip::XC95108, 0), std::make_pair(Chip::XC9572, 1)),
                         [](const auto& info) {
                           return info.param.first == Chip::XC95108 ? std::string("XC95108") : std::string("XC9572");
                         });

}  // namespace
