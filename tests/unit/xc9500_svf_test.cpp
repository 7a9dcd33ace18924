// The SVF that jed2svf writes, statement by statement, against the flow the
// vendor's tools write for an XC9536 (erase, program, verify): the same
// statements in the same order, apart from the design's own words; then the
// protect pass after verify, and the per-block erase.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "common/JedecDesign.h"
#include "vela/board/XC9500SVF.h"

namespace {

std::vector<std::string> Statements(const XC9500Device& device, const std::vector<std::uint8_t>& fuses,
                                    XC9500SVFMode mode = XC9500SVFMode::Program, bool perBlock = false) {
  std::ostringstream os;
  WriteXC9500SVF(os, device, fuses, mode, XC9500Timing(), "t.jed", perBlock);
  std::istringstream is(os.str());
  std::vector<std::string> lines;
  for (std::string line; std::getline(is, line);) {
    if (!line.empty() && line[0] != '!') lines.push_back(line);
  }
  return lines;
}

std::string Word(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%07x", static_cast<unsigned>(value));
  return text;
}

std::string WordOf(const XC9500Device& d, const std::vector<std::uint8_t>& fuses, unsigned i) {
  const XC9500Word w = XC9500WordAt(d, i);
  return Word(XC9500ConfigWord(w.address, xc9500::WordData(w, fuses), xc9500ControlStart));
}

TEST(Xc9500Svf, AnXc9536FileGivesTheVendorsStatements) {
  const XC9500Device& d = xc9500Devices[0];
  const std::vector<std::uint8_t> fuses = vela::test::TestDesign(d, 21).fuses;
  const std::vector<std::string> s = Statements(d, fuses);
  const unsigned n = d.WordCount();
  const std::vector<std::string> head = {
      "TRST OFF;", "ENDIR IDLE;", "ENDDR IDLE;", "STATE RESET;", "STATE IDLE;", "FREQUENCY 1E6 HZ;",
      "SIR 8 TDI (fe);", "SDR 32 TDI (00000000) TDO (09502093) MASK (0fffffff);",
      "SIR 8 TDI (ff) TDO (01) MASK (e3);",
      // Erase: FBULK of the main then the UIM areas, each word shifted again for its status.
      "SIR 8 TDI (e8);", "SIR 8 TDI (ed);", "SDR 27 TDI (03ffffe);", "RUNTEST 2500000 TCK 2.50E+00 SEC;",
      "SDR 27 TDI (03ffffe) TDO (0000003) MASK (0000003);", "SDR 27 TDI (07ffffe);",
      "RUNTEST 2500000 TCK 2.50E+00 SEC;", "SDR 27 TDI (07ffffe) TDO (0000003) MASK (0000003);",
      "SIR 8 TDI (f0);", "RUNTEST 100 TCK 1.00E-04 SEC;",
      // Program: one FPGM, then every word.
      "SIR 8 TDI (e8);", "SIR 8 TDI (ea);"};
  ASSERT_GT(s.size(), head.size() + 2 * n + 4 + 2 * (n + 1) + 3);
  EXPECT_EQ(std::vector<std::string>(s.begin(), s.begin() + head.size()), head);
  std::size_t at = head.size();
  for (unsigned i = 0; i <= n; ++i) {
    // Each shift checks the status of the word before; the last word is
    // shifted again, with control 10, for its own.
    const std::string w = WordOf(d, fuses, i < n ? i : n - 1);
    ASSERT_EQ(s[at++], "SDR 27 TDI (" + w + (i == 0 ? ")" : ") TDO (0000003) MASK (0000003)") + ";") << i;
    if (i < n) {
      ASSERT_EQ(s[at++], "RUNTEST 640 TCK 6.40E-04 SEC;") << i;
    }
  }
  const std::vector<std::string> between = {"SIR 8 TDI (f0);", "RUNTEST 100 TCK 1.00E-04 SEC;", "SIR 8 TDI (e8);",
                                            "SDR 6 TDI (07);", "SIR 8 TDI (ee);"};
  EXPECT_EQ(std::vector<std::string>(s.begin() + at, s.begin() + at + between.size()), between);
  at += between.size();
  // Verify: each word sent as programmed; each shift checks the whole word
  // before it, echoed with status 11, under a full mask but the
  // write-protect bit (row 68, column 0, bit 6: word bit 8).
  for (unsigned i = 0; i <= n; ++i) {
    const std::string w = WordOf(d, fuses, i < n ? i : n - 1);
    if (i == 0) {
      ASSERT_EQ(s[at++], "SDR 27 TDI (" + w + ");");
    } else {
      const XC9500Word p = XC9500WordAt(d, i - 1);
      const std::uint32_t echo = XC9500ConfigWord(p.address, xc9500::WordData(p, fuses), 3);
      const bool wp = !p.uim && p.row == 68 && p.column == 0;
      ASSERT_EQ(s[at++], "SDR 27 TDI (" + w + ") TDO (" + Word(echo) + ") MASK (" + (wp ? "7fffeff" : "7ffffff") + ");")
          << i;
    }
    if (i < n) {
      ASSERT_EQ(s[at++], "RUNTEST 1 TCK;") << i;
    }
  }
  EXPECT_EQ(std::vector<std::string>(s.begin() + at, s.end()),
            (std::vector<std::string>{"SIR 8 TDI (f0);", "RUNTEST 100 TCK 1.00E-04 SEC;", "SIR 8 TDI (ff);"}));
}

// Protection last: the words that hold protect fuses are programmed without
// them, verified, then programmed with them, and the IR capture checked.
TEST(Xc9500Svf, ProtectFusesComeAfterVerify) {
  const XC9500Device& d = xc9500Devices[2];
  std::vector<std::uint8_t> fuses = vela::test::TestDesign(d, 22).fuses;
  fuses[XC9500ProtectFuses(d, true)[0]] = 0;  // FB 0, row 11, column 3, bit 6
  const std::vector<std::string> s = Statements(d, fuses);
  const unsigned rp = 11 * 15 + 3;  // FB 0, row 11, column 3
  const std::vector<std::uint8_t> body = xc9500::WithoutProtection(d, fuses);
  ASSERT_NE(WordOf(d, body, rp), WordOf(d, fuses, rp));
  const std::vector<std::string> tail = {"SIR 8 TDI (e8);",
                                         "SIR 8 TDI (ea);",
                                         "SDR 27 TDI (" + WordOf(d, fuses, rp) + ");",
                                         "RUNTEST 160 TCK 1.60E-04 SEC;",
                                         "SDR 27 TDI (" + WordOf(d, fuses, rp) + ") TDO (0000003) MASK (0000003);",
                                         "SIR 8 TDI (f0);",
                                         "RUNTEST 100 TCK 1.00E-04 SEC;",
                                         "SIR 8 TDI (ff) TDO (09) MASK (eb);",
                                         "SIR 8 TDI (ff);"};
  ASSERT_GT(s.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(s.end() - tail.size(), s.end()), tail);
  // Programmed and verified without it first.
  EXPECT_THAT(s, testing::Contains("SDR 27 TDI (" + WordOf(d, body, rp) + ") TDO (0000003) MASK (0000003);"));
}

// The revisions without a bulk erase: FERASE, FB by FB, main then UIM.
TEST(Xc9500Svf, PerBlockEraseNamesEachFunctionBlock) {
  const XC9500Device& d = xc9500Devices[1];
  const std::vector<std::string> s =
      Statements(d, vela::test::TestDesign(d).fuses, XC9500SVFMode::EraseOnly, true);
  std::vector<std::string> erases;
  for (const std::string& line : s) {
    if (line.compare(0, 12, "SDR 27 TDI (") == 0 && line.find("TDO") == std::string::npos) erases.push_back(line);
  }
  EXPECT_THAT(s, testing::Contains("SIR 8 TDI (ec);"));
  EXPECT_THAT(erases, testing::ElementsAre("SDR 27 TDI (03ffffe);", "SDR 27 TDI (07ffffe);", "SDR 27 TDI (0bffffe);",
                                           "SDR 27 TDI (0fffffe);", "SDR 27 TDI (13ffffe);", "SDR 27 TDI (17ffffe);",
                                           "SDR 27 TDI (1bffffe);", "SDR 27 TDI (1fffffe);"));
}

}  // namespace
