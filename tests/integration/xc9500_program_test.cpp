// The programmer on the simulated board: program, verify, read back and
// blank-check both chips, the simulated faults, and the waits. The waits are
// seen by an observer that skips them and moves the simulated CPLD's clock
// on by as much, so the CPLD judges every wait by its length while the test
// takes no time: a wait shorter than the part needs fails its status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "vela/driver/Delay.h"
#include "vela/board/XC9500Programmer.h"
#include "common/BoardFixture.h"
#include "common/JedecDesign.h"

namespace {

using vela::sim::Chip;
using vela::test::TestDesign;

const XC9500Device& DeviceOf(Chip chip) { return xc9500Devices[chip == Chip::XC95108 ? 2 : 1]; }

class Xc9500Program : public testing::Test {
 protected:
  void Use(Chip chip) {
    sim.driver.SetChip(chip);
    sim.driver.SetFastWaits(true);
  }
  // The waits asked for, in microseconds, in order.
  std::vector<std::uint64_t> waits;
  // Waits (by their place in `waits`) that the CPLD sees cut to half.
  std::vector<std::size_t> cutShort;
  vela::delay::ScopedWaitObserver observer{[this](const vela::delay::WaitPlan& plan) {
    const bool cut = std::find(cutShort.begin(), cutShort.end(), waits.size()) != cutShort.end();
    waits.push_back(plan.microseconds);
    if (!cut) return true;
    sim.driver.Elapse(plan.microseconds * 500);
    return false;
  }};
  vela::test::SimulatedBoard sim;
};

TEST_F(Xc9500Program, ProgramVerifyReadBackAndBlankCheckBothChips) {
  for (const Chip chip : {Chip::XC9572, Chip::XC95108}) {
    const XC9500Device& device = DeviceOf(chip);
    SCOPED_TRACE(device.name);
    Use(chip);
    const JedecFile design = TestDesign(device, chip == Chip::XC9572 ? 3 : 4);
    XC9500Programmer programmer(sim.board);
    waits.clear();
    XC9500Result r = programmer.Program(design.fuses, &device, true);
    ASSERT_TRUE(r.Ok()) << testing::PrintToString(r.lines);
    // Two erase times, then one pulse per word, each at least the part's own.
    std::map<std::uint64_t, unsigned> byLength;
    for (std::uint64_t w : waits) ++byLength[w];
    EXPECT_EQ(byLength[1300000], 2u);
    EXPECT_EQ(byLength[device.programPulseUs], device.WordCount());
    for (std::uint64_t w : waits) {
      EXPECT_TRUE(w == 1300000 || w == device.programPulseUs || w == 100) << w;
    }

    std::vector<std::uint8_t> back;
    r = programmer.Read(back);
    ASSERT_TRUE(r.Ok()) << testing::PrintToString(r.lines);
    EXPECT_TRUE(back == design.fuses);
    // Fuse by fuse, the simulated array holds what the file gives.
    const std::vector<std::uint8_t>& words = sim.driver.GetFuseWords();
    ASSERT_EQ(words.size(), device.WordCount());
    for (unsigned i = 0; i < device.WordCount(); ++i) {
      const XC9500Word w = XC9500WordAt(device, i);
      ASSERT_EQ(words[i], xc9500::WordData(w, design.fuses)) << XC9500WordName(w);
    }
    EXPECT_TRUE(programmer.Verify(design.fuses, &device).Ok());

    // Another design differs; the blank check names the programmed words.
    const JedecFile other = TestDesign(device, 99);
    r = programmer.Verify(other.fuses, &device);
    EXPECT_EQ(r.outcome, XC9500Outcome::VerifyFailed);
    EXPECT_GT(r.differences, device.WordCount() / 2);
    EXPECT_THAT(r.lines.front(), testing::StartsWith("verify: FB 0, row 0, column "));
    EXPECT_THAT(r.lines.back(), testing::HasSubstr(" words differ from the file"));
    EXPECT_EQ(r.lines.size(), XC9500Programmer::differencesShown + 2);
    EXPECT_EQ(programmer.BlankCheck().outcome, XC9500Outcome::VerifyFailed);

    ASSERT_TRUE(programmer.Erase().Ok());
    EXPECT_TRUE(programmer.BlankCheck().Ok());
    // The USERCODE instruction is no ISP one: it reads outside ISP mode,
    // after the ISPEX that ended the erase.
    std::uint32_t usercode = 0x12345678;
    EXPECT_TRUE(programmer.Usercode(usercode).Ok());
    EXPECT_EQ(programmer.IrCapture() & 0x10, 0u);  // bit 4: ISP mode
  }
}

TEST_F(Xc9500Program, TheFileMustBeForTheChipOnTheBoard) {
  Use(Chip::XC9572);
  XC9500Programmer programmer(sim.board);
  const JedecFile design = TestDesign(xc9500Devices[2]);
  const XC9500Result r = programmer.Program(design.fuses, &xc9500Devices[2], true);
  EXPECT_EQ(r.outcome, XC9500Outcome::WrongChip);
  EXPECT_THAT(r.lines, testing::ElementsAre("the file is for an XC95108, but the board carries an XC9572 (IDCODE "
                                            "0x09504093)"));
  EXPECT_TRUE(waits.empty());  // nothing was erased
}

TEST_F(Xc9500Program, AStuckFuseIsPulsed32TimesThenNamed) {
  Use(Chip::XC9572);
  const XC9500Device& device = DeviceOf(Chip::XC9572);
  JedecFile design = BlankJedec(device);
  // FB 1, row 3, column 10 (address 0x2000 | 3 << 5 | 2 << 3 | 0): its bit 2 programmed.
  const unsigned index = 1 * (1080 + 4 * 90) + 3 * 15 + 10;
  const XC9500Word w = XC9500WordAt(device, index);
  ASSERT_EQ(w.address, 0x02070u);
  design.fuses[w.firstFuse + 2] = 0;
  ASSERT_TRUE(sim.driver.SetFuseStuck(w.address, 2));
  XC9500Programmer programmer(sim.board);
  const XC9500Result r = programmer.Program(design.fuses, &device, true);
  EXPECT_EQ(r.outcome, XC9500Outcome::ProgramFailed);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0], "program: FB 1, row 3, column 10 (address 0x02070) failed 32 pulses (status 01): fuse " +
                            std::to_string(w.firstFuse + 2) + " reads 1, the file gives 0");
  // Every word up to the stuck one and the one after it once, the stuck one 32 times.
  unsigned pulses = 0;
  for (std::uint64_t us : waits) pulses += us == device.programPulseUs;
  EXPECT_EQ(pulses, index + 2 + 31);
}

