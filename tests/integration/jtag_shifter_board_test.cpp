// The fast shifter on the simulated board: what it shifts is what the chain
// sees, and the exact-sequence port carries on from where it left the TAP.
#include "vela/ports/JTAGShifter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>

#include "vela/board/IdentifyChip.h"
#include "vela/board/XC95Port.h"
#include "vela/driver/PortDriver.h"
#include "vela/driver/RecordingDriver.h"
#include "vela/sim/SimBoard.h"
#include "vela/sim/SimTap.h"

namespace {

using vela::sim::Chip;

TEST(ShifterOnBoard, ReadsTheIdcodeAndHandsTheTAPBack) {
  for (Chip chip : {Chip::XC95108, Chip::XC9572}) {
    vela::sim::SimBoard driver{chip};
    vela::ScopedPortDriver guard{driver};
    std::ostringstream errText;
    VelaError err{errText};
    XC95Port board{&err, 1};
    JTAGPort& port = board.GetJTAGPort();
    std::uint32_t idcode = 0;
    {
      JTAGShifter shifter(port);
      shifter.GoToState(ShiftIR);
      Bitstream instr(8);
      instr.SetBits(0, 0, 1, 1, 1, 1, 1, 1, 1, -1);  // IDCODE
      shifter.Shift(instr, nullptr);
      shifter.GoToState(ShiftDR);
      Bitstream zeros(32), code(32);
      shifter.Shift(zeros, &code);
      shifter.GoToState(PauseDR);
      EXPECT_EQ(driver.GetTapState(), vela::sim::TapPauseDR);
      for (unsigned i = 0; i < 32; ++i) idcode |= std::uint32_t{code.GetBit(i)} << i;
    }
    EXPECT_EQ(idcode, chip == Chip::XC95108 ? 0x09506093u : 0x09504093u);
    EXPECT_EQ(port.GetTAPState(), PauseDR);
    // The exact-sequence path from the state handed back.
    port.GoThroughStates(Exit2DR, UpdateDR, RunTestIdle, -1);
    EXPECT_EQ(driver.GetTapState(), vela::sim::TapRunTestIdle);
    EXPECT_TRUE(IdentifyChip(board));
    EXPECT_FALSE(err.IsError()) << errText.str();
  }
}

// The fast reading agrees with the exact-sequence one for known, unknown and
// absent chips, in a few dozen accesses, and leaves the TAP where it does.
TEST(ShifterOnBoard, FastChipReadingMatchesTheExactSequenceOne) {
  struct Case {
    Chip chip;
    std::optional<std::uint32_t> idcode;
    std::optional<int> tdo;
  };
  const Case cases[] = {{Chip::XC95108, {}, {}},          {Chip::XC9572, {}, {}},
                        {Chip::XC95108, 0x29506093u, {}}, {Chip::XC9572, 0x59504093u, {}},
                        {Chip::XC95108, 0x12345679u, {}}, {Chip::XC95108, {}, 0},
                        {Chip::XC95108, {}, 1}};
  for (const Case& c : cases) {
    vela::sim::SimBoard sim{c.chip};
    if (c.idcode) sim.SetIdcode(*c.idcode);
    sim.SetTdoStuck(c.tdo);
    vela::RecordingDriver recorder{vela::passThrough, sim};
    vela::ScopedPortDriver guard{recorder};
    std::ostringstream errText;
    VelaError err{errText};
    XC95Port board{&err, 1};
    const ChipReading exact = ReadChip(board);
    recorder.ClearAccesses();
    const ChipReading fast = FastReadChip(board);
    EXPECT_EQ(fast.idcode, exact.idcode);
    EXPECT_EQ(fast.device == nullptr, exact.device == nullptr);
    if (fast.device != nullptr && exact.device != nullptr) {
      EXPECT_STREQ(fast.device, exact.device);
    }
    EXPECT_EQ(sim.GetTapState(), vela::sim::TapRunTestIdle);
    EXPECT_EQ(board.GetJTAGPort().GetTAPState(), RunTestIdle);
    // 56 clocks of two writes, the 32 bits of the code, the one control read
    // and TCK brought low at the end.
    EXPECT_EQ(recorder.GetAccesses().size(), 56u * 2 + 32 + 1 + 1);
  }
}

}  // namespace
