// The programmer on the simulated board: program, verify, read back and
// blank-check both chips, the simulated faults, and the waits. The waits are
// seen by an observer that skips them and moves the simulated CPLD's clock
// on by as much, so the CPLD judges every wait by its length while the test
// takes no time: a wait shorter than the part needs fails its status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "vela/driver/Delay.h"
#include "vela/driver/RecordingDriver.h"
#include "vela/board/XC9500Programmer.h"
#include "vela/support/Interrupt.h"
#include "common/BoardFixture.h"
#include "common/JedecDesign.h"
#include "common/TckPulses.h"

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
    if (waits.size() == interruptAt) vela::RequestInterrupt();
    waits.push_back(plan.microseconds);
    if (!cut) return true;
    sim.driver.Elapse(plan.microseconds * 500);
    return false;
  }};
  // The wait (by its place in `waits`) during which Ctrl-C comes.
  std::size_t interruptAt = SIZE_MAX;
  vela::test::SimulatedBoard sim;
};

TEST_F(Xc9500Program, ProgramVerifyReadBackAndBlankCheckBothChips) {
  // Revision 0 has no bulk erase: FERASE, FB by FB; revision 2 takes FBULK.
  // Each programs over another design, so a skipped erase fails verify.
  for (const Chip chip : {Chip::XC9572, Chip::XC95108}) {
    for (const unsigned revision : {0u, 2u}) {
      const XC9500Device& device = DeviceOf(chip);
      SCOPED_TRACE(std::string(device.name) + " revision " + std::to_string(revision));
      Use(chip);
      sim.driver.SetRevision(revision);
      const JedecFile design = TestDesign(device, chip == Chip::XC9572 ? 3 : 4);
      XC9500Programmer programmer(sim.board);
      std::vector<std::string> notes;
      programmer.SetMessage([&](bool, const std::string& text) { notes.push_back(text); });
      ASSERT_TRUE(programmer.Program(TestDesign(device, 77).fuses, &device, false).Ok());
      waits.clear();
      XC9500Result r = programmer.Program(design.fuses, &device, true);
      ASSERT_TRUE(r.Ok()) << testing::PrintToString(r.lines);
      EXPECT_TRUE(r.lines.empty()) << testing::PrintToString(r.lines);
      // The erases, then one pulse per word, each at least the part's own,
      // and two more for the last word: FPGM, the word, the word repeated to
      // read its status.
      std::map<std::uint64_t, unsigned> byLength;
      for (std::uint64_t w : waits) ++byLength[w];
      EXPECT_EQ(byLength[2500000], revision < 2 ? 2 * device.functionBlocks : 2u);
      EXPECT_EQ(byLength[device.programPulseUs], device.WordCount() + 2);
      for (std::uint64_t w : waits) {
        EXPECT_TRUE(w == 2500000 || w == device.programPulseUs || w == 100) << w;
      }
      EXPECT_THAT(notes, testing::Contains(testing::HasSubstr(
                             revision < 2 ? "FERASE of each FB's main and UIM area (no bulk erase below revision 2)"
                                          : "FBULK of the main and the UIM areas")));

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
      // The part's USERCODE is the one the file's fuses give.
      std::uint32_t usercode = 0;
      EXPECT_TRUE(programmer.Usercode(usercode).Ok());
      EXPECT_EQ(usercode, XC9500Usercode(design.fuses));

      // Another design differs, its USERCODE too; the blank check names the
      // programmed words.
      const JedecFile other = TestDesign(device, 99);
      ASSERT_NE(XC9500Usercode(other.fuses), XC9500Usercode(design.fuses));
      r = programmer.Verify(other.fuses, &device);
      EXPECT_EQ(r.outcome, XC9500Outcome::VerifyFailed);
      EXPECT_GT(r.differences, device.WordCount() / 2);
      EXPECT_THAT(r.lines.front(), testing::StartsWith("verify: FB 0, row 0, column "));
      char usercodeLine[96];
      std::snprintf(usercodeLine, sizeof usercodeLine, "verify: the USERCODE reads 0x%08X, the file gives 0x%08X",
                    XC9500Usercode(design.fuses), XC9500Usercode(other.fuses));
      EXPECT_THAT(r.lines, testing::Contains(std::string(usercodeLine)));
      EXPECT_THAT(r.lines.back(), testing::HasSubstr(" words differ from the file"));
      EXPECT_EQ(r.lines.size(), XC9500Programmer::differencesShown + 3);
      EXPECT_EQ(programmer.BlankCheck().outcome, XC9500Outcome::VerifyFailed);

      ASSERT_TRUE(programmer.Erase().Ok());
      EXPECT_TRUE(programmer.BlankCheck().Ok());
      // The USERCODE instruction is no ISP one: it reads outside ISP mode,
      // after the ISPEX that ended the erase.
      EXPECT_TRUE(programmer.Usercode(usercode).Ok());
      EXPECT_EQ(usercode, 0u);
      EXPECT_EQ(programmer.IrCapture() & 0x10, 0u);  // bit 4: ISP mode
    }
  }
}

