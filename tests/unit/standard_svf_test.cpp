// The standard SVF player through the recording driver: the TAP walk and
// the bits each statement clocks, the carry-over rules, the waits, and the
// errors, each of which stops the play before anything of its statement
// reaches the port. The recording driver's status reads 0, so every
// captured TDO bit is 0.
#include "vela/board/StandardSVF.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "vela/driver/Delay.h"
#include "vela/board/XC95Port.h"
#include "vela/driver/PortDriver.h"
#include "vela/driver/RecordingDriver.h"
#include "common/RecordedPlay.h"
#include "common/TckPulses.h"

namespace {

using vela::test::Pulse;
using vela::test::PulsesOf;
using vela::test::TdiOf;
using vela::test::TmsOf;

// Fixture for the tests below. They compare the whole error text, access list and waits after a
// play, so they rely on NewBoard starting these afresh: nothing of one play, such as its TAP state
// or messages, may show in the next.
struct StandardSvf : vela::test::RecordedPlay {
  // The options come by value, so setting fileName here leaves the caller's copy alone. It also
  // replaces any name the caller chose, which is why the messages expected after Play begin with
  // "t.svf:" and a test that needs another name has to call PlayStandardSVF itself.
  SVFResult Play(const std::string& text, SVFOptions options = SVFOptions()) {
    NewBoard();
    options.fileName = "t.svf";
    std::istringstream is(text);
    return PlayStandardSVF(rig->board, is, options);
  }
};

// TDI as expected, '.' where the level does not matter (outside the shifts).
bool TdiMatches(const std::string& expected, const std::string& actual) {
  // An empty expectation leaves TDI unchecked, whatever was clocked; such a case rests on its TMS
  // string and end state alone.
  if (expected.empty()) return true;
  // The dots count as well: there must be one character per clock. SDR 8 from reset takes 4 clocks
  // in, 8 shifts and 2 back, so its string has 14 characters.
  if (expected.size() != actual.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] != '.' && expected[i] != actual[i]) return false;
  }
  return true;
}

