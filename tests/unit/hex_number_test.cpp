/*
 * Exercises HexNumber through its stream operators and HexDigitValue directly. Most of the work is
 * table-driven: each case runs one or more reads of given widths on a single stream, comparing the
 * value after each read and the stream state and leftover characters at the end. The remaining
 * tests cover failed streams, whitespace handling, output settings and the check on the width.
 */
#include "vela/data/HexNumber.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads straight from the stream buffer, so blanks and newlines are kept. Call it after eof and
// fail have been checked, because clear() wipes both.
std::string Rest(std::istream& is) {
  is.clear();
  return std::string(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
}

struct Read {
  unsigned width;
  unsigned value;
};

struct FieldCase {
  const char* input;
  std::vector<Read> reads;  // in order, from one stream
  bool eof;                 // after the last read
  bool fail;
  const char* rest;         // left in the stream
};

TEST(HexNumber, ReadsFieldsOfBoundedWidth) {
  const FieldCase cases[] = {
      {"1a", {{2, 0x1A}}, true, false, ""},
      {"fF", {{2, 0xFF}}, true, false, ""},
      {"Ab", {{2, 0xAB}}, true, false, ""},
      {"10000000", {{2, 0x10}}, false, false, "000000"},
      {"10000000", {{2, 0x10}, {4, 0}}, false, false, "00"},
      {":0100000041BE", {{1, 3}, {2, 1}, {4, 0}, {2, 0}, {2, 0x41}, {2, 0xBE}}, true, false, ""},
      {"  \n \n  7f", {{4, 0x7F}}, true, false, ""},
      {"7f\n", {{4, 0x7F}}, false, false, "\n"},  // whitespace ends the token and stays
      {"A 5", {{2, 0xA}, {2, 5}}, true, false, ""},
      {"G0", {{2, 256}}, true, false, ""},  // not a digit, still no error
      {"!", {{2, 0xFFFFFFEAu}}, true, false, ""},  // -22 wraps
      {"7", {{2, 7}}, true, false, ""},
      {"", {{2, 0}}, true, true, ""},
      {"  \n", {{2, 0}}, true, true, ""},
      {"12", {{2, 0x12}, {2, 0}}, true, true, ""},
      {"123456789", {{7, 0x1234567}}, false, false, "89"},
      // Wider than 7: the token is taken whole up to the width, and a value of
      // more than eight digits keeps its low 32 bits.
      {"123456789", {{8, 0x12345678}}, false, false, "9"},
      {"1234567890ab ", {{12, 0x567890AB}}, false, false, " "},
  };
  for (const FieldCase& c : cases) {
    std::istringstream is(c.input);
    // The width 1 given here is replaced by SetWidth before the first read.
    HexNumber n(1);
    for (const Read& r : c.reads) {
      n.SetWidth(r.width);
      n.SetValue(0xDEAD);  // every read starts again from 0
      is >> n;
      EXPECT_EQ(n.GetValue(), r.value) << '"' << c.input << "\" width " << r.width;
    }
    EXPECT_EQ(is.eof(), c.eof) << c.input;
    EXPECT_EQ(is.fail(), c.fail) << c.input;
    EXPECT_EQ(Rest(is), c.rest) << c.input;
  }
}

TEST(HexNumber, FailedStreamGivesZeroAndStaysFailed) {
  std::istringstream is("12");
  is.setstate(std::ios::failbit);
  HexNumber n(2);
  // A value other than 0, so that the 0 expected below must come from the failed read.
  n = 5;
  is >> n;
  EXPECT_EQ(n.GetValue(), 0u);
  EXPECT_TRUE(is.fail());
  EXPECT_FALSE(is.eof());
}

TEST(HexNumber, SkippingWhitespaceFollowsTheStream) {
  std::istringstream is(" 7");
  is >> std::noskipws;
  // Without skipping, the blank ends the token before its first digit: the result is 0 with
  // failbit set, as for empty input.
  HexNumber n(2);
  is >> n;
  EXPECT_EQ(n.GetValue(), 0u);
  EXPECT_TRUE(is.fail());
}

TEST(HexNumber, WritesTheValueWithTheStreamSettings) {
  HexNumber n(2);
  EXPECT_EQ(&(n = 0x1234), &n);
  EXPECT_EQ(n.GetWidth(), 2u);
  std::ostringstream dec;
  dec << n;
  EXPECT_EQ(dec.str(), "4660");
  std::ostringstream hex;
  // The six columns come from setw, not from the number's own width 2, which neither pads nor cuts
  // the output.
  hex << std::hex << std::uppercase << std::setfill('0') << std::setw(6) << n;
  EXPECT_EQ(hex.str(), "001234");
}

// Characters that are not digits follow the same rule as the capital letters, code minus 55: '!'
// is 33 - 55 = -22, and '\x80' taken as -128 gives -183. Small letters count as capitals.
TEST(HexNumber, DigitValues) {
  const struct {
    char c;
    int value;
  } cases[] = {{'0', 0},  {'9', 9},    {'A', 10}, {'a', 10}, {'b', 11},    {'F', 15},
               {'f', 15}, {'G', 16},   {'g', 16}, {'Z', 35}, {':', 3},     {'!', -22},
               {' ', -23}, {'\x7F', 72}, {'\x80', -183}, {'\xFF', -56}};
  for (const auto& c : cases) {
    EXPECT_EQ(HexDigitValue(c.c), c.value) << static_cast<int>(c.c);
  }
}

TEST(HexNumberDeathTest, WidthZeroIsAnInternalError) {
  EXPECT_DEATH(HexNumber(0), "width>=1");
  HexNumber n(2);
  EXPECT_DEATH(n.SetWidth(0), "width>=1");
}

}  // namespace
