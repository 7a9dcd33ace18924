#ifndef VELA_TOOL_VELA_NUMBERS_H
#define VELA_TOOL_VELA_NUMBERS_H

#include <cstdint>
#include <string>

namespace vela::cli {

// A number from the command line: decimal digits, or hexadecimal digits after
// 0x or 0X, and nothing else: no sign, no blanks, no trailing characters, no
// leading zero before decimal digits (it would read as octal in C tools).
// False, with the reason in `why`, when the text is no such number or the
// value exceeds `max`.
bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t& value, std::string& why);

}  // namespace vela::cli

#endif