// The expected strings are adjacent literals, one per leg of the walk, which the language joins
// into one. The last bit of a shift goes out with TMS high, since that same clock leaves the Shift
// state: 8 bits give "00000001". TDI reads lowest bit first, so FE becomes "01111111" and a short
// value such as F in 16 bits is filled with zeros after its four ones.
TEST_F(StandardSvf, StatementsWalkTheDefaultPathsAndShiftBitZeroFirst) {
  struct Case {
    const char* file;
    const char* tms;
    const char* tdi;
    // Where the TAP rests after the last statement. A file whose statements clock nothing stays in
    // Test-Logic-Reset, where each play starts.
    TAPState end;
    // Expected waits in microseconds, in file order: 1.00E-02 SEC is 10000, and 0.0000015 SEC is
    // 1.5, which becomes 2. Clocks asked for by TCK alone add no entry.
    std::vector<std::uint64_t> waits;
  };
  // From Test-Logic-Reset. Walks: into Shift-DR 0100, Shift-IR 01100; back
  // from Exit1 to Idle 10.
  const Case cases[] = {
      {"SDR 8 TDI (A5);", "0100" "00000001" "10", "...." "10100101" "..", RunTestIdle, {}},
      {"SIR 8 TDI (fe);", "01100" "00000001" "10", "....." "01111111" "..", RunTestIdle, {}},
      {"SDR 16 TDI (F);", "0100" "0000000000000001" "10", "...." "1111000000000000" "..", RunTestIdle, {}},
      {"SDR 8 TDI (0000000a5);", "0100" "00000001" "10", "...." "10100101" "..", RunTestIdle, {}},
      // A scan from a Pause state goes on through Exit2 into the same
      // shift, without an Update and a new Capture; into the other register
      // it goes round through Update.
      {"ENDDR DRPAUSE; SDR 4 TDI (3); SDR 4 TDI (c);", "0100" "0001" "0" "10" "0001" "0",
       "...." "1100" "." ".." "0011" ".", PauseDR, {}},
      {"ENDIR IRPAUSE; SIR 2 TDI (1); ENDDR RESET; SDR 2 TDI (0);", "01100" "01" "0" "11100" "01" "1111",
       "....." "10" "." "....." "00" "....", TestLogicReset, {}},
      // Patterns: header first, trailer last.
      {"HIR 2 TDI (1); TIR 3 TDI (6); SIR 8 TDI (FE);", "01100" "0000000000001" "10", "....." "1001111111011" "..",
       RunTestIdle, {}},
      {"HDR 1 TDI (1); TDR 2 TDI (0); SDR 3 TDI (2); HDR 0; SDR 3;", "0100" "000001" "10" "100" "00001" "10",
       "...." "101000" ".." "..." "01000" "..", RunTestIdle, {}},
      // TDI carries over while the length stays.
      {"SDR 4 TDI (5); SDR 4 TDO (0); SDR 4 SMASK (1);", "0100" "0001" "10" "100" "0001" "10" "100" "0001" "10",
       "...." "1010" ".." "..." "1010" ".." "..." "1010" "..", RunTestIdle, {}},
      {"SDR 0; SIR 0 TDI (); HIR 0 TDI (00);", "", "", TestLogicReset, {}},
      {"STATE IDLE; STATE DRPAUSE; STATE IRPAUSE; STATE IDLE; STATE RESET; STATE RESET;",
       "0" "1010" "1111010" "110" "11111" "11111", "", TestLogicReset, {}},
      {"STATE RESET IDLE;", "10", "", RunTestIdle, {}},
      {"STATE IDLE DRSELECT DRCAPTURE DREXIT1 DRPAUSE;", "01010", ".....", PauseDR, {}},
      {"STATE IDLE IDLE IDLE;", "000", "...", RunTestIdle, {}},
      {"RUNTEST 5 TCK;", "0" "00000", "......", RunTestIdle, {}},
      {"RUNTEST DRPAUSE 3 TCK ENDSTATE IDLE;", "01010" "000" "110", "...........", RunTestIdle, {}},
      {"RUNTEST RESET 2 TCK;", "11", "..", TestLogicReset, {}},
      // The run state carries over; the end state is the run state.
      {"RUNTEST DRPAUSE 1 TCK; RUNTEST 1 TCK;", "01010" "0" "0", ".......", PauseDR, {}},
      {"RUNTEST 3 TCK 1.00E-02 SEC;", "0" "000", "....", RunTestIdle, {10000}},
      {"RUNTEST 2.5E-3 SEC MAXIMUM 1 SEC;", "0", ".", RunTestIdle, {2500}},
      {"RUNTEST 0.0000015 SEC;", "0", ".", RunTestIdle, {2}},  // never short: rounded up
      {"RUNTEST IDLE 1 TCK 1E-6 SEC ENDSTATE DRPAUSE;", "0" "0" "1010", "......", PauseDR, {1}},
      {"TRST OFF; TRST z; trst Absent; FREQUENCY 1E6 HZ; FREQUENCY; ENDIR IDLE; ENDDR IDLE;", "", "",
       TestLogicReset, {}},
  };
  for (const Case& c : cases) {
    // Each file gets a new board, so the cases do not depend on their order, and the end state and
    // patterns of one cannot reach the next.
    const SVFResult r = Play(c.file);
    EXPECT_TRUE(r.Ok()) << c.file;
    EXPECT_EQ(errText.str(), "") << c.file;
    EXPECT_EQ(Tms(), c.tms) << c.file;
    // The actual TDI is printed too, because a failed TdiMatches reports only false, not the two
    // strings.
    EXPECT_TRUE(TdiMatches(c.tdi, Tdi())) << c.file << ": " << Tdi();
    EXPECT_EQ(State(), c.end) << c.file;
    EXPECT_EQ(waits, c.waits) << c.file;
  }
}

// The comment and the lone ";" are not statements, so the count is HIR, SIR, SDR and FREQUENCY.
// The scan bits include the header framing the SIR: 2 + 8 + 5 = 15.
TEST_F(StandardSvf, CountsStatementsScanBitsAndFrequency) {
  const SVFResult r = Play("HIR 2 TDI (3);\nSIR 8 TDI (ff);\nSDR 5 TDI (1f);\n! comment\n;\nFREQUENCY 2.5E6 HZ;\n");
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(r.statements, 4u);
  EXPECT_EQ(r.scanBits, 15u);
  EXPECT_EQ(r.frequency, 2.5e6);
}

