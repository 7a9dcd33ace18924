// The standard SVF player on the simulated board: vendor-style files play to
// their end where their checks match what the chips answer, the IDCODE check
// masks the version only, BYPASS and EXTEST scans capture what the board
// holds, line ends change nothing, and each broken file stops at its error
// with nothing of it, or after it, sent to the port.
#include "vela/board/StandardSVF.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "vela/driver/Delay.h"
#include "vela/board/SVFToXSVF.h"
#include "vela/board/XC95Port.h"
#include "vela/driver/PortDriver.h"
#include "vela/driver/RecordingDriver.h"
#include "vela/sim/SimBoard.h"
#include "vela/sim/SimCpld.h"
#include "vela/sim/SimRamPins.h"
#include "common/BoardFixture.h"
#include "common/IspFlowSvf.h"

namespace {

using vela::sim::Chip;

std::string ReadTestFile(const std::string& name) {
  std::ifstream in(std::string(VELA_SOURCE_DIR) + "/tests/data/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A simulated board behind a recording driver, so that a play's port
// accesses can be compared with another's. One at a time: the latest one
// built takes all port accesses.
struct SimPlay {
  vela::sim::SimBoard sim;
  vela::RecordingDriver recorder{vela::passThrough, sim};
  vela::ScopedPortDriver guard{recorder};
  std::ostringstream errText;
  VelaError err{errText};
  std::unique_ptr<XC95Port> board;
  std::vector<std::uint64_t> waits;
  vela::delay::ScopedWaitObserver observer{[this](const vela::delay::WaitPlan& plan) {
    waits.push_back(plan.microseconds);
    return false;
  }};

  explicit SimPlay(Chip chip, std::uint32_t idcode = 0) : sim(chip) {
    if (idcode != 0) sim.SetIdcode(idcode);
    err.SetName("vela");
    board = std::make_unique<XC95Port>(&err, 1);
    recorder.ClearAccesses();
  }

  SVFResult Play(const std::string& text, const std::string& name = "t.svf") {
    std::istringstream is(text);
    SVFOptions options;
    options.fileName = name;
    return PlayStandardSVF(*board, is, options);
  }

  std::vector<vela::PortAccess> Writes() const {
    std::vector<vela::PortAccess> writes;
    for (const vela::PortAccess& a : recorder.GetAccesses()) {
      if (a.kind == vela::PortAccess::Write) writes.push_back(a);
    }
    return writes;
  }
};

// Bits as an SVF value, highest digit first.
std::string Hex(const std::vector<int>& bits) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t nibble = (bits.size() + 3) / 4; nibble-- > 0;) {
    int v = 0;
    for (std::size_t k = 4; k-- > 0;) {
      const std::size_t i = nibble * 4 + k;
      v = v * 2 + (i < bits.size() ? bits[i] : 0);
    }
    text += digits[v];
  }
  return "(" + text + ")";
}

TEST(StandardSvfBoard, VendorFilesPlayToTheirEnd) {
  struct Case {
    const char* file;
    Chip chip;
  };
  for (const Case& c : {Case{"xc95108_vendor.svf", Chip::XC95108}, Case{"xc9572_vendor.svf", Chip::XC9572}}) {
    const std::string text = ReadTestFile(c.file);
    SimPlay p(c.chip);
    const SVFResult r = p.Play(text, c.file);
    EXPECT_TRUE(r.Ok()) << c.file << ": " << p.errText.str();
    EXPECT_EQ(p.errText.str(), "");
    EXPECT_EQ(r.statements, static_cast<std::uint64_t>(std::count(text.begin(), text.end(), ';')));
    const unsigned cells = vela::sim::LayoutOf(c.chip).boundaryLength;
    const unsigned ispEnable = vela::sim::IspDeviceOf(c.chip).functionBlocks + 4;
    EXPECT_EQ(r.scanBits, 8 * 6 + 32 + cells + ispEnable + 27 + 1500 * 3 + 1) << c.file;
    EXPECT_EQ(r.frequency, 1e6);
    // The erase's minimum time. A RUNTEST of clocks at the file's rate is
    // topped up to its time when its paced clocks ran short of it, by one
    // microsecond at most (the first clock has no period before it); on the
    // board's clock, two accesses of a microsecond a clock, they never do,
    // and a real port's top-ups are left out here all the same.
    std::vector<std::uint64_t> waits;
    for (std::uint64_t w : p.waits) {
      if (w > 1) waits.push_back(w);
    }
    EXPECT_EQ(waits, (std::vector<std::uint64_t>{20000})) << c.file;
    EXPECT_EQ(p.sim.GetInstruction(), vela::sim::instructionIdcode);  // the closing STATE RESET
  }
}

TEST(StandardSvfBoard, IdcodeCheckMasksTheVersionOnly) {
  const std::string text = ReadTestFile("xc95108_vendor.svf");
  {
    SimPlay otherVersion(Chip::XC95108, 0x59506093);
    EXPECT_TRUE(otherVersion.Play(text, "xc95108_vendor.svf").Ok()) << otherVersion.errText.str();
  }
  std::vector<vela::PortAccess> writes;
  {
    SimPlay otherPart(Chip::XC95108, 0x09516093);  // part-number bit 16
    const SVFResult r = otherPart.Play(text, "xc95108_vendor.svf");
    EXPECT_EQ(r.outcome, SVFOutcome::TDOMismatch);
    EXPECT_EQ(otherPart.errText.str(),
              "vela MAJOR ERROR: xc95108_vendor.svf:21: SDR TDO mismatch: expected 0xF9506093, captured 0x09516093, "
              "mask 0x0FFFFFFF\n");
    EXPECT_EQ(otherPart.err.GetNumErrors(VelaErrorMajor), 1);
    writes = otherPart.Writes();
  }
  // Nothing after the IDCODE statement (the file's line 21) reached the port.
  std::size_t end = 0;
  for (int line = 0; line < 21; ++line) end = text.find('\n', end) + 1;
  SimPlay upToIdcode(Chip::XC95108);
  EXPECT_TRUE(upToIdcode.Play(text.substr(0, end)).Ok());
  EXPECT_EQ(writes, upToIdcode.Writes());
}

TEST(StandardSvfBoard, BypassDelaysTdiByOneClock) {
  SimPlay p(Chip::XC9572);
  // The bypass register captures 0, then hands on each TDI bit one clock late.
  EXPECT_TRUE(p.Play("STATE RESET;\nSIR 8 TDI (ff);\nSDR 9 TDI (1a5) TDO (14a);\n").Ok()) << p.errText.str();
  EXPECT_EQ(p.sim.GetInstruction(), vela::sim::instructionBypass);
  const SVFResult r = p.Play("SDR 9 TDI (1a5) TDO (1a5);\n");
  EXPECT_EQ(r.outcome, SVFOutcome::TDOMismatch);
  EXPECT_EQ(p.errText.str(), "vela MAJOR ERROR: t.svf:1: SDR TDO mismatch: expected 0x1A5, captured 0x14A, mask 0x1FF\n");
}

TEST(StandardSvfBoard, ExtestCapturesTheRamThroughTheBoundaryCells) {
  for (const Chip chip : {Chip::XC95108, Chip::XC9572}) {
    const vela::sim::CpldLayout& layout = vela::sim::LayoutOf(chip);
    const unsigned address = 0x0ABC;
    // Address driven, chip and output enable low, write enable high, data
    // lines left to the RAM; the second scan captures what the RAM drives.
    std::vector<int> drive(layout.boundaryLength, 0), expected(layout.boundaryLength, 0),
        mask(layout.boundaryLength, 0);
    auto pin = [&](unsigned p, bool driven, int level, int sampled) {
      drive[layout.ramCell[p]] = driven ? 1 : 0;
      drive[layout.ramCell[p] + 1] = level;
      expected[layout.ramCell[p] + 2] = sampled;
      mask[layout.ramCell[p] + 2] = 1;
    };
    auto file = [&](std::uint8_t byte) {
      for (unsigned a = 0; a < 17; ++a) pin(vela::sim::ramPinAddress0 + a, true, (address >> a) & 1, (address >> a) & 1);
      for (unsigned d = 0; d < 8; ++d) pin(vela::sim::ramPinData0 + d, false, 0, (byte >> d) & 1);
      pin(vela::sim::ramPinChipEnable, true, 0, 0);
      pin(vela::sim::ramPinOutputEnable, true, 0, 0);
      pin(vela::sim::ramPinWriteEnable, true, 1, 1);
      const std::string n = std::to_string(layout.boundaryLength);
      return "STATE RESET;\nSIR 8 TDI (00);\nSDR " + n + " TDI " + Hex(drive) + ";\nSDR " + n + " TDO " +
             Hex(expected) + "\n MASK " + Hex(mask) + ";\n";
    };
    SimPlay p(chip);
    p.sim.SetRamByte(address, 0x5A);
    EXPECT_TRUE(p.Play(file(0x5A)).Ok()) << p.errText.str();
    EXPECT_EQ(p.sim.GetBusConflicts(), 0u);
    EXPECT_EQ(p.Play(file(0x5B)).outcome, SVFOutcome::TDOMismatch);
  }
}

TEST(StandardSvfBoard, LineEndsChangeNoPortAccess) {
  const std::string crlf = ReadTestFile("xc95108_vendor.svf");
  std::string lf = crlf;
  lf.erase(std::remove(lf.begin(), lf.end(), '\r'), lf.end());
  ASSERT_NE(lf, crlf);
  std::vector<vela::PortAccess> crlfAccesses;
  {
    SimPlay a(Chip::XC95108);
    EXPECT_TRUE(a.Play(crlf).Ok());
    crlfAccesses = a.recorder.GetAccesses();
  }
  SimPlay b(Chip::XC95108);
  EXPECT_TRUE(b.Play(lf).Ok());
  EXPECT_EQ(crlfAccesses, b.recorder.GetAccesses());
}

TEST(StandardSvfBoard, BrokenFilesStopAtTheirErrorWithNothingSent) {
  struct Case {
    const char* file;
    const char* message;  // after "vela MAJOR ERROR: FILE:"
  };
  const Case cases[] = {
      {"broken_unknown_command.svf", "5: unknown command 'SDRX' in statement \"SDRX\""},
      {"broken_hex_digit.svf", "6: 'g' is not a hex digit (statement from line 5) in statement \"SDR 32 TDI (000000\""},
      {"broken_value_too_long.svf", "5: value has more bits than the length 8 in statement \"SIR 8 TDI (1fe...)\""},
      {"broken_new_length.svf", "6: SDR of a new length (16 bits) needs TDI in statement \"SDR 16 TDO (0000)\""},
      {"broken_state_path.svf",
       "5: STATE path: DRSHIFT does not follow DRSELECT in one clock in statement "
       "\"STATE DRSELECT DRSHIFT DREXIT1 DRPAUSE\""},
      {"broken_trst_on.svf", "5: TRST ON: the board has no TRST line in statement \"TRST ON\""},
      {"broken_pio.svf", "5: PIOMAP: the board has no parallel test vectors in statement \"PIOMAP\""},
      {"broken_cut.svf", "5: value not closed by ')' in statement \"SDR 32 TDI\""},
  };
  for (const Case& c : cases) {
    const std::string text = ReadTestFile(c.file);
    const std::size_t marker = text.find("! the error:");
    ASSERT_NE(marker, std::string::npos) << c.file;
    SVFResult r;
    std::vector<vela::PortAccess> accesses;
    {
      SimPlay whole(Chip::XC95108);
      r = whole.Play(text, c.file);
      EXPECT_EQ(r.outcome, SVFOutcome::FileError) << c.file;
      EXPECT_EQ(whole.errText.str(), std::string("vela MAJOR ERROR: ") + c.file + ":" + c.message + "\n");
      accesses = whole.recorder.GetAccesses();
    }
    SimPlay before(Chip::XC95108);
    const SVFResult good = before.Play(text.substr(0, marker));
    EXPECT_TRUE(good.Ok()) << c.file << ": " << before.errText.str();
    EXPECT_EQ(r.statements, good.statements) << c.file;
    EXPECT_EQ(accesses, before.recorder.GetAccesses()) << c.file;
  }
}

// The chip's IDCODE register, 32 bits, under a header: the header's bits go
// first and are pushed on through the one chip, so the IR ends up holding
// the statement's value.
TEST(StandardSvfBoard, TheHeaderIsShiftedFirstAndAScanFromPauseGoesOnInTheSameShift) {
  SimPlay play(Chip::XC9572);
  SVFResult r = play.Play("HIR 3 TDI (0);\nSIR 8 TDI (FE);\nSDR 32 TDI (00000000) TDO (09504093) MASK (0FFFFFFF);\n");
  EXPECT_TRUE(r.Ok()) << play.errText.str();
  // One IDCODE read in two statements: the second half comes from the same
  // capture, after Exit2 and back into Shift-DR.
  r = play.Play("HIR 0;\nSIR 8 TDI (FE);\nENDDR DRPAUSE;\nSDR 16 TDI (0000) TDO (4093);\n"
                "SDR 16 TDI (0000) TDO (0950) MASK (0FFF);\nENDDR IDLE;\nSDR 1 TDI (0);\n");
  EXPECT_TRUE(r.Ok()) << play.errText.str();
}

TEST(StandardSvfBoard, XsvfOfTheVendorFilesPlaysOnTheirChipsAndStopsOnTheOther) {
  for (const char* name : {"xc9572_vendor.svf", "xc95108_vendor.svf"}) {
    std::istringstream svf(ReadTestFile(name));
    std::ostringstream xsvf;
    SimPlay play(std::string(name) == "xc9572_vendor.svf" ? Chip::XC9572 : Chip::XC95108);
    // Their 1500-bit scans are more than small players take: no limit here.
    ASSERT_TRUE(ConvertSVFToXSVF(play.err, svf, xsvf, SVFOptions(), XSVFWriteOptions{false, 0}).svf.Ok()) << name;
    std::istringstream is(xsvf.str());
    SVFOptions options;
    options.fileName = "t.xsvf";
    EXPECT_TRUE(PlayXSVF(*play.board, is, options).Ok()) << name << play.errText.str();
    play.sim.SetChip(std::string(name) == "xc9572_vendor.svf" ? Chip::XC95108 : Chip::XC9572);
    std::istringstream again(xsvf.str());
    EXPECT_EQ(PlayXSVF(*play.board, again, options).outcome, SVFOutcome::TDOMismatch) << name;
  }
}

// A vendor file's program pulse: FREQUENCY 1E6 HZ and RUNTEST 20000 TCK is at
// least 20 ms, however fast the port goes; the lower of the file's rate and
// the cap paces. Timed on the board's clock, with accesses that take no time,
// so that only the pacing gives the time, and it must not give much more.
TEST(StandardSvfBoardTiming, RuntestClocksLastAtLeastTheirTimeAtTheRate) {
  vela::sim::SimBoard sim(Chip::XC95108);
  sim.SetAccessNs(0);
  sim.SetFastWaits(true);
  vela::ScopedPortDriver guard{sim};
  std::ostringstream errText;
  VelaError err{errText};
  XC95Port board(&err, 1);
  struct Case {
    const char* file;
    double cap;
    double atLeastSeconds;
  };
  const Case cases[] = {
      {"FREQUENCY 1E6 HZ; RUNTEST 20000 TCK;", 0, 0.020},
      {"FREQUENCY 1E9 HZ; RUNTEST 20000 TCK;", 1e6, 0.020},
      {"FREQUENCY 1E6 HZ; RUNTEST 20000 TCK;", 1e9, 0.020},
      {"RUNTEST 10000 TCK;", 5e5, 0.020},
      {"FREQUENCY 1E6 HZ; SDR 10000 TDI (0);", 0, 0.010},
  };
  const auto seconds = [&sim](std::uint64_t since) { return static_cast<double>(sim.NowNs() - since) * 1e-9; };
  for (const Case& c : cases) {
    std::istringstream is(c.file);
    SVFOptions options;
    options.maxFrequency = c.cap;
    const std::uint64_t start = sim.NowNs();
    EXPECT_TRUE(PlayStandardSVF(board, is, options).Ok()) << c.file << errText.str();
    EXPECT_GE(seconds(start), c.atLeastSeconds) << c.file << " at most " << c.cap;
    EXPECT_LE(seconds(start), c.atLeastSeconds * 1.01 + 0.0001) << c.file << " at most " << c.cap;
  }
  // XSVF has no rate of its own: the cap paces its clocks.
  const char xsvf[] = {0x18, 0x01, 0x01, 0x00, 0x00, 0x4E, 0x20, 0, 0, 0, 0, 0x00};
  std::istringstream is(std::string(xsvf, sizeof xsvf));
  SVFOptions options;
  options.maxFrequency = 1e6;
  const std::uint64_t start = sim.NowNs();
  EXPECT_TRUE(PlayXSVF(board, is, options).Ok()) << errText.str();
  EXPECT_GE(seconds(start), 0.020);
  EXPECT_LE(seconds(start), 0.0203);
}

// On a port of a microsecond an access, the clocks themselves carry the time,
// as on a real port: a run of TCKs at 1 MHz needs no wait to top it up.
TEST(StandardSvfBoardTiming, ClocksAtThePortsOwnPaceNeedNoWait) {
  SimPlay play(Chip::XC95108);
  const std::uint64_t start = play.sim.NowNs();
  EXPECT_TRUE(play.Play("FREQUENCY 1E6 HZ;\nRUNTEST 20000 TCK;\n").Ok()) << play.errText.str();
  EXPECT_TRUE(play.waits.empty()) << testing::PrintToString(play.waits);
  EXPECT_GE(play.sim.NowNs() - start, 40000000u) << "two writes a clock";
}

// The part's times are strict on the board's clock: a program pulse or an
// erase a little shorter than the XC9572's 320 us and 1.3 s fails its status
// check (the accesses around the wait add a few microseconds, not ten); the
// part's own time passes.
TEST(StandardSvfBoardTiming, APulseOrEraseShorterThanThePartsTimeFailsItsStatus) {
  const struct {
    const char* programWait;
    const char* eraseWait;
    SVFOutcome outcome;
  } cases[] = {
      {"RUNTEST 3.1E-4 SEC;", "", SVFOutcome::TDOMismatch},
      {"RUNTEST 3.2E-4 SEC;", "", SVFOutcome::Played},
      {"", "RUNTEST 1.29E0 SEC;", SVFOutcome::TDOMismatch},
      {"", "RUNTEST 1.3E0 SEC;", SVFOutcome::Played},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.programWait << c.eraseWait);
    vela::test::SimulatedBoard sim;
    sim.driver.SetChip(Chip::XC9572);
    vela::test::IspFlowOptions flow;
    flow.programWait = c.programWait;
    flow.eraseWait = c.eraseWait;
    std::istringstream is(vela::test::IspFlowSvf(Chip::XC9572, {{0x00001, 0x00}, {0x00042, 0x5A}}, flow));
    SVFOptions options;
    options.fileName = "flow.svf";
    EXPECT_EQ(PlayStandardSVF(sim.board, is, options).outcome, c.outcome) << sim.errText.str();
  }
}

