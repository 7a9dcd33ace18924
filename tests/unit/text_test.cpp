#include "vela/support/Numbers.h"
#include "vela/support/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Text, EscapedWritesEveryControlCharacterAsHex) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"/dev/parport0", "/dev/parport0"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"line\nnext\r\t", "line\\x0Anext\\x0D\\x09"},
      {"\x1B[2J\x7F", "\\x1B[2J\\x7F"},
      // Bytes that are no UTF-8, C1 bytes among them, which an 8-bit
      // terminal obeys (0x9B is CSI), and the raw bytes of a binary file.
      {"\x80\x85\x9B\x9F", "\\x80\\x85\\x9B\\x9F"},
      {"\xA0\xFF caf\xC3\xA9", "\\xA0\\xFF caf\xC3\xA9"},
      // Valid UTF-8 is kept: two-, three- and four-byte characters.
      {"/home/m\xC4\x81" "ra/\xE2\x82\xAC\xF0\x9F\x98\x80.hex", "/home/m\xC4\x81" "ra/\xE2\x82\xAC\xF0\x9F\x98\x80.hex"},
      // The C1 code points, written in UTF-8, are controls all the same.
      {"a\xC2\x85" "b\xC2\x9B", "a\\xC2\\x85b\\xC2\\x9B"},
      {"\xC2\xA0", "\xC2\xA0"},  // U+00A0, the first character past them
      // Overlong forms, surrogates, code points past U+10FFFF, sequences cut
      // short or broken by another byte: every byte escaped.
      {"\xC0\xAF", "\\xC0\\xAF"},
      {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"ab\xE2\x82", "ab\\xE2\\x82"},
      {"\xE2\x82x", "\\xE2\\x82x"},
      {"\xC3\n", "\\xC3\\x0A"},
  };
  for (const Case& c : cases) EXPECT_EQ(vela::Escaped(c.in), c.out);
  EXPECT_EQ(vela::Quoted("my\nfile"), "\"my\\x0Afile\"");
}

TEST(Text, HexDigit) {
  const std::string digits = "0123456789abcdefABCDEF";
  const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (std::size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(vela::HexDigit(digits[i]), values[i]) << digits[i];
  for (char c : std::string("gG/:@`x \0\xFF", 11)) EXPECT_EQ(vela::HexDigit(c), -1) << static_cast<int>(c);
}

}  // namespace