// Line ends, letter case, comments, blanks inside a value and missing blanks around parentheses
// must not change what is clocked. The first play sets the reference and each form is held against
// it.
TEST_F(StandardSvf, SyntaxFormsGiveTheSamePortActivity) {
  const std::string oneLine = "SIR 8 TDI (FE) SMASK (FF);\nSDR 32 TDI (00000000) TDO (00000000) MASK (0FFFFFFF);\n";
  Play(oneLine);
  // A copy, not a reference: the plays in the loop below start on boards of their own, and the
  // reference has to outlast them.
  const std::vector<vela::PortAccess> expected = rig->port.GetAccesses();
  const char* const forms[] = {
      "SIR 8 TDI (FE) SMASK (FF);\r\nSDR 32 TDI (00000000) TDO (00000000) MASK (0FFFFFFF);\r\n",
      "sir 8 tdi (fe) smask (ff) ; sdr 32 tdi (00000000) tdo (00000000) mask (0fffffff) ;",
      "SIR\n8\tTDI(FE)SMASK(FF);SDR 32 TDI (0000\r\n 0000) TDO\r\n(0000\t0000)\nMASK (0FFF\nFFFF);",
      "! vendor header\r\n// another\r\nSIR 8 TDI (FE) ! why\r\n SMASK (FF)\r\n;\r\nSDR 32\r\nTDI (00000000)\r\n"
      "TDO (00000000)\r\nMASK (0FFFFFFF);",
  };
  for (const char* form : forms) {
    const SVFResult r = Play(form);
    EXPECT_TRUE(r.Ok()) << form << errText.str();
    EXPECT_EQ(r.statements, 2u);
    // This compares the recorded port accesses themselves, which is stricter than comparing the
    // TMS and TDI strings drawn from them.
    EXPECT_EQ(rig->port.GetAccesses(), expected) << form;
  }
}

// In the first play, TDO 1 differs from the captured 0 in bit 0 only, and mask e (1110) leaves
// that bit out. The second scan gives no MASK and still passes, so the mask must have carried over
// with the unchanged length.
TEST_F(StandardSvf, TdoIsComparedUnderTheMaskThatCarriesOver) {
  // Every captured bit is 0 here.
  EXPECT_TRUE(Play("SDR 4 TDI (0) TDO (1) MASK (e); SDR 4 TDO (1); SDR 4 TDO (0);").Ok());
  EXPECT_EQ(errText.str(), "");

  // A new length brings the mask back to all ones.
  SVFResult r = Play("SDR 4 TDI (0) TDO (1) MASK (e);\nSDR 8 TDI (0)\n TDO (10);\nSDR 8 TDI (0);");
  // With the mask back at FF, bit 4 of 0x10 counts and the scan fails.
  EXPECT_EQ(r.outcome, SVFOutcome::TDOMismatch);
  // Only statements that completed are counted: the mismatching scan is not, and the third is
  // never reached.
  EXPECT_EQ(r.statements, 1u);
  EXPECT_EQ(errText.str(), "vela MAJOR ERROR: t.svf:2: SDR TDO mismatch: expected 0x10, captured 0x00, mask 0xFF\n");
  EXPECT_EQ(err.GetNumErrors(VelaErrorMajor), 1);

  // Without verification the same file plays to its end.
  SVFOptions noVerify;
  // The mismatch of the play above is still in this file, so only the switched-off comparison lets
  // all three statements complete.
  noVerify.verifyTDO = false;
  r = Play("SDR 4 TDI (0) TDO (1) MASK (e);\nSDR 8 TDI (0) TDO (10);\nSDR 8 TDI (0);", noVerify);
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(r.statements, 3u);

  // A pattern's TDO is compared in every scan it frames, and named.
  r = Play("TDR 3 TDI (0);\nHDR 2 TDI (0) TDO (2) MASK (3);\nSDR 4 TDI (0) TDO (0);");
  EXPECT_EQ(r.outcome, SVFOutcome::TDOMismatch);
  EXPECT_EQ(errText.str(),
            "vela MAJOR ERROR: t.svf:3: SDR TDO mismatch in the HDR header: expected 0x2, captured 0x0, mask 0x3\n");
}

