// The XSVF reader through the recording driver: the TAP walk and the bits
// of each opcode, the retries, the errors (each stops the play before
// anything of its command reaches the port), and the converter, whose XSVF
// gives the port traffic of the SVF it came from. The recording driver's
// status reads 0 unless a test scripts it, so captured TDO bits are 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vela/driver/Delay.h"
#include "vela/board/SVFToXSVF.h"
#include "vela/board/StandardSVF.h"
#include "vela/board/XC95Port.h"
#include "common/RecordedPlay.h"
#include "common/TckPulses.h"
#include "vela/driver/PortDriver.h"
#include "vela/driver/RecordingDriver.h"

namespace {

using vela::test::Pulse;
using vela::test::PulsesOf;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

struct Xsvf : vela::test::RecordedPlay {
  SVFResult Play(const std::string& bytes, SVFOptions options = SVFOptions(), bool keepBoard = false) {
    if (!keepBoard) NewBoard();
    options.fileName = "t.xsvf";
    std::istringstream is(bytes);
    return PlayXSVF(rig->board, is, options);
  }
  SVFResult PlaySvf(const std::string& text) {
    NewBoard();
    SVFOptions options;
    options.fileName = "t.svf";
    std::istringstream is(text);
    return PlayStandardSVF(rig->board, is, options);
  }
};

bool TdiMatches(const std::string& expected, const std::string& actual) {
  if (expected.size() != actual.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] != '.' && expected[i] != actual[i]) return false;
  }
  return true;
}

const std::string size4 = Bytes({0x08, 0, 0, 0, 4});
const std::string size8 = Bytes({0x08, 0, 0, 0, 8});
const std::string complete = Bytes({0x00});

