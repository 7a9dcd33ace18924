// The board clock's receiver on the simulated board: what XCPort's pulse
// frames load into it, and which timings it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "vela/driver/Delay.h"
#include "common/BoardFixture.h"
#include "vela/ports/I2CPort.h"
#include "vela/sim/SimClockReceiver.h"

namespace {

using vela::delay::ScopedWaitObserver;
using vela::delay::WaitPlan;
using vela::sim::SimClockReceiver;

// The board on its own clock with fast waits: the frames arrive with the
// timing the sender asks for, plus the port accesses' time.
struct ClockedBoard : vela::test::SimulatedBoard {
  ClockedBoard() { driver.SetFastWaits(true); }
  // With `stretchEvery` n, every n-th wait lasts `stretchUs` longer, as when
  // a loaded machine puts the sender of a real board aside now and then.
  void Program(int divisor, int noPrescale, unsigned stretchEvery = 0, std::uint64_t stretchUs = 0) {
    unsigned waits = 0;
    ScopedWaitObserver stretch([&](const WaitPlan&) {
      if (stretchEvery != 0 && ++waits % stretchEvery == 0) driver.Elapse(stretchUs * 1000);
      return true;
    });
    board.ProgramDivisor(divisor, noPrescale);
  }
};

TEST(ClockReceiver, TakesTheDivisorAcrossBothPrescalerThresholds) {
  // Divisor, no prescale; the value word (divisor after the prescaler, less 2)
  // and the control word 0x30 | p2 << 3 | p1 << 2 | isOne << 1 | noPrescale.
  const struct {
    int divisor, noPrescale;
    std::uint16_t value, control;
  } cases[] = {
      {1, 0, 0x1FF, 0x36},   {2, 0, 0, 0x34},       {100, 0, 98, 0x34},  {513, 0, 511, 0x34},
      {514, 0, 255, 0x38},   {1026, 0, 511, 0x38},  {1027, 0, 254, 0x30}, {2052, 0, 511, 0x30},
      {5000, 0, 511, 0x30},  {100, 1, 98, 0x35},    {513, 1, 511, 0x35}, {514, 1, 511, 0x35},
      {1027, 1, 511, 0x35},  {1, 1, 0x1FF, 0x37},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.divisor << " noPrescale " << c.noPrescale);
    ClockedBoard b;
    b.Program(c.divisor, c.noPrescale);
    const vela::sim::ClockState state = b.driver.GetClockState();
    ASSERT_TRUE(state.valueWord && state.controlWord);
    EXPECT_EQ(*state.valueWord, c.value);
    EXPECT_EQ(*state.controlWord, c.control);
    EXPECT_EQ(b.driver.GetClockFramesApplied(), 2u);
    EXPECT_EQ(b.driver.GetClockFramesRejected(), 0u);
  }
}

TEST(ClockReceiver, PhasesStretchedNowAndThenStillReadRight) {
  // Each offset puts the stretched waits on other phases: lows and highs of
  // ones and zeros, the start symbol and the gap.
  for (unsigned every : {3u, 4u, 5u, 7u}) {
    for (std::uint64_t stretchUs : {150, 700, 5000}) {
      SCOPED_TRACE(testing::Message() << "every " << every << " by " << stretchUs << " us");
      ClockedBoard b;
      b.Program(600, 0, every, stretchUs);
      EXPECT_EQ(b.driver.GetClockState().valueWord, 298);
      EXPECT_EQ(b.driver.GetClockState().controlWord, 0x38);
      EXPECT_EQ(b.driver.GetClockFramesRejected(), 0u);
    }
  }
}

TEST(ClockReceiver, KeepsItsWordsInTheBoardState) {
  ClockedBoard b;
  b.Program(600, 0);
  vela::sim::SimBoard other;
  other.Restore(b.driver.Snapshot());
  EXPECT_EQ(other.GetClockState().valueWord, 298);
  EXPECT_EQ(other.GetClockState().controlWord, 0x38);
}

TEST(ClockReceiver, I2cTrafficLeavesTheClockAlone) {
  ClockedBoard b;
  I2CPort i2c(&b.err, 1, 0, 1, 3, 5);
  const unsigned char write[3] = {0x4A, 0x0A, 0x00};  // zero bits: SDA low while SCL pulses
  i2c.Write(3, write);
  EXPECT_FALSE(b.driver.GetClockState().valueWord);
  EXPECT_EQ(b.driver.GetClockFramesApplied() + b.driver.GetClockFramesRejected(), 0u);
}

// Frames built phase by phase, fed to the receiver alone.
class Frames : public testing::Test {
 protected:
  struct Phase {
    bool low;
    std::int64_t us;
  };

  // A whole frame at nominal timing: start symbol, 8-bit command, 9-bit word.
  static std::vector<Phase> Frame(unsigned command, unsigned word) {
    std::vector<Phase> phases = {{true, 1200}, {false, 1200}};
    const std::uint32_t bits = command | (word << 8);
    for (unsigned i = 0; i < 17; ++i) {
      const bool one = (bits >> i) & 1;
      phases.push_back({true, one ? 5 : 112});
      phases.push_back({false, one ? 145 : 38});
    }
    phases.back().us += 240;  // the gap after the frame
    return phases;
  }

