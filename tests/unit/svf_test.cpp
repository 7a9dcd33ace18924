// The SVF player through the recording driver: the TCK pulses each statement
// gives (TMS and TDI at every rising edge), the waits, and the fatal end of
// a statement that is unknown or malformed.
#include "vela/board/SVFPlayer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "vela/driver/Delay.h"
#include "vela/board/XC95Port.h"
#include "vela/driver/PortDriver.h"
#include "vela/driver/RecordingDriver.h"
#include "common/BoardFixture.h"
#include "common/TckPulses.h"

namespace {

using vela::test::Pulse;
using vela::test::PulsesOf;
using vela::test::TdiOf;
using vela::test::TmsOf;

// The patterns outlive a play; every file here starts by emptying them.
const std::string noPatterns = "HIR 0 ;\nTIR 0 ;\nHDR 0 ;\nTDR 0 ;\n";

// Reset (5) and the step into Run-Test/Idle (1) open every play, a reset (5)
// closes it.
constexpr std::size_t opening = 6, closing = 5;

struct Svf : ::testing::Test, vela::test::RecordedBoard {
  std::vector<vela::delay::WaitPlan> waits;
  vela::delay::ScopedWaitObserver observer{[this](const vela::delay::WaitPlan& plan) {
    waits.push_back(plan);
    return false;
  }};

  // Plays the text and gives the pulses between the opening and the closing.
  std::vector<Pulse> Play(const std::string& text, bool withPatternReset = true) {
    driver.ClearAccesses();
    waits.clear();
    std::istringstream is(withPatternReset ? noPatterns + text : text);
    EXPECT_TRUE(PlaySVF(board, is));
    std::vector<Pulse> pulses = PulsesOf(driver);
    EXPECT_GE(pulses.size(), opening + closing);
    EXPECT_EQ(TmsOf(pulses, 0, opening), "111110");
    EXPECT_EQ(TmsOf(pulses, pulses.size() - closing, closing), "11111");
    EXPECT_EQ(board.GetJTAGPort().GetTAPState(), TestLogicReset);
    EXPECT_FALSE(waits.empty());
    if (!waits.empty()) {
      EXPECT_EQ(waits.back().microseconds, 100000u);  // the closing 100 ms
    }
    return std::vector<Pulse>(pulses.begin() + opening, pulses.end() - closing);
  }