TEST_F(Xsvf, EachOpcodeWalksAndShiftsAsTheReferencePlayerDoes) {
  struct Case {
    const char* what;
    std::string file;
    const char* tms;
    const char* tdi;  // '.' where the level does not matter
    TAPState end;
    std::vector<std::uint64_t> waits;
  };
  // From Test-Logic-Reset. Into Shift-DR 0100, Shift-IR 01100; from Exit1
  // back to Idle 10.
  const Case cases[] = {
      {"XSIR", Bytes({0x02, 8, 0xFE}), "01100" "00000001" "10", "....." "01111111" "..", RunTestIdle, {}},
      {"XSIR2", Bytes({0x15, 0, 10, 0x02, 0xFF}), "01100" "0000000001" "10", "....." "1111111101" "..", RunTestIdle,
       {}},
      {"XSDR", size8 + Bytes({0x03, 0xA5}), "0100" "00000001" "10", "...." "10100101" "..", RunTestIdle, {}},
      // 12 bits in two bytes: the first bit shifted is bit 0 of the last byte.
      {"XSDR 12 bits", Bytes({0x08, 0, 0, 0, 12, 0x03, 0x0A, 0x5F}), "0100" "000000000001" "10",
       "...." "111110100101" "..", RunTestIdle, {}},
      {"XRUNTEST", Bytes({0x04, 0, 0, 0x03, 0xE8, 0x02, 2, 0x01}), "01100" "01" "10", "....." "10" "..", RunTestIdle,
       {1000}},
      {"XRUNTEST, XSDR 0 bits", Bytes({0x04, 0, 0, 0, 50, 0x03}), "0", ".", RunTestIdle, {50}},
      // A Pause end state, and the next scan of the register goes on by Exit2.
      {"XENDDR 1", Bytes({0x14, 1}) + size4 + Bytes({0x03, 0x03, 0x03, 0x0C}), "0100" "0001" "0" "10" "0001" "0",
       "...." "1100" "." ".." "0011" ".", PauseDR, {}},
      {"XENDIR 1", Bytes({0x13, 1, 0x02, 2, 0x01}), "01100" "01" "0", "....." "10" ".", PauseIR, {}},
      {"XENDDR 1, XRUNTEST", Bytes({0x14, 1, 0x04, 0, 0, 0, 7}) + size4 + Bytes({0x03, 0x01}),
       "0100" "0001" "0" "110", "...." "1000" "." "...", RunTestIdle, {7}},
      {"XSTATE", Bytes({0x12, 0x00, 0x12, 0x01, 0x12, 0x06, 0x12, 0x06, 0x12, 0x04, 0x12, 0x01}),
       "11111" "0" "1010" "10" "110", "...............", RunTestIdle, {}},
      {"XSTATE to states between", Bytes({0x12, 0x03, 0x12, 0x08, 0x12, 0x0D, 0x12, 0x0E}), "010" "11" "11010" "1",
       "...........", Exit2IR, {}},
      {"XSDRB/C/E", size4 + Bytes({0x0C, 0x05, 0x0D, 0x0A, 0x0E, 0x03}), "0100" "0000" "0000" "0001" "10",
       "...." "1010" "0101" "1100" "..", RunTestIdle, {}},
      {"XSDRTDOB/C/E", size4 + Bytes({0x0F, 0x05, 0x00, 0x10, 0x0A, 0x00, 0x11, 0x03, 0x00}),
       "0100" "0000" "0000" "0001" "10", "...." "1010" "0101" "1100" "..", RunTestIdle, {}},
      {"XSDRE with XENDDR 1", Bytes({0x14, 1}) + size4 + Bytes({0x0C, 0x05, 0x0E, 0x03}), "0100" "0000" "0001" "0",
       "...." "1010" "1100" ".", PauseDR, {}},
      {"XWAIT", Bytes({0x17, 0x01, 0x06, 0, 0, 0x03, 0xE8}), "0" "1010", ".....", PauseDR, {1000}},
      {"XWAIT in a state that does not hold", Bytes({0x17, 0x09, 0x01, 0, 0, 0, 1}), "011" "0110", ".......",
       RunTestIdle, {1}},
      {"XWAITSTATE", Bytes({0x18, 0x01, 0x01, 0, 0, 0, 5, 0, 0, 0, 10}), "0" "00000", "......", RunTestIdle, {10}},
      {"XWAITSTATE in Test-Logic-Reset", Bytes({0x18, 0x00, 0x01, 0, 0, 0, 2, 0, 0, 0, 0}), "11111" "11" "0",
       "........", RunTestIdle, {}},
      {"XCOMMENT, XTRST OFF, Z, ABSENT, XREPEAT", Bytes({0x16, 'h', 'i', 0, 0x1C, 1, 0x1C, 2, 0x1C, 3, 0x07, 3}), "",
       "", TestLogicReset, {}},
      // Address mask 01, data mask F0: 00, then 00+1 with data A on top = A1,
      // then A1+1 with data 5 = 52.
      {"XSDRINC", size8 + Bytes({0x0A, 0x01, 0xF0, 0x0B, 0x00, 2, 0x0A, 0x05}),
       "0100" "00000001" "10" "100" "00000001" "10" "100" "00000001" "10",
       "...." "00000000" ".." "..." "10000101" ".." "..." "01001010" "..", RunTestIdle, {}},
      // The carry runs through the whole value and drops off the top.
      {"XSDRINC carry", size4 + Bytes({0x0A, 0x03, 0x00, 0x0B, 0x0E, 2}),
       "0100" "0001" "10" "100" "0001" "10" "100" "0001" "10",
       "...." "0111" ".." "..." "1000" ".." "..." "0010" "..", RunTestIdle, {}},
  };
  for (const Case& c : cases) {
    const SVFResult r = Play(c.file + complete);
    EXPECT_TRUE(r.Ok()) << c.what << ": " << errText.str();
    EXPECT_EQ(errText.str(), "") << c.what;
    EXPECT_EQ(Tms(), c.tms) << c.what;
    EXPECT_TRUE(TdiMatches(c.tdi, Tdi())) << c.what << ": " << Tdi();
    EXPECT_EQ(State(), c.end) << c.what;
    EXPECT_EQ(waits, c.waits) << c.what;
  }
}