// A mismatch in a long scan is shown as a 256-bit window instead of all 1500 bits. The window here
// starts at 1024, a multiple of 256, so bit 1203 lies 179 bits into it: 44 whole digits below,
// then the top bit of the next one. That gives 19 zeros, the 8 and 44 zeros, 64 digits in all.
TEST_F(StandardSvf, LongMismatchesShowTheBitsAroundTheFirstDifference) {
  std::string tdo(1500 / 4, '0');
  // The last character holds bits 0 to 3, so the digit 300 places before it holds bits 1200 to
  // 1203, and 8 sets the highest of them.
  tdo[tdo.size() - 1 - 1200 / 4] = '8';  // bit 1203
  const SVFResult r = Play("SDR 1500 TDI (0) TDO (" + tdo + ");");
  EXPECT_EQ(r.outcome, SVFOutcome::TDOMismatch);
  EXPECT_EQ(errText.str(), "vela MAJOR ERROR: t.svf:1: SDR TDO mismatch at bits 1024..1279 of 1500: expected 0x" +
                               std::string(64 - 45, '0') + "8" + std::string(44, '0') + ", captured 0x" +
                               std::string(64, '0') + ", mask 0x" + std::string(64, 'F') + "\n");
}

// Each bad statement stands between two good scans. The first must be played in full, while the
// bad one and the scan after it must leave no trace on the port.
TEST_F(StandardSvf, ErrorsNameLineAndStatementAndSendNothingOfTheirStatement) {
  struct Case {
    const char* statement;  // on line 2, after a good SDR, before another
    const char* message;    // after "vela MAJOR ERROR: t.svf:"
  };
  const Case cases[] = {
      {"SDRX 8 TDI (0);", "2: unknown command 'SDRX' in statement \"SDRX\""},
      {"SDR 8;", "2: SDR of a new length (8 bits) needs TDI in statement \"SDR 8\""},
      {"SDR 5 TDO (0);", "2: SDR of a new length (5 bits) needs TDI in statement \"SDR 5 TDO (0)\""},
      {"SDR x TDI (0);", "2: length expected, not 'x' in statement \"SDR x\""},
      {"SDR -1 TDI (0);", "2: length expected, not '-1' in statement \"SDR -1\""},
      {"SDR 16777217 TDI (0);", "2: length 16777217 above 16777216 in statement \"SDR 16777217\""},
      {"SDR 99999999999999999999 TDI (0);",
       "2: length 99999999999999999999 above 16777216 in statement \"SDR 99999999999999999999\""},
      {"SDR 6 TDI (7f);", "2: value has more bits than the length 6 in statement \"SDR 6 TDI (7f)\""},
      {"SDR 8 TDI (100);", "2: value has more bits than the length 8 in statement \"SDR 8 TDI (100...)\""},
      {"SDR 8 TDI (fg);", "2: 'g' is not a hex digit in statement \"SDR 8 TDI (f\""},
      {"SDR 8 TDI (f\x01);", "2: '\\x01' is not a hex digit in statement \"SDR 8 TDI (f\""},
      {"SDR 8 TDI (ff) TDI (00);", "2: TDI given twice in statement \"SDR 8 TDI (ff) TDI\""},
      {"SDR 8 TDX (ff);", "2: 'TDX' is not TDI, TDO, MASK or SMASK in statement \"SDR 8 TDX\""},
      {"SDR 8 TDI ff;", "2: TDI needs a value in parentheses in statement \"SDR 8 TDI ff\""},
      {"SDR 8 TDI (ff));", "2: ')' without '(' in statement \"SDR 8 TDI (ff)\""},
      {"SDR;", "2: SDR needs a length in statement \"SDR\""},
      {"ENDDR DRSHIFT;", "2: DRSHIFT is not a stable state (RESET, IDLE, DRPAUSE or IRPAUSE) in statement "
                         "\"ENDDR DRSHIFT\""},
      {"ENDIR;", "2: ENDIR takes one stable state in statement \"ENDIR\""},
      {"STATE IDLE DRCAPTURE DRPAUSE;",
       "2: STATE path: DRCAPTURE does not follow IDLE in one clock in statement \"STATE IDLE DRCAPTURE DRPAUSE\""},
      {"STATE DRSELECT;", "2: DRSELECT is not a stable state (RESET, IDLE, DRPAUSE or IRPAUSE) in statement "
                          "\"STATE DRSELECT\""},
      {"STATE NOWHERE;", "2: 'NOWHERE' is not a TAP state in statement \"STATE NOWHERE\""},
      {"RUNTEST;", "2: RUNTEST needs a clock count or a time in statement \"RUNTEST\""},
      {"RUNTEST 10;", "2: TCK, SCK or SEC expected after the number in statement \"RUNTEST 10\""},
      {"RUNTEST 1.5 TCK;", "2: clock count must be a whole number up to 4294967295 in statement \"RUNTEST 1.5 TCK\""},
      {"RUNTEST -1 SEC;", "2: a clock count or a time expected, not '-1' in statement \"RUNTEST -1 SEC\""},
      {"RUNTEST 0x10 TCK;", "2: a clock count or a time expected, not '0X10' in statement \"RUNTEST 0x10 TCK\""},
      {"RUNTEST 2000000 SEC;", "2: minimum time above 1000000 s in statement \"RUNTEST 2000000 SEC\""},
      {"RUNTEST 1 SEC MAXIMUM 0.5 SEC;",
       "2: maximum time below the minimum time in statement \"RUNTEST 1 SEC MAXIMUM 0.5 SEC\""},
      {"RUNTEST 10 TCK ENDSTATE;", "2: ENDSTATE needs a stable state in statement \"RUNTEST 10 TCK ENDSTATE\""},
      {"RUNTEST 10 TCK IDLE;", "2: a minimum time expected, not 'IDLE' in statement \"RUNTEST 10 TCK IDLE\""},
      {"FREQUENCY 1E6;", "2: FREQUENCY takes a number and HZ in statement \"FREQUENCY 1E6\""},
      {"FREQUENCY 1E-20 HZ;",
       "2: frequency below 1 HZ: no part is clocked that slowly in statement \"FREQUENCY 1E-20 HZ\""},
      {"TRST ON;", "2: TRST ON: the board has no TRST line in statement \"TRST ON\""},
      {"TRST MAYBE;", "2: TRST takes one of ON, OFF, Z, ABSENT in statement \"TRST MAYBE\""},
      {"PIOMAP (IN A);", "2: PIOMAP: the board has no parallel test vectors in statement \"PIOMAP\""},
      {"PIO (HL);", "2: PIO: the board has no parallel test vectors in statement \"PIO\""},
      {"SDR 8 TDI (ff) / 2;", "2: stray '/' in statement \"SDR 8 TDI (ff)\""},
      {"ENDDR (IDLE);", "2: '(' where no value belongs in statement \"ENDDR\""},
      {"SDR 8\nTDI (0\n0) TDO (1\nG);", "5: 'G' is not a hex digit (statement from line 2) in statement "
                                        "\"SDR 8 TDI (00) TDO (1\""},
  };
  const std::string first = "SDR 4 TDI (5);\n";
  Play(first);
  // What the good first scan does to the port by itself. A failing play must equal this exactly,
  // so even a single extra TAP step by the bad statement would show.
  const std::vector<vela::PortAccess> firstOnly = rig->port.GetAccesses();
  for (const Case& c : cases) {
    // The statement after the bad one is valid, so if the player resumed after an error, its
    // accesses and the statement count would give it away.
    const SVFResult r = Play(first + c.statement + "\nSDR 4 TDI (a);\n");
    EXPECT_EQ(r.outcome, SVFOutcome::FileError) << c.statement;
    EXPECT_EQ(r.statements, 1u) << c.statement;
    EXPECT_EQ(errText.str(), std::string("vela MAJOR ERROR: t.svf:") + c.message + "\n") << c.statement;
    EXPECT_EQ(rig->port.GetAccesses(), firstOnly) << c.statement;
  }
}

