#include "support/Text.h"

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
      // C1 controls, which an 8-bit terminal obeys (0x9B is CSI) ...
      {"\x80\x85\x9B\x9F", "\\x80\\x85\\x9B\\x9F"},
      // ... but not the bytes above them.
      {"\xA0\xFF caf\xC3\xA9", "\xA0\xFF caf\xC3\xA9"},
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