// Vectors are decoded a byte at a time into whole words: lengths on and
// off the byte and word edges, padding bits set in the first byte, and
// vectors that straddle the reader's 64 KB blocks.
TEST_F(Xsvf, VectorsDecodeAcrossWordsAndReadBlocks) {
  std::mt19937 random(7);
  for (unsigned bits : {1u, 7u, 8u, 9u, 31u, 32u, 33u, 64u, 77u, 300u}) {
    for (unsigned before : {0u, 1u, 2u, 3u, 5u}) {  // vector bytes before the block edge
      const unsigned bytes = (bits + 7) / 8;
      std::string vector;
      for (unsigned k = 0; k < bytes; ++k) vector += static_cast<char>(random() & 0xFF);
      vector[0] = static_cast<char>(vector[0] | 0x80);  // padding too, where there is any
      std::string expected;
      for (unsigned i = 0; i < bits; ++i) {
        expected += (static_cast<unsigned char>(vector[bytes - 1 - i / 8]) >> (i % 8) & 1u) ? '1' : '0';
      }
      // XSDRSIZE, a comment that moves the vector to the block edge, XSDR.
      const std::string size = Bytes({0x08, 0, 0, static_cast<int>(bits >> 8), static_cast<int>(bits & 0xFF)});
      const std::string comment = "\x16" + std::string(65536 - before - 8, 'c') + '\0';
      const std::string file = size + comment + Bytes({0x03}) + vector + complete;
      ASSERT_EQ(file.find(vector), 65536 - before);
      const SVFResult r = Play(file);
      ASSERT_TRUE(r.Ok()) << bits << " bits: " << errText.str();
      EXPECT_EQ(Tdi().substr(4, bits), expected) << bits << " bits, " << before << " before the edge";
      EXPECT_EQ(Tms(), "0100" + std::string(bits - 1, '0') + "1" + "10") << bits << " bits";
    }
  }
  // Cut inside a vector that crosses the edge.
  const SVFResult r = Play(Bytes({0x08, 0, 0, 1, 0}) + "\x16" + std::string(65536 - 2 - 8, 'c') + '\0' +
                           Bytes({0x03}) + std::string(20, '\x55'));
  EXPECT_EQ(r.outcome, SVFOutcome::FileError);
  EXPECT_EQ(errText.str(), "vela MAJOR ERROR: t.xsvf: byte 65533 (XSDR): the file ends inside the command\n");
  EXPECT_EQ(Tms(), "");
}