// The fuse order of the USERCODE, as real fitter files carry the design's
// name: "z80t" is 0x7A383074.
TEST(Xc9500Usercode, BitsSitInRowsSevenAndSixFromColumnSevenDown) {
  const XC9500Device& device = xc9500Devices[2];
  JedecFile design = BlankJedec(device);
  const std::uint32_t code = 0x7A383074;
  for (unsigned bit = 0; bit < 32; ++bit) {
    if ((code >> bit & 1) != 0) design.fuses[XC9500UsercodeFuse(bit)] = 0;  // stored inverted
  }
  EXPECT_EQ(XC9500Usercode(design.fuses), code);
  // Bit 0: row 7, column 7, data bit 6; bit 17: row 6, column 7, bit 7; bit 14: row 7, column 0, bit 6.
  EXPECT_EQ(XC9500UsercodeFuse(0), 7 * 108 + 7 * 8 + 6u);
  EXPECT_EQ(XC9500UsercodeFuse(17), 6 * 108 + 7 * 8 + 7u);
  EXPECT_EQ(XC9500UsercodeFuse(14), 7 * 108 + 0 * 8 + 6u);
}

// A part that echoes another address than the one asked for fails verify,
// though every data bit matches: with whole words at every word, by default
// at the first word of each FB, where the whole echo is checked; program
// and verify alone alike.
TEST_F(Xc9500Program, VerifyFailsAPartThatEchoesAnotherAddress) {
  for (const Chip chip : {Chip::XC9572, Chip::XC95108}) {
    Use(chip);
    const XC9500Device& device = DeviceOf(chip);
    SCOPED_TRACE(device.name);
    const JedecFile design = TestDesign(device, 12);
    XC9500Programmer programmer(sim.board);
    ASSERT_TRUE(programmer.Program(design.fuses, &device, true).Ok());
    sim.driver.SetEchoesWrongAddress(true);
    for (const bool wholeWords : {false, true}) {
      programmer.SetWholeWords(wholeWords);
      for (const bool alone : {false, true}) {
        SCOPED_TRACE(std::string(wholeWords ? "whole words" : "default") + (alone ? ", verify alone" : ""));
        const XC9500Result r =
            alone ? programmer.Verify(design.fuses, &device) : programmer.Program(design.fuses, &device, true);
        EXPECT_EQ(r.outcome, XC9500Outcome::VerifyFailed);
        EXPECT_EQ(r.differences, wholeWords ? device.WordCount() : device.functionBlocks);
        ASSERT_GT(r.lines.size(), device.functionBlocks);
        for (unsigned fb = 0; fb < (wholeWords ? 1 : device.functionBlocks); ++fb) {
          const XC9500Word w = XC9500WordAt(device, fb * device.WordCount() / device.functionBlocks);
          std::string bits;
          for (unsigned j = 0; j < w.width; ++j) bits += design.fuses[w.firstFuse + j] != 0 ? '1' : '0';
          char address[8];
          std::snprintf(address, sizeof address, "0x%05X", w.address ^ 1);
          EXPECT_EQ(r.lines[fb], "verify: " + XC9500WordName(w) + ": fuses " + std::to_string(w.firstFuse) + "-" +
                                     std::to_string(w.firstFuse + 7) + " read " + bits + ", the file gives " + bits +
                                     " (the part echoed address " + address + ")");
        }
      }
    }
    programmer.SetWholeWords(false);
    sim.driver.SetEchoesWrongAddress(false);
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

// A fuse that will not program: 32 pulses, then the run goes on and verify
// names the fuse beside the word whose status failed.
TEST_F(Xc9500Program, AStuckFuseIsPulsed32TimesThenVerifyNamesIt) {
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
  XC9500Result r;
  // Verify names it by default (a word inside an FB, read with FVFYI) and
  // with whole words alike.
  for (const bool wholeWords : {false, true}) {
    SCOPED_TRACE(wholeWords ? "whole words" : "default");
    programmer.SetWholeWords(wholeWords);
    waits.clear();
    r = programmer.Program(design.fuses, &device, true);
    EXPECT_EQ(r.outcome, XC9500Outcome::VerifyFailed);
    EXPECT_THAT(r.lines,
                testing::ElementsAre(
                    "program: 1 words still reported a failed status after 32 pulses: FB 1, row 3, column 10 "
                    "(address 0x02070)",
                    "verify: FB 1, row 3, column 10 (address 0x02070): fuses " + std::to_string(w.firstFuse) + "-" +
                        std::to_string(w.firstFuse + 5) + " read 111111, the file gives 110111",
                    "verify: 1 of 5760 words differ from the file"));
    // Every word once, the stuck one 31 times more; the word after it, whose
    // status came too late, and the last word twice more each.
    unsigned pulses = 0;
    for (std::uint64_t us : waits) pulses += us == device.programPulseUs;
    EXPECT_EQ(pulses, device.WordCount() + 31 + 2 + 2);
  }
  programmer.SetWholeWords(false);
  // Without verify, nothing tells whether the word holds: status 2.
  r = programmer.Program(design.fuses, &device, false);
  EXPECT_EQ(r.outcome, XC9500Outcome::ProgramFailed);
  EXPECT_THAT(r.lines, testing::ElementsAre(testing::EndsWith("(address 0x02070); not verified (--no-verify)")));
}

// A word that reads back right but with a status other than 11 fails
// verify, by default both at a checkpoint (the first word of an FB, read
// with FVFY) and inside an FB (read with FVFYI), and with whole words.
TEST_F(Xc9500Program, AReadStatusOtherThan11FailsVerify) {
  Use(Chip::XC9572);
  const XC9500Device& device = DeviceOf(Chip::XC9572);
  const JedecFile design = TestDesign(device, 10);
  XC9500Programmer programmer(sim.board);
  ASSERT_TRUE(programmer.Program(design.fuses, &device, true).Ok());
  for (const unsigned index : {1440u, 1440u + 3 * 15 + 10}) {  // FB 1's first word; FB 1, row 3, column 10
    const XC9500Word w = XC9500WordAt(device, index);
    ASSERT_TRUE(sim.driver.SetReadFails(w.address));
    std::string bits;
    for (unsigned j = 0; j < w.width; ++j) bits += design.fuses[w.firstFuse + j] != 0 ? '1' : '0';
    for (const bool wholeWords : {false, true}) {
      SCOPED_TRACE(XC9500WordName(w) + (wholeWords ? ", whole words" : ""));
      programmer.SetWholeWords(wholeWords);
      const XC9500Result r = programmer.Verify(design.fuses, &device);
      EXPECT_EQ(r.outcome, XC9500Outcome::VerifyFailed);
      EXPECT_THAT(r.lines, testing::ElementsAre("verify: " + XC9500WordName(w) + ": fuses " +
                                                    std::to_string(w.firstFuse) + "-" +
                                                    std::to_string(w.firstFuse + w.width - 1) + " read " + bits +
                                                    ", the file gives " + bits + " (status 00)",
                                                "verify: 1 of 5760 words differ from the file"));
    }
  }
  programmer.SetWholeWords(false);
  sim.driver.SetChip(Chip::XC95108);  // clears the fault
}

// A recycled part: the word programs, yet its status says it failed. The
// run goes on; verify passes, and the word is named in a warning.
TEST_F(Xc9500Program, ARecycledPartsFailedStatusThatVerifiesIsAWarning) {
  for (const Chip chip : {Chip::XC9572, Chip::XC95108}) {
    Use(chip);
    const XC9500Device& device = DeviceOf(chip);
    const JedecFile design = TestDesign(device, 6);
    ASSERT_TRUE(sim.driver.SetStatusFails(0x00062));  // FB 0, row 3, column 2
    XC9500Programmer programmer(sim.board);
    waits.clear();
    const XC9500Result r = programmer.Program(design.fuses, &device, true);
    ASSERT_TRUE(r.Ok()) << testing::PrintToString(r.lines);
    EXPECT_THAT(r.lines, testing::ElementsAre("warning: program: 1 words still reported a failed status after 32 "
                                              "pulses: FB 0, row 3, column 2 (address 0x00062); yet every word "
                                              "verifies (recycled parts are known to report so)"));
    unsigned pulses = 0;
    for (std::uint64_t us : waits) pulses += us == device.programPulseUs;
    EXPECT_EQ(pulses, device.WordCount() + 31 + 2 + 2);
    sim.driver.SetChip(chip == Chip::XC9572 ? Chip::XC95108 : Chip::XC9572);  // clears the fault
  }
}

// A pulse cut short aborts the word (status 01); the word is pulsed again,
// also when the word after it was cut short too, and the run ends verified.
TEST_F(Xc9500Program, AWordWhosePulseWasCutShortIsPulsedAgain) {
  Use(Chip::XC9572);
  const XC9500Device& device = DeviceOf(Chip::XC9572);
  const JedecFile design = TestDesign(device, 5);
  sim.driver.SetRevision(2);
  XC9500Programmer programmer(sim.board);
  // Waits 0 and 1 are the erases; the ISPEX wait follows; then the pulses.
  cutShort = {3 + 100, 3 + 400, 3 + 401};
  const XC9500Result r = programmer.Program(design.fuses, &device, true);
  ASSERT_TRUE(r.Ok()) << testing::PrintToString(r.lines);
  unsigned pulses = 0;
  for (std::uint64_t us : waits) pulses += us == device.programPulseUs;
  // Each word cut short, and the one in flight when its status came, twice
  // more: a pulse and the repeat that reads its status; the last word too.
  EXPECT_EQ(pulses, device.WordCount() + 2 * 2 + 2 * 2 + 2);
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(programmer.Read(back).Ok());
  EXPECT_TRUE(back == design.fuses);
}

TEST_F(Xc9500Program, EraseFaultsAndWriteProtectionStopTheRun) {
  Use(Chip::XC95108);
  const XC9500Device& device = DeviceOf(Chip::XC95108);
  const JedecFile design = TestDesign(device);
  XC9500Programmer programmer(sim.board);

  sim.driver.SetEraseFails(true);
  XC9500Result r = programmer.Program(design.fuses, &device, true);
  EXPECT_EQ(r.outcome, XC9500Outcome::EraseFailed);
  EXPECT_THAT(r.lines, testing::ElementsAre("erase of the main area of FB 0 failed: status 00 (not finished after 2 "
                                            "erases of 2500 ms)"));
  sim.driver.SetRevision(2);
  r = programmer.Erase();
  EXPECT_THAT(r.lines, testing::ElementsAre("erase of the main area failed: status 00 (not finished after 2 "
                                            "erases of 2500 ms)"));
  sim.driver.SetEraseFails(false);

  // Longer erase and pulse times than the default are taken as given; the
  // erase no shorter than the vendor's 1.3 s.
  XC9500Timing slow;
  slow.eraseMs = 3000;
  slow.pulseUs = 400;
  XC9500Programmer patient(sim.board, slow);
  waits.clear();
  ASSERT_TRUE(patient.Erase().Ok());
  EXPECT_THAT(waits, testing::Contains(3000000u).Times(2));
  XC9500Timing shorter;
  shorter.pulseUs = 10;
  shorter.eraseMs = 5;
  EXPECT_EQ(shorter.PulseUs(device), 160u);
  EXPECT_EQ(shorter.EraseMs(), 1300u);
  EXPECT_EQ(XC9500Timing().EraseMs(), 2500u);

  // Write-protected: refused, naming the flag, before anything is erased.
  sim.driver.SetWriteProtected(true);
  waits.clear();
  r = programmer.Program(design.fuses, &device, true);
  EXPECT_EQ(r.outcome, XC9500Outcome::WriteProtected);
  EXPECT_THAT(r.lines, testing::ElementsAre("the XC95108 is write-protected (IR capture bit 2): program and erase "
                                            "refused; --unlock overrides the protection (an erase at address "
                                            "0x1AA55) and erases the part"));
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(programmer.Erase().outcome, XC9500Outcome::WriteProtected);
  // Unlocked, with a warning, on both kinds of erase.
  for (const unsigned revision : {0u, 2u}) {
    sim.driver.SetRevision(revision);
    sim.driver.SetWriteProtected(true);
    std::vector<std::string> warnings;
    programmer.SetMessage([&](bool warning, const std::string& text) {
      if (warning) warnings.push_back(text);
    });
    programmer.SetUnlock(true);
    r = programmer.Program(design.fuses, &device, true);
    ASSERT_TRUE(r.Ok()) << revision << testing::PrintToString(r.lines);
    EXPECT_THAT(warnings, testing::ElementsAre("--unlock: the XC95108 is write-protected; unlocking it (an erase at "
                                               "address 0x1AA55) and erasing it"));
    EXPECT_TRUE(programmer.Identify().Ok());
    EXPECT_EQ(programmer.IrCapture() & 0x04, 0u);  // the erase cleared the protection
    programmer.SetUnlock(false);
  }
}

// Protection last: every other word is programmed and verified first, and
// the protect fuses after; a read- and write-protecting map so verifies,
// then locks the part, which refuses read-back, and erase until unlocked.
TEST_F(Xc9500Program, ProtectFusesAreProgrammedOnceTheRestVerified) {
  for (const Chip chip : {Chip::XC9572, Chip::XC95108}) {
    Use(chip);
    sim.driver.SetRevision(2);
    const XC9500Device& device = DeviceOf(chip);
    SCOPED_TRACE(device.name);
    JedecFile design = TestDesign(device, 8);
    design.fuses[XC9500ProtectFuses(device, true)[0]] = 0;   // FB 0, row 11, column 3, bit 6
    design.fuses[XC9500ProtectFuses(device, false)[1]] = 0;  // FB 1, row 68, column 0, bit 6
    const std::vector<unsigned> protect = xc9500::ProtectWords(device, design.fuses);
    ASSERT_EQ(protect.size(), 2u);
    XC9500Programmer programmer(sim.board);
    waits.clear();
    XC9500Result r = programmer.Program(design.fuses, &device, true);
    ASSERT_TRUE(r.Ok()) << testing::PrintToString(r.lines);
    EXPECT_TRUE(r.lines.empty()) << testing::PrintToString(r.lines);
    // erase, erase, ISPEX, the words and the last one's two, ISPEX, verify's
    // ISPEX, the two protect words, each with its repeat, ISPEX.
    const std::uint64_t pulse = device.programPulseUs;
    ASSERT_EQ(waits.size(), 2 + 1 + device.WordCount() + 2 + 2 + 4 + 1);
    EXPECT_EQ(std::vector<std::uint64_t>(waits.end() - 7, waits.end()),
              (std::vector<std::uint64_t>{100, 100, pulse, pulse, pulse, pulse, 100}));
    EXPECT_EQ(programmer.Identify().outcome, XC9500Outcome::Done);
    EXPECT_EQ(programmer.IrCapture() & 0x0C, 0x0Cu);  // read- and write-protected

    std::vector<std::uint8_t> back;
    r = programmer.Read(back);
    EXPECT_EQ(r.outcome, XC9500Outcome::ReadProtected);
    EXPECT_EQ(programmer.BlankCheck().outcome, XC9500Outcome::ReadProtected);
    EXPECT_EQ(programmer.Verify(design.fuses, &device).outcome, XC9500Outcome::ReadProtected);
    EXPECT_EQ(programmer.Erase().outcome, XC9500Outcome::WriteProtected);
    programmer.SetUnlock(true);
    ASSERT_TRUE(programmer.Erase().Ok());
    EXPECT_TRUE(programmer.BlankCheck().Ok());
    EXPECT_EQ(programmer.IrCapture() & 0x0C, 0u);
  }
}

// Ctrl-C stops at the next safe point (an erase at once, a program pulse
// once it is over, a read after the word in flight), with the part out of ISP
// mode and a line saying its state.
TEST_F(Xc9500Program, AnInterruptStopsAtTheNextSafePointOfEachPhase) {
  Use(Chip::XC9572);
  const XC9500Device& device = DeviceOf(Chip::XC9572);
  JedecFile design = TestDesign(device, 9);
  design.fuses[XC9500ProtectFuses(device, false)[0]] = 0;
  const unsigned words = device.WordCount();
  const struct {
    std::size_t atWait;  // the wait during which Ctrl-C comes
    std::string line;
  } cases[] = {
      // An erase is cut short at once: its area counts as not erased.
      {0, "the XC9572 is partly erased (0 of 8 areas); run vela erase or vela program again"},
      {7, "the XC9572 is partly erased (7 of 8 areas); run vela erase or vela program again"},
      {8, "the XC9572 is erased; run vela program again"},  // the ISPEX after the erase
      {9 + 99, "the XC9572 is partly programmed: 100 of " + std::to_string(words) + " words; run vela program again"},
      {9 + words, "the XC9572 is programmed but not verified, its protect fuses not programmed; run vela program "
                  "again"},
      {9 + words + 3, "the XC9572 is programmed and verified, its protect fuses not programmed; run vela program "
                      "again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    XC9500Programmer programmer(sim.board);
    waits.clear();
    interruptAt = c.atWait;
    const XC9500Result r = programmer.Program(design.fuses, &device, true);
    vela::ClearInterrupt();
    interruptAt = SIZE_MAX;
    EXPECT_EQ(r.outcome, XC9500Outcome::Interrupted);
    EXPECT_THAT(r.lines, testing::ElementsAre(c.line));
    EXPECT_EQ(programmer.Identify().outcome, XC9500Outcome::Done);
    EXPECT_EQ(programmer.IrCapture() & 0x10, 0u);  // out of ISP mode
  }
  // Ctrl-C before the run: nothing erased.
  {
    XC9500Programmer programmer(sim.board);
    vela::RequestInterrupt();
    const XC9500Result r = programmer.Program(design.fuses, &device, true);
    vela::ClearInterrupt();
    EXPECT_THAT(r.lines, testing::ElementsAre("the XC9572 is as it was: not erased"));
  }
  // Verify alone and erase alone stop the same way; verify leaves the part as it was.
  XC9500Programmer programmer(sim.board);
  vela::RequestInterrupt();
  const XC9500Result r = programmer.Verify(design.fuses, &device);
  vela::ClearInterrupt();
  EXPECT_EQ(r.outcome, XC9500Outcome::Interrupted);
  EXPECT_THAT(r.lines, testing::ElementsAre("verify stopped; the XC9572 is as it was"));
  waits.clear();
  interruptAt = 0;
  EXPECT_THAT(programmer.Erase().lines,
              testing::ElementsAre("the XC9572 is partly erased (0 of 8 areas); run vela erase or vela program again"));
  vela::ClearInterrupt();
  interruptAt = SIZE_MAX;
}

// The simulated board behind a recorder: every port access goes to the
// board and is written down, so that the scans of a run can be read back
// from the TCK pulses as they left the port.
struct RecordedSim : vela::PortDriver {
  RecordedSim() { sim.SetFastWaits(true); }
  std::uint8_t Read(std::uint16_t address) override {
    const std::uint8_t value = sim.Read(address);
    accesses.push_back({vela::PortAccess::Read, address, value});
    return value;
  }
  void Write(std::uint16_t address, std::uint8_t value) override {
    sim.Write(address, value);
    accesses.push_back({vela::PortAccess::Write, address, value});
  }
  std::uint64_t NowNs() override { return sim.NowNs(); }
  std::uint64_t Wait(std::uint64_t ns, WaitKind kind) override { return sim.Wait(ns, kind); }
  vela::sim::SimBoard sim;
  std::vector<vela::PortAccess> accesses;
};

// One scan decoded from the pulses: IR or DR, its length and the bits
// shifted in (bit 0 first; the low 32).
struct Scan {
  bool ir;
  unsigned length;
  std::uint32_t tdi;
};

// Follows the TAP through the TMS levels from Test-Logic-Reset and gathers
// the bits of each Shift-IR and Shift-DR.
std::vector<Scan> ScansOf(const std::vector<vela::test::Pulse>& pulses) {
  enum { TLR, RTI, SelDR, CapDR, ShDR, Ex1DR, PauDR, Ex2DR, UpdDR, SelIR, CapIR, ShIR, Ex1IR, PauIR, Ex2IR, UpdIR };
  static const int next[16][2] = {{RTI, TLR},     {RTI, SelDR},   {CapDR, SelIR}, {ShDR, Ex1DR},
                                  {ShDR, Ex1DR},  {PauDR, UpdDR}, {PauDR, Ex2DR}, {ShDR, UpdDR},
                                  {RTI, SelDR},   {CapIR, TLR},   {ShIR, Ex1IR},  {ShIR, Ex1IR},
                                  {PauIR, UpdIR}, {PauIR, Ex2IR}, {ShIR, UpdIR},  {RTI, SelDR}};
  std::vector<Scan> scans;
  int state = TLR;
  bool open = false;
  for (const vela::test::Pulse& p : pulses) {
    if (state == ShDR || state == ShIR) {
      if (!open) scans.push_back({state == ShIR, 0, 0});
      open = true;
      Scan& s = scans.back();
      if (s.length < 32) s.tdi |= static_cast<std::uint32_t>(p.tdi) << s.length;
      ++s.length;
    } else {
      open = false;
    }
    state = next[state][p.tms];
  }
  return scans;
}

// The verify scans from the FVFY that starts them to the ISPEX that ends
// them, as the flow has them for `read` words of `device` (fewer than all
// when Ctrl-C came): by default FVFY and the first word in full, the second
// in full bringing out the first one's whole echo, FVFYI and the rest of
// the FB as 10 bits, then at each later FB a neutral 10-bit shift, FVFY and
// the same again, the last word read by a neutral shift; with whole words,
// every word in full and the last one twice.
std::vector<Scan> VerifyScans(const XC9500Device& device, const std::vector<std::uint8_t>& fuses, unsigned read,
                              bool wholeWords) {
  auto word = [&](unsigned i) {
    const XC9500Word w = XC9500WordAt(device, i);
    return XC9500ConfigWord(w.address, xc9500::WordData(w, fuses), xc9500ControlStart);
  };
  std::vector<Scan> scans{{true, 8, xc9500::irFvfy}};
  if (wholeWords) {
    for (unsigned i = 0; i < read; ++i) scans.push_back({false, 27, word(i)});
    scans.push_back({false, 27, word(read - 1)});
  } else {
    const unsigned perFb = device.WordCount() / device.functionBlocks;
    for (unsigned i = 0; i < read; ++i) {
      if (i % perFb == 0 && i > 0) {
        scans.push_back({false, 10, 0x3FF});
        scans.push_back({true, 8, xc9500::irFvfy});
      }
      if (i % perFb < 2) {
        scans.push_back({false, 27, word(i)});
        if (i % perFb == 1) scans.push_back({true, 8, xc9500::irFvfyi});
      } else {
        scans.push_back({false, 10, word(i) & 0x3FF});
      }
    }
    // Stopped between the two words in full, the first is read out in full.
    const bool full = (read - 1) % perFb == 0;
    scans.push_back({false, full ? 27u : 10u,
                     full ? XC9500ConfigWord(XC9500WordAt(device, read - 1).address, 0xFF, xc9500ControlNeutral)
                          : 0x3FFu});
  }
  scans.push_back({true, 8, xc9500::irIspex});
  return scans;
}

// Statement by statement, the words of a program run as the vendor's files
// have them: the last programmed word repeated with control 10 to read its
// status (never a neutral word while programming). Then verify, by default
// and with whole words, whole or stopped by Ctrl-C after the word in flight.
TEST(Xc9500ProgramScans, TheLastWordIsRepeatedAndVerifyReadsAsItsFlowSays) {
  const struct {
    Chip chip;
    bool wholeWords;
    unsigned stopAt;  // the verify progress at which Ctrl-C comes; 0 for none
  } cases[] = {
      {Chip::XC9572, false, 0},  {Chip::XC95108, false, 0}, {Chip::XC9572, true, 0}, {Chip::XC95108, true, 0},
      {Chip::XC9572, false, 1},  // Ctrl-C as the read begins: the first word alone
      {Chip::XC9572, false, 64}, {Chip::XC9572, true, 64},
  };
  for (const auto& c : cases) {
    const XC9500Device& device = DeviceOf(c.chip);
    SCOPED_TRACE(std::string(device.name) + (c.wholeWords ? " whole words" : "") + " stop at " +
                 std::to_string(c.stopAt));
    vela::test::BoardOn<RecordedSim> rig;
    rig.driver.sim.SetChip(c.chip);
    rig.driver.sim.SetRevision(2);
    const JedecFile design = TestDesign(device, 14);
    // Ctrl-C at progress 0 comes while the first word is read.
    XC9500Programmer programmer(rig.board, XC9500Timing(), [&](const char* phase, std::uint64_t done, std::uint64_t) {
      if (c.stopAt != 0 && std::string(phase) == "verify" && done == (c.stopAt == 1 ? 0 : c.stopAt)) {
        vela::RequestInterrupt();
      }
    });
    programmer.SetWholeWords(c.wholeWords);
    const XC9500Result r = programmer.Program(design.fuses, &device, true);
    vela::ClearInterrupt();
    ASSERT_EQ(r.outcome, c.stopAt == 0 ? XC9500Outcome::Done : XC9500Outcome::Interrupted)
        << testing::PrintToString(r.lines);
    const std::vector<Scan> scans = ScansOf(vela::test::PulsesIn(rig.driver.accesses, 0x09));
    auto word = [&](unsigned i) {
      const XC9500Word w = XC9500WordAt(device, i);
      return XC9500ConfigWord(w.address, xc9500::WordData(w, design.fuses), xc9500ControlStart);
    };
    const unsigned n = device.WordCount();
    // The IR scans from the program pass on.
    auto ir = [&](std::size_t from, unsigned opcode) {
      for (std::size_t k = from; k < scans.size(); ++k) {
        if (scans[k].ir && scans[k].tdi == opcode) return k;
      }
      return scans.size();
    };
    const std::size_t fpgmi = ir(0, xc9500::irFpgmi);
    ASSERT_LT(fpgmi, scans.size());
    // FPGM, word 0, FPGMI, words 1..n-1 as 10 bits, FPGM, the last word twice.
    ASSERT_GE(fpgmi, 2u);
    EXPECT_EQ(scans[fpgmi - 2].tdi, xc9500::irFpgm);
    EXPECT_EQ(scans[fpgmi - 1].tdi, word(0));
    ASSERT_LT(fpgmi + n + 3, scans.size());
    for (unsigned i = 1; i < n; ++i) {
      const Scan& s = scans[fpgmi + i];
      ASSERT_FALSE(s.ir) << i;
      ASSERT_EQ(s.length, 10u) << i;
      ASSERT_EQ(s.tdi, word(i) & 0x3FF) << i;
    }
    EXPECT_TRUE(scans[fpgmi + n].ir);
    EXPECT_EQ(scans[fpgmi + n].tdi, xc9500::irFpgm);
    for (unsigned k = 1; k <= 2; ++k) {
      EXPECT_FALSE(scans[fpgmi + n + k].ir);
      EXPECT_EQ(scans[fpgmi + n + k].length, 27u);
      EXPECT_EQ(scans[fpgmi + n + k].tdi, word(n - 1));
    }
    EXPECT_EQ(scans[fpgmi + n + 3].tdi, xc9500::irIspex);

    const std::size_t fvfy = ir(fpgmi, xc9500::irFvfy);
    const std::vector<Scan> want = VerifyScans(device, design.fuses, c.stopAt == 0 ? n : c.stopAt, c.wholeWords);
    ASSERT_LE(fvfy + want.size(), scans.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
      const Scan& s = scans[fvfy + k];
      ASSERT_TRUE(s.ir == want[k].ir && s.length == want[k].length && s.tdi == want[k].tdi)
          << "scan " << k << " of verify: " << (s.ir ? "IR " : "DR ") << s.length << " bits, 0x" << std::hex
          << s.tdi << "; the flow gives " << (want[k].ir ? "IR " : "DR ") << std::dec << want[k].length
          << " bits, 0x" << std::hex << want[k].tdi;
    }
  }
}

}  // namespace