  void Send(const std::vector<Phase>& phases) {
    receiver.OnLines(true, false, nowUs * 1000);  // enable held low
    for (const Phase& p : phases) {
      receiver.OnLines(!p.low, false, nowUs * 1000);
      nowUs += p.us;
    }
    receiver.OnLines(true, true, nowUs * 1000);  // released
  }

  SimClockReceiver receiver;
  std::int64_t nowUs = 1000000;
};

TEST_F(Frames, NominalFramesLoadTheirWords) {
  Send(Frame(1, 0x12A));
  Send(Frame(2, 0x038));
  EXPECT_EQ(receiver.State().valueWord, 0x12A);
  EXPECT_EQ(receiver.State().controlWord, 0x038);
  EXPECT_EQ(receiver.Applied(), 2u);
}

TEST_F(Frames, FramesOutOfToleranceOrCutShortAreCountedAndNotApplied) {
  // Phase index in the frame (0 start low, 1 start high, then two per bit) and
  // its new length. Bit 0 of command 1 is a 1, bit 1 a 0.
  const struct {
    const char* what;
    std::size_t phase;
    std::int64_t us;
  } cases[] = {
      {"start low short", 0, 1000},
      {"start low stalled", 0, 2000000},
      {"start high short", 1, 1000},
      {"1 low too short", 2, 3},
      {"1 high short", 3, 120},
      {"0 low short", 4, 90},  // a 1 then, whose high phase is far too short
      {"0 high short", 5, 30},
      {"0 high stalled", 5, 2000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimClockReceiver fresh;
    receiver = fresh;
    std::vector<Phase> phases = Frame(1, 0x0AA);
    phases[c.phase].us = c.us;
    Send(phases);
    EXPECT_FALSE(receiver.State().valueWord);
    EXPECT_EQ(receiver.Applied(), 0u);
    EXPECT_EQ(receiver.Rejected(), 1u);
  }
}

TEST_F(Frames, AStretchThatMakesABitLookLikeTheOtherIsRefusedNotGuessed) {
  // In the word 0x0AA, bit 0 (frame bit 8, phases 18 and 19) is a 0 and bit 1
  // (frame bit 9, phases 20 and 21) a 1: a bit taken wrong shows in the word.
  // A 1 whose low ran about 107 us long has the phases of a 0 whose high did.
  const struct {
    const char* what;
    std::size_t phase;
    std::int64_t us;
    std::size_t otherPhase;  // stretched a little too, as port accesses do
    std::int64_t otherUs;
    bool taken;
  } cases[] = {
      {"1 low +107, high +5: a 0 with high +112 too", 20, 112, 21, 150, false},
      {"1 low +115, high +5", 20, 120, 21, 150, false},
      {"1 low +117, high +16: nearer a 0, by 6 us", 20, 122, 21, 161, false},
      {"0 high +110, low +8", 19, 148, 18, 120, false},
      {"0 high +131, low +2: nearer a 0, by 22 us", 19, 169, 18, 114, true},
      {"0 high +99, low +2: too short a high for a 1", 19, 137, 18, 114, true},
      {"1 low +100, high +10: too short a low for a 0", 20, 105, 21, 155, true},
      {"1 low +300, high +10", 20, 305, 21, 155, true},
      {"1 low +40, high +20", 20, 45, 21, 165, true},
      {"0 high +300, low +10", 19, 338, 18, 122, true},
      {"0 high +150, low +0", 19, 188, 18, 112, true},
      {"1 low +300, high +200", 20, 305, 21, 345, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimClockReceiver fresh;
    receiver = fresh;
    std::vector<Phase> phases = Frame(1, 0x0AA);
    phases[c.phase].us = c.us;
    phases[c.otherPhase].us = c.otherUs;
    Send(phases);
    if (c.taken) {
      EXPECT_EQ(receiver.State().valueWord, 0x0AA);
      EXPECT_EQ(receiver.Rejected(), 0u);
    } else {
      EXPECT_FALSE(receiver.State().valueWord);
      EXPECT_EQ(receiver.Rejected(), 1u);
    }
  }
}

TEST_F(Frames, CutShortUnknownOrRestartedFramesAreRefused) {
  std::vector<Phase> cut = Frame(1, 0x0AA);
  cut.resize(2 + 2 * 10);  // the enable line released after ten bits
  Send(cut);
  EXPECT_EQ(receiver.Rejected(), 1u);

  Send(Frame(3, 0x0AA));  // no such command
  EXPECT_EQ(receiver.Rejected(), 2u);

  // A new start symbol in the middle: the first frame is lost, the second taken.
  std::vector<Phase> restarted = Frame(1, 0x0AA);
  restarted.resize(2 + 2 * 6);
  const std::vector<Phase> second = Frame(2, 0x034);
  restarted.insert(restarted.end(), second.begin(), second.end());
  Send(restarted);
  EXPECT_EQ(receiver.Rejected(), 3u);
  EXPECT_FALSE(receiver.State().valueWord);
  EXPECT_EQ(receiver.State().controlWord, 0x034);
  EXPECT_EQ(receiver.Applied(), 1u);
}

}  // namespace