TEST_F(Xsvf, AMismatchIsRetriedAlongTheReferencePathWithAGrowingWait) {
  // XREPEAT 2, XRUNTEST 100, mask 1111, XSDRTDO TDI 5 expecting 1; TDO reads 0.
  const std::string file = Bytes({0x07, 2, 0x04, 0, 0, 0, 100}) + size4 + Bytes({0x01, 0x0F, 0x09, 0x05, 0x01}) +
                           complete;
  SVFResult r = Play(file);
  EXPECT_EQ(r.outcome, SVFOutcome::TDOMismatch);
  EXPECT_EQ(errText.str(),
            "vela MAJOR ERROR: t.xsvf: byte 14 (XSDRTDO): TDO mismatch: expected 0x1, captured 0x0, mask 0xF\n");
  // Each failed try: Exit1, Pause (0), Exit2, Shift (10), the extra bit out
  // to Exit1, Update, Idle (110), the wait; the last try ends normally.
  EXPECT_EQ(Tms(), "0100" "0001" "0" "10" "110" "100" "0001" "0" "10" "110" "100" "0001" "10");
  EXPECT_EQ(waits, (std::vector<std::uint64_t>{125, 156, 156}));

  // TDO right on the second try: the grown wait stays for the good scan.
  NewBoard();
  rig->port.QueueStatus({0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00});
  r = Play(file, SVFOptions(), true);
  EXPECT_TRUE(r.Ok()) << errText.str();
  EXPECT_EQ(Tms(), "0100" "0001" "0" "10" "110" "100" "0001" "10");
  EXPECT_EQ(waits, (std::vector<std::uint64_t>{125, 125}));

  // Without XRUNTEST a retry is the scan again from its end state.
  r = Play(Bytes({0x07, 1}) + size4 + Bytes({0x09, 0x05, 0x01}) + complete);
  EXPECT_EQ(r.outcome, SVFOutcome::TDOMismatch);
  EXPECT_EQ(Tms(), "0100" "0001" "10" "100" "0001" "10");
  EXPECT_TRUE(waits.empty());

  // XSDR is checked against the last XSDRTDO value, and retried as well.
  r = Play(Bytes({0x07, 1}) + size4 + Bytes({0x09, 0x05, 0x00, 0x09, 0x05, 0x00, 0x03, 0x0A}) + complete);
  EXPECT_TRUE(r.Ok());
  r = Play(Bytes({0x07, 1}) + size4 + Bytes({0x09, 0x05, 0x00, 0x01, 0x0F}) + Bytes({0x09, 0x0, 0x0}) +
           Bytes({0x12, 0x01}) + complete);
  EXPECT_TRUE(r.Ok());

  // XSDRTDOB/C/E check every bit whatever the mask, and are never retried.
  r = Play(Bytes({0x07, 3, 0x04, 0, 0, 0, 100}) + size4 + Bytes({0x01, 0x00, 0x0F, 0x05, 0x08}) + complete);
  EXPECT_EQ(r.outcome, SVFOutcome::TDOMismatch);
  EXPECT_EQ(errText.str(),
            "vela MAJOR ERROR: t.xsvf: byte 14 (XSDRTDOB): TDO mismatch: expected 0x8, captured 0x0, mask 0xF\n");
  EXPECT_EQ(Tms(), "0100" "0000");
  EXPECT_TRUE(waits.empty());

  // XSDRINC names the scan that failed.
  r = Play(size4 + Bytes({0x09, 0x00, 0x00, 0x0A, 0x01, 0x00, 0x0B, 0x00, 2}) + Bytes({0x12, 0x00}) + complete);
  EXPECT_TRUE(r.Ok());
  rig->port.SetDefaultStatus(0x00);
  NewBoard();
  rig->port.QueueStatus({0, 0, 0, 0, 0, 0, 0, 0, 0x80});  // XSDRTDO, then XSDRINC's first scan, then its second
  r = Play(size4 + Bytes({0x09, 0x00, 0x00, 0x0A, 0x01, 0x00, 0x0B, 0x00, 2}) + complete, SVFOptions(), true);
  EXPECT_EQ(r.outcome, SVFOutcome::TDOMismatch);
  EXPECT_EQ(errText.str(), "vela MAJOR ERROR: t.xsvf: byte 11 (XSDRINC): TDO mismatch in scan 2 of 3: expected 0x0, "
                           "captured 0x1, mask 0xF\n");

  // Without verification nothing is captured and nothing retried.
  SVFOptions noVerify;
  noVerify.verifyTDO = false;
  r = Play(file, noVerify);
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(rig->port.CountAccesses(vela::PortAccess::Read, 0x379), 0u);
  EXPECT_EQ(waits, (std::vector<std::uint64_t>{100}));
}