  // A data scan of n bits: three steps in, n shifts (TMS high on the last),
  // four steps back through Pause-DR. Gives the TDI bits in shift order.
  static std::string DataScanBits(const std::vector<Pulse>& p, std::size_t n) {
    EXPECT_EQ(p.size(), 3 + n + 4);
    EXPECT_EQ(TmsOf(p, 0, 3), "100");
    EXPECT_EQ(TmsOf(p, 3, n), std::string(n - 1, '0') + "1");
    EXPECT_EQ(TmsOf(p, 3 + n, 4), "0110");
    return TdiOf(p, 3, n);
  }
  static std::string InstructionScanBits(const std::vector<Pulse>& p, std::size_t n) {
    EXPECT_EQ(p.size(), 4 + n + 4);
    EXPECT_EQ(TmsOf(p, 0, 4), "1100");
    EXPECT_EQ(TmsOf(p, 4, n), std::string(n - 1, '0') + "1");
    EXPECT_EQ(TmsOf(p, 4 + n, 4), "0110");
    return TdiOf(p, 4, n);
  }
};

TEST_F(Svf, DataValuesGoOutBitZeroFirst) {
  struct Case {
    const char* statement;
    std::size_t length;
    const char* bits;
  };
  const Case cases[] = {
      {"SDR 8 TDI (A5);", 8, "10100101"},
      {"SDR 8 TDI (a5);", 8, "10100101"},
      {"SDR 6 TDI (FF);", 6, "111111"},
      {"SDR 16 TDI (F);", 16, "1111000000000000"},
      {"SDR 4 TDI ();", 4, "0000"},
      {"SDR 12 TDI (0c3);", 12, "110000110000"},
      // Across a word, the digit past the length dropped.
      {"SDR 36 TDI (F23456789A);", 36, "010110010001111001101010001011000100"},
      {"SDR 8 TDI (00) TDO (FF) MASK (FF);", 8, "00000000"},
      {"\tSDR\t3 TDI  (5)  ;  trailing text", 3, "101"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DataScanBits(Play(std::string(c.statement) + "\n"), c.length), c.bits) << c.statement;
  }
  EXPECT_EQ(errText.str(), "");
}

TEST_F(Svf, HeaderAndTrailerFrameTheScanTrailerFirst) {
  EXPECT_EQ(InstructionScanBits(Play("HIR 2 TDI (1);\nTIR 3 TDI (6);\nSIR 8 TDI (FE);\n"), 13), "0110111111110");
  EXPECT_EQ(DataScanBits(Play("HDR 1 TDI (1);\nTDR 2 TDI (0);\nSDR 3 TDI (2);\n"), 6), "000101");
}

TEST_F(Svf, PatternsPersistIntoTheNextPlayUntilReplaced) {
  Play("HIR 2 TDI (1);\n");
  EXPECT_EQ(InstructionScanBits(Play("SIR 8 TDI (FE);\n", false), 10), "0111111110");
  // Emptied by the two forms of an empty pattern.
  EXPECT_EQ(InstructionScanBits(Play("HIR 0 TDI ();\nSIR 8 TDI (FE);\n", false), 8), "01111111");
  Play("HDR 4 TDI (F);\n");
  EXPECT_EQ(DataScanBits(Play("HDR 0 ;\nSDR 2 TDI (1);\n", false), 2), "10");
}

TEST_F(Svf, StatementsThatDoNothingPulseNothing) {
  EXPECT_TRUE(Play("TRST OFF;\nSTATE RESET;\nSTATE IDLE;\nENDIR IDLE;\nENDDR IDLE;\n").empty());
  EXPECT_TRUE(Play("\n   \t \n// a comment\n  // another\n;SDR 8 TDI (FF)\n").empty());
  EXPECT_TRUE(Play("").empty());
  // Nothing to shift: no clock at all, whatever the chain holds.
  EXPECT_TRUE(Play("SDR 0 TDI ();\nSIR 0 ;\n").empty());
  EXPECT_EQ(errText.str(), "");
}

// Nothing was configured: the play opens and closes as ever (11 pulses in
// all), then says so.
TEST_F(Svf, AStreamWithoutAStatementIsAMinorError) {
  for (const char* text : {"", "\n\r\n// only a comment\r\n   \t\n"}) {
    SCOPED_TRACE(text);
    driver.ClearAccesses();
    errText.str("");
    std::istringstream is(text);
    EXPECT_FALSE(PlaySVF(board, is));
    EXPECT_EQ(TmsOf(PulsesOf(driver), 0, 11), "11111011111");
    EXPECT_EQ(errText.str(), " MINOR ERROR: SVF file holds no statement\n");
  }
}

TEST_F(Svf, OnlyTheFirstStatementOfALineIsPlayed) {
  EXPECT_EQ(DataScanBits(Play("SDR 8 TDI (FF); SDR 8 TDI (00);\n"), 8), "11111111");
}

// A carriage return before the line feed (or the end of the file) is part
// of the line end: CR-LF files play with blank lines and statements without
// a ";". One anywhere else stays a character of the line.
TEST_F(Svf, CarriageReturnLineEndsPlayAndTheLastLineNeedsNoLineFeed) {
  EXPECT_EQ(DataScanBits(Play("SDR 8 TDI (FF);\r\n// comment\r\n"), 8), "11111111");
  EXPECT_EQ(DataScanBits(Play("SDR 2 TDI (1);"), 2), "10");
  EXPECT_EQ(DataScanBits(Play("\r\n\r\nSDR 4 TDI (5)\r\n\r\n"), 4), "1010");
  EXPECT_EQ(DataScanBits(Play("SDR 4 TDI (5)\r"), 4), "1010");
  // Cut at its maximum length, a line keeps its CR-LF end.
  EXPECT_EQ(DataScanBits(Play(std::string(399, ' ') + "\r\nSDR 2 TDI (2)\r\n"), 2), "01");
  EXPECT_EQ(DataScanBits(Play(std::string(398, ' ') + "\r\nSDR 2 TDI (2)\r\n"), 2), "01");
  EXPECT_EQ(errText.str(), "");
}

TEST_F(Svf, LongLinesAreCutAndTheRestIsTheNextLine) {
  // 399 blanks make one line of their own; the statement after them plays.
  EXPECT_EQ(DataScanBits(Play(std::string(399, ' ') + "SDR 2 TDI (2);\n"), 2), "01");
}

TEST_F(Svf, RunTestWaitsMicrosecondsWithoutClocks) {
  EXPECT_TRUE(Play("RUNTEST 20000 TCK;\nRUNTEST 7 TCK;\n").empty());
  ASSERT_EQ(waits.size(), 3u);
  EXPECT_EQ(waits[0].microseconds, 20000u);
  EXPECT_TRUE(waits[0].pollClock);
  EXPECT_EQ(waits[1].microseconds, 7u);
  EXPECT_FALSE(waits[1].pollClock);
}

TEST(SvfWords, NextWordCutsAtBlanksAndTabsOnly) {
  std::string line = " \tSDR\t8 (F\rF);\r";
  EXPECT_EQ(NextWord(line), "SDR");
  EXPECT_EQ(line, "\t8 (F\rF);\r");
  EXPECT_EQ(NextWord(line), "8");
  EXPECT_EQ(NextWord(line), "(F\rF);\r");
  EXPECT_EQ(line, "");
  line = " \t ";
  EXPECT_EQ(NextWord(line), "");
  EXPECT_EQ(line, "");
}

// Every fatal play here writes its message on standard error; progress marks
// ("+") may come before it.
::testing::Matcher<const std::string&> FatalMessage(const std::string& text) {
  const std::string expected = "vela FATAL ERROR: " + text + "\nAbnormal termination of program\n";
  return ::testing::Truly([expected](const std::string& out) {
    const std::size_t marks = out.find_first_not_of('+');
    return marks != std::string::npos && out.substr(marks) == expected;
  });
}

void PlayOnStderr(const std::string& text) {
  vela::RecordingDriver port;
  vela::ScopedPortDriver guard(port);
  VelaError err(std::cerr);
  err.SetName("vela");
  XC95Port board(&err, 1);
  std::istringstream is(text);
  PlaySVF(board, is);
}

TEST(SvfDeath, UnknownCommandWordsAreFatal) {
  struct Case {
    const char* line;
    const char* word;
  };
  // Control characters in the word are escaped, as in the syntax errors: a
  // file cannot move the cursor or clear the screen through the message.
  const Case cases[] = {{"sdr 8 TDI (FF);", "sdr"},
                        {"! comment", "!"},
                        {"FREQUENCY 1E6 HZ;", "FREQUENCY"},
                        {"SDR\rX 8;", "SDR\\x0DX"},
                        {"\x1b[2JSIR 8 TDI (FF);", "\\x1B[2JSIR"},
                        {"\rSDR\r\r", "\\x0DSDR\\x0D"}};
  for (const Case& c : cases) {
    EXPECT_EXIT(PlayOnStderr(std::string("// first\n") + c.line + "\nSDR 8 TDI (FF);\n"),
                ::testing::ExitedWithCode(1), FatalMessage(std::string("unknown SVF command: ") + c.word))
        << c.line;
  }
  EXPECT_EXIT(PlayOnStderr(std::string("X\0Y 8;\n", 8)), ::testing::ExitedWithCode(1),
              FatalMessage("unknown SVF command: X\\x00Y"));
}

TEST(SvfDeath, MalformedStatementsAreFatalWithLineAndStatement) {
  struct Case {
    const char* line;
    const char* message;  // after "SVF syntax error in line 2 "
  };
  const Case cases[] = {
      {"SDR ;", "(missing length): SDR"},
      {"SDR x TDI (0);", "(length is not a number): SDR x TDI (0)"},
      {"SDR -1 TDI (0);", "(negative length): SDR -1 TDI (0)"},
      {"HIR 1000001 TDI (0);", "(length above 1000000): HIR 1000001 TDI (0)"},
      {"SDR 99999999999999999999 TDI (0);", "(length above 1000000): SDR 99999999999999999999 TDI (0)"},
      {"SDR 8 TDO (0);", "(TDI expected): SDR 8 TDO (0)"},
      {"SDR 8 TDI(FF);", "(TDI expected): SDR 8 TDI(FF)"},
      {"TIR 0 TDO (0);", "(TDI expected): TIR 0 TDO (0)"},
      {"SDR 8 ;", "(TDI expected): SDR 8"},
      {"SDR 8 TDI ;", "(value expected in parentheses): SDR 8 TDI"},
      {"SDR 8 TDI FF;", "(value expected in parentheses): SDR 8 TDI FF"},
      {"SDR 8 TDI (FF;", "(value expected in parentheses): SDR 8 TDI (FF"},
      {"SDR 8 TDI ( FF);", "(value expected in parentheses): SDR 8 TDI ( FF)"},
      {"SDR 8 TDI (FF)\r;", "(value expected in parentheses): SDR 8 TDI (FF)\\x0D"},
      {"SDR 8 TDI (FG);", "(not a hex digit in value): SDR 8 TDI (FG)"},
      {"SIR 8 TDI (-1);", "(not a hex digit in value): SIR 8 TDI (-1)"},
      {"ENDDR DRPAUSE;", "(IDLE expected): ENDDR DRPAUSE"},
      {"ENDIR;", "(IDLE expected): ENDIR"},
      {"RUNTEST;", "(missing count): RUNTEST"},
      {"RUNTEST -5 TCK;", "(negative count): RUNTEST -5 TCK"},
      {"RUNTEST 3000000000 TCK;", "(count above 2147483647): RUNTEST 3000000000 TCK"},
      {"RUNTEST 100 SEC;", "(TCK expected): RUNTEST 100 SEC"},
      {"RUNTEST IDLE 100 TCK;", "(count is not a number): RUNTEST IDLE 100 TCK"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(PlayOnStderr(std::string("// first\n") + c.line + "\nSDR 8 TDI (FF);\n"),
                ::testing::ExitedWithCode(1), FatalMessage(std::string("SVF syntax error in line 2 ") + c.message))
        << c.line;
  }
}

TEST(SvfDeath, LineNumbersCountTheCutPartsOfLongLines) {
  // 399 characters and a line feed are one line; one more character makes
  // the rest a line of its own.
  EXPECT_EXIT(PlayOnStderr(std::string(399, ' ') + "\nSDR x;\n"), ::testing::ExitedWithCode(1),
              FatalMessage("SVF syntax error in line 2 (length is not a number): SDR x"));
  EXPECT_EXIT(PlayOnStderr(std::string(400, ' ') + "\nSDR x;\n"), ::testing::ExitedWithCode(1),
              FatalMessage("SVF syntax error in line 3 (length is not a number): SDR x"));
}

}  // namespace