// The waits and paced clocks of a file add up to no more than the longest
// single wait it may ask: refused at the statement that passes it, in a
// check as in a play (checked here, which waits for nothing).
TEST_F(StandardSvf, WaitsThatAddUpBeyondTheBoundAreRefused) {
  // In the first file each wait is below the bound and only the sum, 1000001 s, passes it by one
  // second. In the second no time is given at all: 4294967295 clocks paced at 1 Hz take as many
  // seconds, so the clock count is weighed by the FREQUENCY in force.
  const struct {
    const char* file;
    const char* message;  // after "vela MAJOR ERROR: SVF:"
  } cases[] = {
      {"RUNTEST 600000 SEC;\nRUNTEST 400001 SEC;\n",
       "2: the waits add up to 1000001 s (11.6 days) by here, more than the 1000000 s (11.6 days) a file may wait "
       "in all in statement \"RUNTEST 400001 SEC\""},
      {"FREQUENCY 1 HZ;\nRUNTEST 4294967295 TCK;\n",
       "2: the waits add up to 4294967295 s (136.1 years) by here, more than the 1000000 s (11.6 days) a file may "
       "wait in all in statement \"RUNTEST 4294967295 TCK\""},
  };
  for (const auto& c : cases) {
    // A new text and reporter for each case, since the message is compared as a whole.
    std::ostringstream text;
    VelaError own(text);
    own.SetName("vela");
    std::istringstream is(c.file);
    // No options and so no file name are passed here, which is why the message starts with "SVF:"
    // instead of "t.svf:".
    const SVFResult r = CheckStandardSVF(own, is);
    EXPECT_EQ(r.outcome, SVFOutcome::FileError) << c.file;
    EXPECT_EQ(text.str(), std::string("vela MAJOR ERROR: SVF:") + c.message + "\n");
  }
}