TEST_F(Xsvf, ErrorsNameTheByteAndTheOpcodeAndSendNothingOfTheirCommand) {
  struct Case {
    std::string command;  // at byte 7, after a good XSDR of 4 bits
    const char* message;  // after "vela MAJOR ERROR: t.xsvf: byte "
  };
  const Case cases[] = {
      {Bytes({0x05}), "7: unknown XSVF opcode 0x05"},
      {Bytes({0x06}), "7: unknown XSVF opcode 0x06"},
      {Bytes({0x1D}), "7: unknown XSVF opcode 0x1D"},
      {Bytes({0xFF}), "7: unknown XSVF opcode 0xFF"},
      {Bytes({0x19, 0, 0, 0, 1}), "7 (LCOUNT): a Lattice extension to XSVF, which is not played"},
      {Bytes({0x1A, 0, 0, 0, 1}), "7 (LDELAY): a Lattice extension to XSVF, which is not played"},
      {Bytes({0x1B, 0x00}), "7 (LSDR): a Lattice extension to XSVF, which is not played"},
      {Bytes({0x12, 0x10}), "7 (XSTATE): state 0x10 is not a TAP state (0x00 to 0x0F)"},
      {Bytes({0x12, 0x07}), "7 (XSTATE): Exit2 can only be reached from Pause, not from Run-Test/Idle"},
      {Bytes({0x14, 0x02}), "7 (XENDDR): end state 0x02 is neither 0 (Run-Test/Idle) nor 1 (Pause)"},
      {Bytes({0x1C, 0x00}), "7 (XTRST): TRST ON: the board has no TRST line"},
      {Bytes({0x1C, 0x04}), "7 (XTRST): TRST mode 0x04 is not ON, OFF, Z or ABSENT (0 to 3)"},
      {Bytes({0x0B, 0x00, 0x01, 0x00}), "7 (XSDRINC): no XSETSDRMASKS for the length 4"},
      {Bytes({0x08, 0x01, 0x00, 0x00, 0x01}), "7 (XSDRSIZE): length 16777217 above 16777216"},
      {Bytes({0x0D, 0x00}), "7 (XSDRC): continues a shift, but the TAP is in Run-Test/Idle, not Shift-DR"},
      {Bytes({0x18, 0x08, 0x01, 0, 0, 0, 1, 0, 0, 0, 0}), "7 (XWAITSTATE): clocks cannot be held in Update-DR"},
      {Bytes({0x16, 'a', 'b'}), "7 (XCOMMENT): comment not ended by a NUL byte"},
      {Bytes({0x09, 0x00}), "7 (XSDRTDO): the file ends inside the command"},
      {Bytes({0x15, 0x00}), "7 (XSIR2): the file ends inside the command"},
      {Bytes({0x04, 0x00, 0x00}), "7 (XRUNTEST): the file ends inside the command"},
      {"", "7: the file ends without XCOMPLETE (cut short?)"},
  };
  const std::string first = size4 + Bytes({0x03, 0x05});
  Play(first + complete);
  const std::vector<vela::PortAccess> firstOnly = rig->port.GetAccesses();
  for (const Case& c : cases) {
    // A command the file ends in is the last; the others have more after them.
    const bool last = std::string(c.message).find(" end") != std::string::npos;
    const SVFResult r = Play(first + c.command + (last ? "" : size4 + Bytes({0x03, 0x0A}) + complete));
    EXPECT_EQ(r.outcome, SVFOutcome::FileError) << c.message;
    EXPECT_EQ(r.statements, 2u) << c.message;
    EXPECT_EQ(errText.str(), std::string("vela MAJOR ERROR: t.xsvf: byte ") + c.message + "\n");
    EXPECT_EQ(rig->port.GetAccesses(), firstOnly) << c.message;
  }
  // XCOMPLETE ends the file: bytes after it (two files joined, padding)
  // are refused at the first of them, once what came before is played.
  const SVFResult after = Play(first + complete + Bytes({0x03, 0x0A}) + complete);
  EXPECT_EQ(after.outcome, SVFOutcome::FileError);
  EXPECT_EQ(errText.str(), "vela MAJOR ERROR: t.xsvf: byte 8: data after XCOMPLETE, which ends an XSVF file\n");
  EXPECT_EQ(rig->port.GetAccesses(), firstOnly);
  // A check finds the same, without a port.
  std::ostringstream text;
  VelaError own(text);
  own.SetName("vela");
  std::istringstream is(first + Bytes({0x1B}));
  const SVFResult r = CheckXSVF(own, is);
  EXPECT_EQ(r.outcome, SVFOutcome::FileError);
  EXPECT_EQ(text.str(), "vela MAJOR ERROR: SVF: byte 7 (LSDR): a Lattice extension to XSVF, which is not played\n");
}

