/*
 * Checks the reader and writer of JEDEC fuse files, the lookup of XC9500 parts by name and IDCODE,
 * and the mapping from programming words to fuses and addresses. Input text comes from HandFile,
 * typed in the fitter's layout, or from JedecText over a TestDesign. Read hands it to ReadJedec,
 * which fills a JedecFile or reports a line and a text in a JedecError. An edit makes the
 * transmission checksum stale, so several tests recompute it through Transmitted or set it to
 * 0000, which the reader takes as not computed.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <sstream>
#include <string>

#include "common/JedecDesign.h"
#include "vela/data/JedecFile.h"

namespace {

using vela::test::JedecText;
using vela::test::TestDesign;

// The string stream passes CR, LF, STX and ETX through unchanged, so tests on line ends see
// exactly the bytes they built.
bool Read(const std::string& text, JedecFile& file, JedecError& error) {
  std::istringstream is(text);
  return ReadJedec(is, file, error);
}

// The two sums, written here apart from the library's.
unsigned FuseSum(const std::string& bits) {
  // Fuses are packed eight to a byte with the lowest-numbered one in bit 0, and the bytes are
  // added modulo 65536: "10000001" gives 1 + 128 = 0x81.
  unsigned sum = 0;
  for (std::size_t i = 0; i < bits.size(); ++i) sum += static_cast<unsigned>(bits[i] - '0') << (i % 8);
  return sum & 0xFFFF;
}
std::string Hex4(unsigned v) {
  char t[8];
  // The mask keeps the result at four digits, so a sum past 0xFFFF wraps as the file format's
  // 16-bit sums do.
  std::snprintf(t, sizeof t, "%04X", v & 0xFFFF);
  return t;
}
// Header, STX .. ETX, and the transmission checksum of that span.
std::string Transmitted(const std::string& header, const std::string& fields) {
  // STX and ETX belong to the summed span, so even empty fields give 0005. The header before STX
  // does not count.
  const std::string body = "\x02" + fields + "\x03";
  unsigned sum = 0;
  // The cast keeps bytes of 0x80 and above positive where char is signed.
  for (char c : body) sum += static_cast<unsigned char>(c);
  return header + body + Hex4(sum) + "\r\n";
}

// An XC9536 file as the fitter lays it out, typed by hand: F1 for all but
// the first main row, which is given in its three lines.
std::string HandFile(const std::string& nl = "\r\n") {
  const std::string row0 = "00000000111111111111111111111111111111110101010101010101010101010101010101011111111111111111111111111111";
  // The C checksum covers every fuse, also those that no L field lists, so the 18036 fuses left to
  // F1 must be in this string as ones.
  std::string fuses = row0 + std::string(18144 - row0.size(), '1');
  return Transmitted("Programmer Jedec Bit Map" + nl + "Date Extracted: Sun Dec 20 12:00:00 2026" + nl + nl,
                     "QF18144*" + nl + "QP44*" + nl + "QV0*" + nl + "F1*" + nl + "X0*" + nl + "J0 0*" + nl +
                         "N VERSION P.20131013*" + nl + "N DEVICE XC9536-15-PC44*" + nl +
                         "L0000000 00000000 11111111 11111111 11111111 11111111*" + nl +
                         "L0000040 01010101 01010101 01010101 01010101 010111*" + nl +
                         "L0000078 111111 111111 111111 111111 111111*" + nl + "C" + Hex4(FuseSum(fuses)) + "*" + nl);
}

TEST(JedecFile, ReadsTheFittersLayoutTypedByHand) {
  JedecFile file;
  JedecError error;
  ASSERT_TRUE(Read(HandFile(), file, error)) << error.line << ": " << error.text;
  EXPECT_EQ(file.device, "XC9536-15-PC44");
  EXPECT_EQ(JedecDevice(file), &xc9500Devices[0]);
  EXPECT_EQ(file.pins, 44u);
  ASSERT_EQ(file.fuses.size(), 18144u);
  EXPECT_EQ(file.fuses[0], 0);
  EXPECT_EQ(file.fuses[8], 1);
  // Fuse 40 opens the second L field, whose digits alternate from 0, so fuses 40 and 41 show that
  // the field starts neither one early nor one late.
  EXPECT_EQ(file.fuses[40], 0);
  EXPECT_EQ(file.fuses[41], 1);
  EXPECT_EQ(file.fuses[78], 1);
  EXPECT_EQ(file.fuses[18143], 1);  // from F1
  EXPECT_EQ(file.lineEnd, "\r\n");
  EXPECT_EQ(file.header.substr(0, 24), "Programmer Jedec Bit Map");
}

TEST(JedecFile, LfLineEndsAndAnUncomputedTransmissionChecksumRead) {
  JedecFile file;
  JedecError error;
  ASSERT_TRUE(Read(HandFile("\n"), file, error)) << error.text;
  EXPECT_EQ(file.lineEnd, "\n");
  EXPECT_TRUE(file.readNotes.empty());
  // A CR-LF file whose CRs were lost keeps its old sum, that of the text with
  // CR-LF line ends: taken, with a note on the ETX line. One other byte
  // changed as well, and the sum is wrong.
  std::string crlf = HandFile();
  // Only the line ends change here, while the stored sum still counts the CRs: twelve of them lie
  // between STX and ETX, so it is 12 * 13 = 156 above the sum of this text.
  std::string lf;
  for (char c : crlf) if (c != '\r') lf += c;
  ASSERT_TRUE(Read(lf, file, error)) << error.text;
  ASSERT_EQ(file.readNotes.size(), 1u);
  EXPECT_EQ(file.readNotes[0].line, 1 + static_cast<unsigned>(std::count(lf.begin(), lf.begin() + static_cast<long>(lf.find('\x03')), '\n')));
  EXPECT_NE(file.readNotes[0].text.find("its CRs were lost on the way"), std::string::npos) << file.readNotes[0].text;
  std::string changed = lf;
  // This raises the sum by one, so it fits neither the text as it stands nor the same text with
  // CR-LF line ends.
  changed.replace(changed.find("QV0"), 3, "QV1");
  EXPECT_FALSE(Read(changed, file, error));
  EXPECT_NE(error.text.find("0000 after ETX means not computed"), std::string::npos) << error.text;
  changed.replace(changed.find('\x03') + 1, 4, "0000");
  EXPECT_TRUE(Read(changed, file, error)) << error.text;
}

// A file of CR line ends (no LF at all) names the lines as its reader sees them.
TEST(JedecFile, CrOnlyLineEndsCountLines) {
  std::string cr = HandFile("\r");
  // The checksum is left stale on purpose of the check below: the bad digit has to be reported on
  // its own line, ahead of any checksum complaint.
  cr.replace(cr.find("L0000040 01010101"), 17, "L0000040 01210101");
  JedecFile file;
  JedecError error;
  ASSERT_FALSE(Read(cr, file, error));
  unsigned line = 1;
  for (std::size_t i = 0; i < cr.find("L0000040"); ++i) line += cr[i] == '\r';
  EXPECT_EQ(error.line, line) << error.text;
  // Guards the expectation itself: a count that missed the CRs would stay at 1.
  EXPECT_GT(line, 10u);
}

TEST(JedecFile, OurFilesReadBackAsWrittenInTheFittersLayout) {
  for (const XC9500Device& device : xc9500Devices) {
    SCOPED_TRACE(device.name);
    for (const char* nl : {"\r\n", "\n"}) {
      JedecFile design = TestDesign(device, 7);
      design.lineEnd = nl;
      // The header carries its own line end, so it has to follow lineEnd or the file would mix
      // both kinds.
      design.header = std::string("Test design") + nl;
      const std::string text = JedecText(design);
      JedecFile back;
      JedecError error;
      ASSERT_TRUE(Read(text, back, error)) << error.line << ": " << error.text;
      EXPECT_EQ(back.fuses, design.fuses);
      EXPECT_EQ(back.device, design.device);
      EXPECT_EQ(back.pins, 84u);
      // Comparing inside EXPECT_TRUE keeps a failure from printing two whole fuse files.
      EXPECT_TRUE(JedecText(back) == text) << "written again, the file differs";
      // Three L lines per main row, one per UIM row.
      const unsigned n = device.functionBlocks;
      std::size_t lines = 0;
      for (std::size_t at = text.find(std::string(nl) + "L"); at != std::string::npos;
           at = text.find(std::string(nl) + "L", at + 1)) {
        ++lines;
      }
      // With two function blocks this is 2 * 72 * 3 + 2 * 2 * 18 = 504 lines, since each block has
      // one UIM section per function block, with 18 rows in each.
      EXPECT_EQ(lines, n * 72 * 3 + n * n * 18);
    }
  }
  // The first main row's lines carry 40, 38 and 30 fuses in columns of 8 and 6.
  const std::string text = JedecText(TestDesign(xc9500Devices[1]));
  // The label and its blank take 9 characters. The 38 fuses and four blanks between columns take
  // 42 more, which puts the '*' at offset 42.
  const std::size_t l40 = text.find("L0000040 ");
  ASSERT_NE(l40, std::string::npos);
  EXPECT_EQ(text.substr(l40 + 9, 43).find_first_not_of("01 "), 42u);  // 8 8 8 8 6 and blanks, then '*'
  EXPECT_EQ(text[l40 + 9 + 8], ' ');
  EXPECT_EQ(text[l40 + 9 + 4 * 9 + 6], '*');
}

// A note's own STX (or a '*') is written as a blank; after "DEVICE", or
// before it once read back trimmed, that blank would make it a second device
// name and the file unreadable.
TEST(JedecFile, NotesWithControlCharactersReadBackAfterWriting) {
  for (const std::string note : {"DEVICE\x02QF18144", "DEVICE\x02", "\x02 DEVICE XC95108", "VERSION\x02P.20131013"}) {
    SCOPED_TRACE(note);
    std::string text = HandFile("\n");
    // The odd note goes in before the real device note, so a reader that took it for a device name
    // would meet it first.
    text.insert(text.find("N DEVICE"), "N " + note + "*\n");
    text.replace(text.find('\x03') + 1, 4, "0000");
    JedecFile file;
    JedecError error;
    ASSERT_TRUE(Read(text, file, error)) << error.line << ": " << error.text;
    // The second read is the real check, because only the written text has the control characters
    // replaced.
    JedecFile back;
    ASSERT_TRUE(Read(JedecText(file), back, error)) << error.line << ": " << error.text;
    EXPECT_EQ(back.device, "XC9536-15-PC44");
    EXPECT_EQ(back.fuses, file.fuses);
  }
}

TEST(JedecFile, EveryFaultNamesItsLine) {
  const std::string good = HandFile();
  auto lineOf = [&](const std::string& text, const std::string& what) {
    std::size_t at = text.find(what);
    // A mark such as "\nC" ties the match to the start of a line; the newline itself still belongs
    // to the line before, so it is stepped over.
    if (what[0] == '\n') ++at;
    unsigned line = 1;
    for (std::size_t i = 0; i < at; ++i) line += text[i] == '\n';
    return line;
  };
  auto edited = [&](const std::string& from, const std::string& to, bool resum = true) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    if (!resum) return t;
    // Recompute the transmission checksum so that only the fault planted shows.
    const std::size_t stx = t.find('\x02');
    const std::size_t etx = t.find('\x03');
    // The old sum after ETX is dropped and a new one made, while the C checksum inside the fields
    // stays as edited.
    return Transmitted(t.substr(0, stx), t.substr(stx + 1, etx - stx - 1));
  };
  struct Case {
    const char* name;
    std::string text;
    std::string lineMark;  // the text whose line the error must name
    const char* message;
  };
  const std::string cFuses = good.substr(good.find("\nC") + 2, 4);
  // Each text is the good file with one fault. The C case stores the right sum plus one. At
  // L0018140 the fuses 18140 to 18143 still fit and the fifth digit is the first past the end,
  // whereas L0018144 starts past it. A missing device or default can only be known once all fields
  // are read, so those errors name the ETX line. The cut-short case has an empty mark, so its line
  // is not compared.
  const Case cases[] = {
      {"C checksum", edited("C" + cFuses, "C" + Hex4(FuseSum(std::string(1, '0')) + 1 + std::stoul(cFuses, nullptr, 16))),
       "\nC", "C checksum"},
      {"transmission checksum", [&] { std::string t = good; t[t.find('\x03') + 1] ^= 1; return t; }(), "\x03",
       "transmission checksum"},
      {"cut short", good.substr(0, good.find("L0000078")), "", "before ETX"},
      {"cut after ETX", good.substr(0, good.find('\x03') + 3), "\x03", "no transmission checksum"},
      {"fuse past QF", edited("L0000078 111111", "L0018140 111111"), "L0018140", "past QF 18144"},
      {"first fuse past QF", edited("L0000078 111111", "L0018144 111111"), "L0018144", "first fuse is past QF 18144"},
      {"a long fuse number", edited("L0000078 111111", "L99999999999999999999999 111111"), "L9999", "past QF"},
      {"wrong device", edited("N DEVICE XC9536-15-PC44", "N DEVICE XC95108-10-PC84"), "QF18144",
       "not the fuse count of the XC95108"},
      {"XL part", edited("N DEVICE XC9536-15-PC44", "N DEVICE XC9536XL-10-VQ44"), "N DEVICE", "XC9536XL"},
      {"unknown device", edited("N DEVICE XC9536-15-PC44", "N DEVICE XC2C64A"), "N DEVICE", "no XC9500 device"},
      {"no device", edited("N DEVICE XC9536-15-PC44*\r\n", ""), "\x03", "no N DEVICE"},
      {"no default", edited("F1*", "X0*"), "\x03", "no F default"},
      {"bad fuse digit", edited("L0000040 01010101", "L0000040 01210101"), "L0000040", "is no fuse value"},
      {"no STX", [&] { std::string t = good; t.erase(t.find('\x02'), 1); return t; }(), "Programmer", "no STX"},
      {"unknown fuse count", edited("QF18144", "QF18000"), "QF18000", "no XC9500 device"},
      {"L before QF", edited("QF18144*\r\nQP44*", "QP44*"), "L0000000", "before QF"},
      {"field without star", edited(cFuses + "*", cFuses), "\x03", "not ended by '*'"},
      {"unknown field", edited("X0*", "Z0*"), "Z0", "unknown field"},
      {"text after the checksum", good + "junk\r\n", "junk", "after the transmission checksum"},
      {"overlapping L fields", edited("L0000078 111111", "L0000040 111111"), "L0000040 111111",
       "fuse 40 is 1 in the L field from line 14 but 0 in the one from line 13"},
      {"a name past the family's", edited("N DEVICE XC9536-15-PC44", "N DEVICE XC9536X"), "N DEVICE",
       "no XC9500 device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JedecFile file;
    JedecError error;
    ASSERT_FALSE(Read(c.text, file, error));
    EXPECT_NE(error.text.find(c.message), std::string::npos) << error.text;
    if (!c.lineMark.empty()) {
      EXPECT_EQ(error.line, lineOf(c.text, c.lineMark)) << error.text;
    }
    // A failed read must leave no partly filled fuse map that a caller could go on to use.
    EXPECT_TRUE(file.fuses.empty());
  }
  // The newline in the file name is written as \x0A, so the message stays on one line.
  EXPECT_EQ(JedecMessage("a\nb.jed", JedecError{12, "C checksum"}), "a\\x0Ab.jed:12: C checksum");
}

// Letter case does not matter, and a package or speed suffix may follow with or without a dash. An
// XL part is refused with a reason, and a stray letter or a number outside the table gives null.
TEST(JedecFile, DeviceNames) {
  EXPECT_EQ(XC9500ByName("XC95108-10-PC84"), &xc9500Devices[2]);
  EXPECT_EQ(XC9500ByName("xc9572pc84"), &xc9500Devices[1]);
  EXPECT_EQ(XC9500ByName("XC9536"), &xc9500Devices[0]);
  std::string why;
  EXPECT_EQ(XC9500ByName("XC9572XL-10-VQ64", &why), nullptr);
  EXPECT_NE(why.find("XC9572XL"), std::string::npos);
  EXPECT_EQ(XC9500ByName("XC95144"), nullptr);
  EXPECT_EQ(XC9500ByName("XC95108X"), nullptr);
  EXPECT_EQ(XC9500ByName("XC95108TQ100"), &xc9500Devices[2]);
  EXPECT_EQ(XC9500ByIdcode(0x29502093), &xc9500Devices[0]);
  EXPECT_EQ(XC9500ByIdcode(0x59604093), nullptr);
}

// The fuse and address layout against values worked out by hand.
TEST(XC9500Layout, WordsAndFuses) {
  const XC9500Device& d = xc9500Devices[2];
  // Each of the six blocks holds 72 main rows of 108 fuses and six UIM sections of 18 rows with 36
  // fuses: 6 * (7776 + 3888) = 69984.
  EXPECT_EQ(d.FuseCount(), 69984u);
  // A main row has 15 words (nine of 8 fuses, six of 6) and a UIM row has 5 (one of 8, four of 7),
  // so a block has 1080 + 540 = 1620 words.
  EXPECT_EQ(d.WordCount(), 9720u);
  EXPECT_EQ(xc9500Devices[0].WordCount(), 2520u);
  // The expected addresses put the block at bit 13 and the UIM flag at bit 12. A main row starts
  // at bit 5, but a UIM row starts at bit 3 with its section at bit 8. The last word shows it: 5
  // << 13 is 0xA000, the flag adds 0x1000, section 5 adds 0x500, row 17 adds 0x88 and column 4
  // adds 4, together 0xB58C.
  struct Case {
    unsigned index, fb;
    bool uim;
    unsigned sub, row, column, width, firstFuse;
    std::uint32_t address;
  } cases[] = {
      {0, 0, false, 0, 0, 0, 8, 0, 0x00000},
      {9, 0, false, 0, 0, 9, 6, 72, 0x0000C},     // column 9: (9/5)<<3 | 9%5
      {14, 0, false, 0, 0, 14, 6, 102, 0x00014},
      {15, 0, false, 0, 1, 0, 8, 108, 0x00020},
      {1080, 0, true, 0, 0, 0, 8, 7776, 0x01000},
      {1081, 0, true, 0, 0, 1, 7, 7784, 0x01001},
      {1080 + 90 + 1, 0, true, 1, 0, 1, 7, 7776 + 18 * 36 + 8, 0x01101},
      {1620, 1, false, 0, 0, 0, 8, 11664, 0x02000},
      {9719, 5, true, 5, 17, 4, 7, 69984 - 7, 0x0B58C},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const XC9500Word w = XC9500WordAt(d, c.index);
    EXPECT_EQ(w.fb, c.fb);
    EXPECT_EQ(w.uim, c.uim);
    EXPECT_EQ(w.sub, c.sub);
    EXPECT_EQ(w.row, c.row);
    EXPECT_EQ(w.column, c.column);
    EXPECT_EQ(w.width, c.width);
    EXPECT_EQ(w.firstFuse, c.firstFuse);
    EXPECT_EQ(w.address, c.address);
  }
  // Every fuse belongs to exactly one word.
  std::vector<int> owner(d.FuseCount(), 0);
  for (unsigned i = 0; i < d.WordCount(); ++i) {
    const XC9500Word w = XC9500WordAt(d, i);
    for (unsigned j = 0; j < w.width; ++j) ++owner[w.firstFuse + j];
  }
  // A count of 0 is a gap and 2 an overlap. ASSERT stops at the first bad fuse instead of
  // reporting thousands.
  for (int o : owner) ASSERT_EQ(o, 1);
}

}  // namespace
