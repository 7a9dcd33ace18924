/*
 * Checks how the saa7113 tool reads its arguments, with tables of texts and expected results.
 * ScanHex and ScanWord each take one value from one text, and ParseCommandLine gives a command
 * word and two 8-bit numbers from a whole argument list. Refused input must give false and leave
 * the preset outputs as they were. ProgramName is tested apart, on the ways a tool can be started.
 */
#include "tool/saa7113/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ToolScanHex, TakesNumbersAsPercentXDoes) {
  struct Case {
    const char* text;
    unsigned value;
  };
  // Values are taken modulo 2 to the 32: nine f digits leave 0xFFFFFFFF, whose negative is 1. In
  // "0xg" no hex digit follows the x, so the 0 before it counts as the whole number.
  const Case cases[] = {
      {"0a", 0x0A},         {"80", 0x80},        {"0x10", 0x10},  {"0X1FF", 0x1FF},    {"  \t1f", 0x1F},
      {"12zz", 0x12},       {"0xg", 0},          {"0x", 0},       {"0", 0},            {"DeadBeef", 0xDEADBEEF},
      {"ffffffff", 0xFFFFFFFF},
      {"123456789", 0x23456789},  // wraps in 32 bits instead of overflowing
      {"fffffffffffffffff1", 0xFFFFFFF1},
      // An optional sign, as strtoul takes it: a negative number wraps.
      {"+5", 5},            {"-5", 0xFFFFFFFB},  {" -a", 0xFFFFFFF6}, {"-0x10", 0xFFFFFFF0}, {"-0xg", 0},
      {"-fffffffff", 1},
  };
  for (const Case& c : cases) {
    unsigned value = 12345;
    EXPECT_TRUE(ScanHex(c.text, value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(ToolScanHex, RefusesTextWithoutADigit) {
  for (const char* text : {"", "   ", "x", "xq", "-", "+", "- 5", "--5", "+-5", "-x5", "g0", "\t"}) {
    unsigned value = 7;
    EXPECT_FALSE(ScanHex(text, value)) << '"' << text << '"';
    EXPECT_EQ(value, 7u) << text;
  }
}

TEST(ToolScanWord, TakesTheFirstWord) {
  EXPECT_EQ(ScanWord("write"), "write");
  EXPECT_EQ(ScanWord("  r extra"), "r");
  EXPECT_EQ(ScanWord("\t\n"), "");
  EXPECT_EQ(ScanWord(""), "");
}

TEST(ToolCommandLine, ReadsThreeArgumentsAndCutsNumbersTo8Bits) {
  struct Case {
    std::vector<const char*> args;
    const char* word;
    unsigned subaddress;
    unsigned data;
  };
  // A row below keeps only pointers into this string, so it must outlive the table.
  const std::string longWord(100, 'w');  // longer than any fixed buffer would hold
  const Case cases[] = {
      {{"saa7113", "w", "0a", "80"}, "w", 0x0A, 0x80},
      {{"saa7113", "R", "1f", "0"}, "R", 0x1F, 0x00},
      {{"saa7113", "write", "0x10", "0x1ff"}, "write", 0x10, 0xFF},
      {{"saa7113", "x", "0", "0", "ignored", "too"}, "x", 0, 0},
      {{"saa7113", "r", "123", "fffff"}, "r", 0x23, 0xFF},
      {{"saa7113", longWord.c_str(), "1", "2"}, longWord.c_str(), 1, 2},
      {{"saa7113", "w", "+0a", "-1"}, "w", 0x0A, 0xFF},
  };
  // The lists carry no closing null pointer, so the parser must go by the count alone.
  for (const Case& c : cases) {
    ToolCommand command;
    ASSERT_TRUE(ParseCommandLine(static_cast<int>(c.args.size()), c.args.data(), command)) << c.word;
    EXPECT_EQ(command.word, c.word);
    EXPECT_EQ(command.subaddress, c.subaddress) << c.word;
    EXPECT_EQ(command.data, c.data) << c.word;
  }
}

TEST(ToolCommandLine, RefusesMissingOrEmptyArguments) {
  const std::vector<std::vector<const char*>> cases = {
      {"saa7113"},
      {"saa7113", "w"},
      {"saa7113", "w", "0a"},
      {"saa7113", "", "0a", "80"},
      {"saa7113", "  ", "0a", "80"},
      {"saa7113", "w", "zz", "80"},
      {"saa7113", "w", "0a", ""},
      {"saa7113", "w", "0a", "-"},
  };
  for (const auto& args : cases) {
    ToolCommand command;
    command.word = "untouched";
    // Where only the last number is bad the word is good, yet it may be stored only once all three
    // arguments are accepted.
    EXPECT_FALSE(ParseCommandLine(static_cast<int>(args.size()), args.data(), command)) << args.size();
    EXPECT_EQ(command.word, "untouched");
  }
  ToolCommand command;
  EXPECT_FALSE(ParseCommandLine(0, nullptr, command));
}

TEST(ToolProgramName, DropsDirectoryAndSuffixHoweverTheToolIsStarted) {
  struct Case {
    const char* argv0;
    const char* name;
  };
  // The directory goes first, at either kind of slash, so the dot in "dir.d" cuts nothing. When no
  // name is left, as for "dir/" or ".hidden", the result is "saa7113".
  const Case cases[] = {
      {"saa7113", "saa7113"},
      {"./saa7113", "saa7113"},
      {"build/default/saa7113", "saa7113"},
      {"/usr/local/bin/saa7113", "saa7113"},
      {"D:\\bin\\tool.exe", "tool"},
      {"../dir.d/saa7113.exe", "saa7113"},
      {"", "saa7113"},
      {"dir/", "saa7113"},
      {"dir\\", "saa7113"},
      {"./.hidden", "saa7113"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgramName(c.argv0), c.name) << c.argv0;
  EXPECT_EQ(ProgramName(nullptr), "saa7113");
}

}  // namespace