// XREPEAT 255, XRUNTEST 0xFFFFFFFF and a never-matching XSDRTDO: 25 bytes
// whose retries, their waits grown by a quarter each, would wait for years.
// A check counts every retry and refuses the file at that command.
TEST_F(Xsvf, AnXrepeatStormIsRefusedByTheCheck) {
  const std::string storm = Bytes({0x07, 0xFF, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}) + size8 + Bytes({0x09, 0xFF, 0x00}) +
                            Bytes({0x09, 0xFF, 0x00}) + complete;
  std::ostringstream text;
  VelaError own(text);
  own.SetName("vela");
  std::istringstream is(storm);
  const SVFResult r = CheckXSVF(own, is);
  EXPECT_EQ(r.outcome, SVFOutcome::FileError);
  EXPECT_THAT(text.str(), testing::StartsWith("vela MAJOR ERROR: SVF: byte 12 (XSDRTDO): the waits add up to "));
  EXPECT_THAT(text.str(), testing::EndsWith(" years) by here, more than the 1000000 s (11.6 days) a file may wait in "
                                            "all, counting every retry XREPEAT allows\n"));
}

TEST_F(Xsvf, TheFormatsAreToldApartByContent) {
  EXPECT_EQ(DetectSVFFormat("", 0), SVFFormat::SVF);
  const std::string svf[] = {"SIR 8 TDI (FE);", "! comment\r\n", "\r\n\tSDR 8 TDI (0);", "// x", "\xEF\xBB\xBFSIR"};
  for (const std::string& s : svf) EXPECT_EQ(DetectSVFFormat(s.data(), s.size()), SVFFormat::SVF) << s;
  const std::string xsvf[] = {Bytes({0x07, 0x00}), Bytes({0x00}), Bytes({0x16, 'x', 0}), size8,
                              Bytes({0x0A, 0x20, 0x01}), Bytes({0x0D, 'A', 0x7F})};
  for (const std::string& s : xsvf) EXPECT_EQ(DetectSVFFormat(s.data(), s.size()), SVFFormat::XSVF);
}

// The SVF played, and the same SVF converted and played, clock alike.
TEST_F(Xsvf, AConvertedFilePlaysTheSamePortTrafficAsItsSvf) {
  const std::string files[] = {
      "STATE RESET; STATE IDLE; FREQUENCY 1E6 HZ;\n"
      "HIR 3 TDI (5); TIR 2 TDI (1); HDR 1 TDI (1); TDR 2 TDI (0);\n"
      "SIR 8 TDI (FE); SDR 32 TDI (0) TDO (0) MASK (0FFFFFFF);\n"
      "SDR 32 TDI (12345678); SDR 16 TDI (ffff) TDO (0) MASK (0F0F); SDR 16 TDI (1);\n"
      "HIR 0; TIR 0; HDR 0; TDR 0;\n"
      "ENDDR DRPAUSE; SDR 8 TDI (a5); SDR 8 TDI (5a); ENDDR IDLE; SDR 8 TDI (00);\n"
      "ENDIR IRPAUSE; SIR 300 TDI (1); ENDIR IDLE; SIR 8 TDI (ff);\n"
      "RUNTEST 20 TCK; RUNTEST DRPAUSE 3 TCK 1E-4 SEC ENDSTATE IDLE; RUNTEST 5 SCK; RUNTEST 1E-5 SEC;\n"
      "STATE DRPAUSE; STATE IRPAUSE; STATE IDLE; STATE IDLE IDLE DRSELECT DRCAPTURE DREXIT1 DRPAUSE DRPAUSE; STATE IDLE;\n",
  };
  for (const std::string& svf : files) {
    // XWAITSTATE: its RUNTESTs wait in other states and after no scan.
    std::ostringstream xsvf;
    std::istringstream in(svf);
    const XSVFConversion c = ConvertSVFToXSVF(err, in, xsvf, SVFOptions(), XSVFWriteOptions{true, 0});
    ASSERT_TRUE(c.svf.Ok()) << errText.str();
    EXPECT_EQ(c.droppedIRChecks, 0u);
    EXPECT_EQ(c.bytes, xsvf.str().size());

    const SVFResult played = PlaySvf(svf);
    EXPECT_TRUE(played.Ok()) << errText.str();
    const std::vector<vela::PortAccess> svfTraffic = rig->port.GetAccesses();
    const SVFResult fromXsvf = Play(xsvf.str());
    EXPECT_TRUE(fromXsvf.Ok()) << errText.str();
    EXPECT_EQ(fromXsvf.scanBits, played.scanBits);
    EXPECT_EQ(rig->port.GetAccesses(), svfTraffic);
  }

  // A vendor file, checking TDO: both stop at the same scan, after the same traffic.
  std::ifstream vendor(VELA_SOURCE_DIR "/tests/data/xc9572_vendor.svf", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(vendor)), std::istreambuf_iterator<char>());
  std::ostringstream xsvf;
  std::istringstream in(text);
  ASSERT_TRUE(ConvertSVFToXSVF(err, in, xsvf, SVFOptions(), XSVFWriteOptions{true, 0}).svf.Ok());
  EXPECT_EQ(PlaySvf(text).outcome, SVFOutcome::TDOMismatch);
  const std::vector<vela::PortAccess> svfTraffic = rig->port.GetAccesses();
  EXPECT_EQ(Play(xsvf.str()).outcome, SVFOutcome::TDOMismatch);
  EXPECT_EQ(rig->port.GetAccesses(), svfTraffic);
}