// A pulse cut short aborts the word (status 01); the word is pulsed again,
// also when the word after it was cut short too, and the run ends verified.
TEST_F(Xc9500Program, AWordWhosePulseWasCutShortIsPulsedAgain) {
  Use(Chip::XC9572);
  const XC9500Device& device = DeviceOf(Chip::XC9572);
  const JedecFile design = TestDesign(device, 5);
  XC9500Programmer programmer(sim.board);
  // Waits 0 and 1 are the erases; the ISPEX wait follows; then the pulses.
  cutShort = {3 + 100, 3 + 400, 3 + 401};
  const XC9500Result r = programmer.Program(design.fuses, &device, true);
  ASSERT_TRUE(r.Ok()) << testing::PrintToString(r.lines);
  unsigned pulses = 0;
  for (std::uint64_t us : waits) pulses += us == device.programPulseUs;
  EXPECT_EQ(pulses, device.WordCount() + 3);
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(programmer.Read(back).Ok());
  EXPECT_TRUE(back == design.fuses);
}

TEST_F(Xc9500Program, EraseFaultsAndProtectionStopTheRun) {
  Use(Chip::XC95108);
  const XC9500Device& device = DeviceOf(Chip::XC95108);
  const JedecFile design = TestDesign(device);
  XC9500Programmer programmer(sim.board);

  sim.driver.SetEraseFails(true);
  XC9500Result r = programmer.Program(design.fuses, &device, true);
  EXPECT_EQ(r.outcome, XC9500Outcome::EraseFailed);
  EXPECT_THAT(r.lines, testing::ElementsAre("erase of the main area failed: status 00 (not finished after 2 erase "
                                            "times of 1300 ms)"));
  sim.driver.SetEraseFails(false);

  // Longer erase and pulse times than the part's are taken as given.
  XC9500Timing slow;
  slow.eraseMs = 2000;
  slow.pulseUs = 400;
  slow.eraseMs = 2000;
  XC9500Programmer patient(sim.board, slow);
  waits.clear();
  ASSERT_TRUE(patient.Erase().Ok());
  EXPECT_THAT(waits, testing::Contains(2000000u).Times(2));
  XC9500Timing shorter;
  shorter.pulseUs = 10;
  shorter.eraseMs = 5;
  EXPECT_EQ(shorter.PulseUs(device), 160u);
  EXPECT_EQ(shorter.EraseMs(), 1300u);

  sim.driver.SetWriteProtected(true);
  waits.clear();
  r = programmer.Program(design.fuses, &device, true);
  EXPECT_EQ(r.outcome, XC9500Outcome::WriteProtected);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_THAT(r.lines[0], testing::StartsWith("the XC95108 is write-protected (IR capture bit 2)"));
  EXPECT_TRUE(waits.empty());
}

// A map that read-protects the part is programmed but not verified, and once
// it is loaded the part refuses to be read back or blank-checked.
TEST_F(Xc9500Program, AReadProtectingMapIsNotVerifiedAndThePartRefusesReadBack) {
  Use(Chip::XC95108);
  const XC9500Device& device = DeviceOf(Chip::XC95108);
  JedecFile design = TestDesign(device, 8);
  design.fuses[XC9500ProtectFuses(device, true)[0]] = 0;  // FB 0, row 11, column 3, bit 6
  XC9500Programmer programmer(sim.board);
  XC9500Result r = programmer.Program(design.fuses, &device, true);
  ASSERT_TRUE(r.Ok());
  EXPECT_THAT(r.lines, testing::ElementsAre("not verified: the file read-protects the part, which then reads as all 1s"));
  std::vector<std::uint8_t> back;
  r = programmer.Read(back);
  EXPECT_EQ(r.outcome, XC9500Outcome::ReadProtected);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_THAT(r.lines[0], testing::StartsWith("the XC95108 is read-protected (IR capture bit 3)"));
  EXPECT_EQ(programmer.BlankCheck().outcome, XC9500Outcome::ReadProtected);
  EXPECT_EQ(programmer.Verify(design.fuses, &device).outcome, XC9500Outcome::ReadProtected);
  // An erase lifts it.
  ASSERT_TRUE(programmer.Erase().Ok());
  EXPECT_TRUE(programmer.BlankCheck().Ok());
}

}  // namespace
