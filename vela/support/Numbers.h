#ifndef VELA_SUPPORT_NUMBERS_H
#define VELA_SUPPORT_NUMBERS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vela {

// The toolkit's one reading of digits and numbers from outside (command
// lines, settings, the simulator's files, the file formats' number fields).
// None takes a sign or blanks; every value is range-checked before anything
// uses it.

// The value of one hexadecimal digit (0-9, a-f, A-F), or -1 for any other character.
int HexDigit(char c);
// '0' to '9'.
bool IsDecimalDigit(char c);

// Hexadecimal digits, with or without 0x or 0X before them ("1f", "0x1F"),
// at most `max`. False with the reason in `why` ("empty", "not a
// hexadecimal number", "out of range (0 to 0x1FFFF)"); `value` is then left alone.
bool ParseHex(const std::string& text, std::uint64_t max, std::uint64_t& value, std::string& why);

// Decimal digits, at most `max`. A leading zero is refused unless allowed
// (a command line's count: C tools would read it as octal); "0x..." is
// refused with a hint, since a decimal number is never hex.
enum class LeadingZeros { Refused, Allowed };
bool ParseDecimal(const std::string& text, std::uint64_t max, std::uint64_t& value, std::string& why,
                  LeadingZeros zeros = LeadingZeros::Refused);

// From `minDigits` to `maxDigits` hexadecimal digits and nothing else (no
// prefix): the fixed-width fields of a file format or a setting.
bool ParseHexDigits(const std::string& text, std::size_t minDigits, std::size_t maxDigits, std::uint64_t& value);

// 0x and at least `width` upper-case digits: how messages show a value read
// as hexadecimal.
std::string HexText(std::uint64_t value, int width = 0);

}  // namespace vela

#endif