TEST_F(Xsvf, TheConverterWritesSizesAndMasksOnlyWhenTheyChange) {
  struct Case {
    const char* svf;
    std::string xsvf;  // after XREPEAT 0
  };
  const Case waitStateCases[] = {
      {"RUNTEST 20000 TCK;", Bytes({0x18, 0x01, 0x01, 0x00, 0x00, 0x4E, 0x20, 0, 0, 0, 0})},
      // At 1 MHz the clocks last 20 ms: XSVF has no rate, so the time is written.
      {"FREQUENCY 1E6 HZ; RUNTEST 20000 TCK;", Bytes({0x18, 0x01, 0x01, 0x00, 0x00, 0x4E, 0x20, 0, 0, 0x4E, 0x20})},
      {"RUNTEST 1.5E-3 SEC ENDSTATE DRPAUSE;", Bytes({0x18, 0x01, 0x06, 0, 0, 0, 0, 0, 0, 0x05, 0xDC})},
      {"STATE RESET; STATE IDLE; STATE IDLE;", Bytes({0x12, 0x00, 0x12, 0x01})},
  };
  for (const Case& c : waitStateCases) {
    std::ostringstream xsvf;
    std::istringstream in(c.svf);
    errText.str("");
    ASSERT_TRUE(ConvertSVFToXSVF(err, in, xsvf, SVFOptions(), XSVFWriteOptions{true, 0}).svf.Ok())
        << c.svf << errText.str();
    EXPECT_EQ(xsvf.str(), Bytes({0x07, 0x00}) + c.xsvf + complete) << c.svf;
  }
  // For small players: a RUNTEST after a scan is XRUNTEST before it (the
  // longest of the time and the clocks at the rate, 1 MHz when none is
  // given), set back to 0 before a scan without one.
  const Case cases[] = {
      {"SIR 8 TDI (ff); RUNTEST 100 TCK 1E-5 SEC; SDR 8 TDI (1); RUNTEST 100 TCK 1E-5 SEC; SDR 8 TDI (2);",
       Bytes({0x04, 0, 0, 0, 100, 0x02, 8, 0xFF}) + size8 +
           Bytes({0x01, 0x00, 0x03, 0x01, 0x04, 0, 0, 0, 0, 0x03, 0x02})},
      {"FREQUENCY 1E5 HZ; SDR 8 TDI (1); RUNTEST 100 TCK 1.0E-4 SEC;",
       Bytes({0x04, 0, 0, 0x03, 0xE8}) + size8 + Bytes({0x01, 0x00, 0x03, 0x01})},
      {"SDR 8 TDI (1); SDR 8 TDI (2);", size8 + Bytes({0x01, 0x00, 0x03, 0x01, 0x03, 0x02})},
      {"SDR 8 TDI (1) TDO (3) MASK (7); SDR 8 TDI (2) TDO (3); SDR 8 TDI (4);",
       size8 + Bytes({0x01, 0x07, 0x09, 0x01, 0x03, 0x09, 0x02, 0x03, 0x01, 0x00, 0x03, 0x04})},
      {"ENDIR IRPAUSE; SIR 8 TDI (ff); SIR 256 TDI (0);",
       Bytes({0x13, 0x01, 0x02, 8, 0xFF, 0x15, 0x01, 0x00}) + std::string(32, '\0')},
      {"STATE RESET; STATE IDLE; STATE IDLE;", Bytes({0x12, 0x00, 0x12, 0x01})},
  };
  for (const Case& c : cases) {
    std::ostringstream xsvf;
    std::istringstream in(c.svf);
    errText.str("");
    ASSERT_TRUE(ConvertSVFToXSVF(err, in, xsvf).svf.Ok()) << c.svf << errText.str();
    EXPECT_EQ(xsvf.str(), Bytes({0x07, 0x00}) + c.xsvf + complete) << c.svf;
  }
  // What XSVF cannot say is an error naming the line; instruction checks are counted.
  std::ostringstream out;
  std::istringstream reset("SDR 8 TDI (0);\nENDDR RESET;\nSDR 8 TDI (0);\n");
  errText.str("");
  EXPECT_EQ(ConvertSVFToXSVF(err, reset, out).svf.outcome, SVFOutcome::FileError);
  EXPECT_EQ(errText.str(), "vela MAJOR ERROR: SVF:3: an ENDIR or ENDDR RESET end state has no XSVF form in statement "
                           "\"SDR 8 TDI (0)\"\n");
  std::istringstream irCheck("SIR 8 TDI (ff) TDO (01) MASK (e3);");
  EXPECT_EQ(ConvertSVFToXSVF(err, irCheck, out).droppedIRChecks, 1u);
  // What small players cannot take, unless XWAITSTATE is asked for.
  const struct {
    const char* svf;
    std::string message;
  } refused[] = {
      {"STATE IDLE;\nRUNTEST 100 TCK;\n",
       "SVF:2: only a RUNTEST in IDLE, ending in IDLE, right after a scan that ends in IDLE has an XSVF form without "
       "XWAITSTATE, which small players do not take (--waitstate writes it) in statement \"RUNTEST 100 TCK\""},
      {"SDR 8 TDI (0);\nRUNTEST DRPAUSE 10 TCK ENDSTATE IDLE;\n",
       "SVF:2: only a RUNTEST in IDLE, ending in IDLE, right after a scan that ends in IDLE has an XSVF form without "
       "XWAITSTATE, which small players do not take (--waitstate writes it) in statement \"RUNTEST DRPAUSE 10 TCK "
       "ENDSTATE IDLE\""},
      {"SDR 8 TDI (0);\nRUNTEST 10 TCK;\nRUNTEST 10 TCK;\n",
       "SVF:3: only a RUNTEST in IDLE, ending in IDLE, right after a scan that ends in IDLE has an XSVF form without "
       "XWAITSTATE, which small players do not take (--waitstate writes it) in statement \"RUNTEST 10 TCK\""},
      {"SDR 8 TDI (0);\nSDR 1040 TDI (0);\n",
       "SVF:2: a scan of 1040 bits takes 130 bytes in XSVF, above the limit of 129 (--max-scan-bytes) in statement "
       "\"SDR 1040 TDI (0)\""},
  };
  for (const auto& c : refused) {
    std::istringstream in(c.svf);
    std::ostringstream bytes;
    errText.str("");
    EXPECT_EQ(ConvertSVFToXSVF(err, in, bytes).svf.outcome, SVFOutcome::FileError) << c.svf;
    EXPECT_EQ(errText.str(), "vela MAJOR ERROR: " + c.message + "\n");
    std::istringstream again(c.svf);
    EXPECT_TRUE(ConvertSVFToXSVF(err, again, bytes, SVFOptions(), XSVFWriteOptions{true, 0}).svf.Ok()) << c.svf;
  }
  std::istringstream limit("SDR 1032 TDI (0);\n");
  EXPECT_TRUE(ConvertSVFToXSVF(err, limit, out).svf.Ok());  // 129 bytes: taken
}

}  // namespace
