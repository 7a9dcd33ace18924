#ifndef VELA_TOOL_VELA_NUMBERS_H
#define VELA_TOOL_VELA_NUMBERS_H

#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

#include "vela/support/Numbers.h"

namespace vela::cli {

// The command line's two kinds of number, read by the library's one parser
// (support/Numbers.h). Register numbers, register values and RAM addresses
// are hexadecimal, as saa7113 and the decoder's data sheet write them;
// counts and times (divisors, frequencies, microseconds) are decimal.
using vela::HexText;
using vela::ParseDecimal;
using vela::ParseHex;

// The same as CLI11 validators, so that a bad number is refused while the
// command line is parsed, with the argument's name: "--from: "zz": not a
// hexadecimal number". The command then reads the text again with the same
// parser, which cannot fail on it.
// A value below `min` is refused as out of range, like one above `max`.
CLI::Validator HexNumber(std::uint64_t max, std::uint64_t min = 0);
CLI::Validator DecimalNumber(std::uint64_t max, std::uint64_t min = 0);

}  // namespace vela::cli

#endif