// The board has no SCK line: a file's SCK cycles are waited as microseconds,
// and that is said once.
TEST_F(StandardSvf, SckCyclesAreWaitedAsMicrosecondsAndSaidOnce) {
  const SVFResult r = Play("RUNTEST 10 SCK;\nRUNTEST IDLE 5 SCK;\n");
  EXPECT_TRUE(r.Ok()) << errText.str();
  // One microsecond per cycle, and the second statement is waited like the first even though the
  // note is not repeated for it.
  EXPECT_EQ(waits, (std::vector<std::uint64_t>{10, 5}));
  EXPECT_EQ(errText.str(), "vela: t.svf:1: note: the board has no SCK (system clock) line: RUNTEST's SCK cycles "
                           "are waited as microseconds, as at 1 MHz\n");
}

TEST_F(StandardSvf, AStatementCutOffByTheEndOfTheFileIsAnError) {
  const char* const cuts[] = {"SDR 8 TDI (ff)", "SDR 8 TDI (f", "SDR 8 TDI", "RUNTEST 10 TCK"};
  const char* const messages[] = {
      "t.svf:3: statement not ended by ';' (statement from line 2) in statement \"SDR 8 TDI (ff)\"",
      "t.svf:3: value not closed by ')' (statement from line 2) in statement \"SDR 8 TDI\"",
      "t.svf:3: statement not ended by ';' (statement from line 2) in statement \"SDR 8 TDI\"",
      "t.svf:3: statement not ended by ';' (statement from line 2) in statement \"RUNTEST 10 TCK\""};
  // Cuts and messages are paired by index, and the 4 is the length of both arrays; a new pair is
  // tried only if it is raised too.
  for (std::size_t i = 0; i < 4; ++i) {
    const SVFResult r = Play(std::string("SDR 4 TDI (5);\n") + cuts[i] + "\n");
    EXPECT_EQ(r.outcome, SVFOutcome::FileError);
    EXPECT_EQ(errText.str(), std::string("vela MAJOR ERROR: ") + messages[i] + "\n") << cuts[i];
  }
}