// A cancel is asked after each statement: the play stops there, says how
// far it came, and resets the TAP; the statement after it never runs (its
// wait is not asked for). The same for the file as XSVF.
TEST(StandardSvfBoard, CancelStopsBetweenStatementsWithTheTapReset) {
  const std::string head = "SIR 8 TDI (ff) ;\nSDR 1 TDI (0) ;\n";
  const std::string text = head + "RUNTEST 7000 TCK ;\nSIR 8 TDI (ff) ;\n";
  for (bool xsvf : {false, true}) {
    SimPlay p(Chip::XC95108);
    std::string bytes = text;
    if (xsvf) {
      std::istringstream svf(text);
      std::ostringstream out;
      ASSERT_TRUE(ConvertSVFToXSVF(p.err, svf, out, SVFOptions(), XSVFWriteOptions{false, 0}).svf.Ok());
      bytes = out.str();
    }
    std::istringstream is(bytes);
    SVFOptions options;
    unsigned asked = 0;
    std::uint64_t bytesAtSecond = 0;
    options.progress = [&](std::uint64_t consumed, std::uint64_t statements) {
      if (statements == 2) bytesAtSecond = consumed;
    };
    options.cancel = [&] { return ++asked == 2; };
    const SVFResult r = xsvf ? PlayXSVF(*p.board, is, options) : PlayStandardSVF(*p.board, is, options);
    EXPECT_EQ(r.outcome, SVFOutcome::Cancelled) << xsvf;
    EXPECT_EQ(r.statements, 2u) << xsvf;
    EXPECT_EQ(r.bytes, bytesAtSecond) << xsvf;
    if (!xsvf) {
      EXPECT_EQ(r.bytes, head.rfind(';') + 1);  // up to the second statement's end
    }
    EXPECT_TRUE(p.waits.empty()) << xsvf;
    EXPECT_EQ(p.sim.GetTapState(), vela::sim::TapTestLogicReset) << xsvf;
    EXPECT_EQ(p.errText.str(), "") << xsvf;
  }
}

}  // namespace
