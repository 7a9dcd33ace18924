#ifndef VELA_TOOL_VELA_NUMBERS_H
#define VELA_TOOL_VELA_NUMBERS_H

#include <cstdint>
#include <string>

namespace vela::cli {

// The command line's two kinds of number. Register numbers, register values
// and RAM addresses are hexadecimal, as saa7113 and the decoder's data sheet
// write them; counts and times (divisors, frequencies, microseconds) are
// decimal. Neither takes a sign, blanks or trailing characters. False, with
// the reason in `why`, when the text is no such number or the value exceeds
// `max`.

// Hexadecimal digits, with or without 0x or 0X before them: "1f", "0x1F".
bool ParseHex(const std::string& text, std::uint64_t max, std::uint64_t& value, std::string& why);

// Decimal digits, without a leading zero (it would read as octal in C
// tools); "0x..." is refused with a hint, since a count is never hex.
bool ParseDecimal(const std::string& text, std::uint64_t max, std::uint64_t& value, std::string& why);

// 0x and at least `width` upper-case digits: how the messages show a value
// read as hexadecimal.
std::string HexText(std::uint64_t value, int width = 0);

}  // namespace vela::cli

#endif