// A check reads and counts a file as a play does, but without the port and without waiting.
TEST_F(StandardSvf, CheckOnlyTouchesNoPortAndFindsTheSameErrors) {
  SVFOptions check;
  check.checkOnly = true;
  // In a real play this TDO of 1 would fail against the captured 0, and RUNTEST would wait a
  // second. The check does neither, yet it still counts all 4 statements and 8 + 32 = 40 scan
  // bits.
  SVFResult r = Play("STATE RESET;\nSIR 8 TDI (fe);\nSDR 32 TDI (0) TDO (1);\nRUNTEST 1 SEC;\n", check);
  EXPECT_TRUE(r.Ok());  // no capture, so no mismatch
  EXPECT_EQ(r.statements, 4u);
  EXPECT_EQ(r.scanBits, 40u);
  EXPECT_TRUE(rig->port.GetAccesses().empty());
  EXPECT_TRUE(waits.empty());

  // The path is checked against the state the file has walked to.
  r = Play("STATE DRPAUSE;\nSTATE DREXIT2 DRUPDATE IDLE;\nSTATE DRCAPTURE DREXIT1 DRPAUSE;\nSTATE IDLE;", check);
  EXPECT_EQ(r.outcome, SVFOutcome::FileError);
  EXPECT_EQ(errText.str(), "vela MAJOR ERROR: t.svf:3: STATE path: DRCAPTURE does not follow IDLE in one clock "
                           "in statement \"STATE DRCAPTURE DREXIT1 DRPAUSE\"\n");
  EXPECT_TRUE(rig->port.GetAccesses().empty());

  // Without a board at all.
  std::ostringstream text;
  VelaError own(text);
  own.SetName("vela");
  std::istringstream is("SDR 8 TDI (1ff);");
  // CheckStandardSVF takes just the reporter and the stream. The value 1ff needs 9 bits, one more
  // than the length allows.
  r = CheckStandardSVF(own, is);
  EXPECT_EQ(r.outcome, SVFOutcome::FileError);
  EXPECT_EQ(text.str(), "vela MAJOR ERROR: SVF:1: value has more bits than the length 8 in statement "
                        "\"SDR 8 TDI (1ff...)\"\n");
}

// Progress is given as bytes read and statements done so far.
TEST_F(StandardSvf, ProgressSeesBytesAndStatements) {
  SVFOptions options;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  // The callback writes to seen by reference, so seen has to live until the play returns.
  options.progress = [&](std::uint64_t bytes, std::uint64_t statements) { seen.emplace_back(bytes, statements); };
  const std::string file = "SDR 4 TDI (5);\n! end\nTRST OFF;\n";
  EXPECT_TRUE(Play(file, options).Ok());
  // ASSERT rather than EXPECT, because the lines below index into seen and would read past an
  // empty vector.
  ASSERT_GE(seen.size(), 2u);
  // The first report comes right after the first ";": "SDR 4 TDI (5);" is 14 characters, its line
  // feed not yet included.
  EXPECT_EQ(seen[0], (std::pair<std::uint64_t, std::uint64_t>(14, 1)));
  // The comment line does not count, so the file ends at 2 statements.
  EXPECT_EQ(seen.back().second, 2u);
  // Just an upper bound: the test does not fix whether the final line feed is part of the last
  // report.
  EXPECT_LE(seen.back().first, file.size());
}

TEST_F(StandardSvf, AStreamThatCannotBeReadIsAReadError) {
  // A buffer that throws when asked for data. The read functions of std::istream catch such an
  // exception and set badbit, which tells a failed read from an ordinary end of file.
  struct FailingBuffer : std::streambuf {
    int underflow() override { throw 1; }
  } failing;
  std::istream is(&failing);
  SVFOptions options;
  options.fileName = "bad.svf";
  errText.str("");
  // The empty play is there to set up a new board for the direct call below; it has to leave no
  // message, as the error text is compared whole afterwards.
  Play("");
  // Called directly because Play reads from a string and would replace the file name.
  const SVFResult r = PlayStandardSVF(rig->board, is, options);
  EXPECT_EQ(r.outcome, SVFOutcome::ReadError);
  EXPECT_EQ(errText.str(), "vela MAJOR ERROR: bad.svf:1: read error: the file could not be read to its end\n");
}

// A large scan, still below the length limit of 16777216, is only checked, so nothing is clocked.
// The second statement has no TDI and is valid because its length equals the first one's.
TEST_F(StandardSvf, TenMillionBitScansAreChecked) {
  // The value arrives split over lines, padded with zeros beyond its length.
  std::string file = "SDR 10000000 TDI (0000";
  // 2500 lines of 1000 digits make exactly the 2500000 digits that ten million bits need. The
  // "0000" in front is 16 bits too many, accepted because they are zeros.
  for (int line = 0; line < 2500; ++line) file += std::string(1000, line % 2 ? '5' : 'a') + "\n";
  file += ") SMASK (" + std::string(2500000, 'F') + ");\nSDR 10000000 TDO (0);\n";
  SVFOptions check;
  check.checkOnly = true;
  const SVFResult r = Play(file, check);
  EXPECT_TRUE(r.Ok()) << errText.str();
  // Both scans count in full: 2 x 10000000.
  EXPECT_EQ(r.scanBits, 20000000u);
}

}  // namespace
