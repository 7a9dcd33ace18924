/*
 * Turns command line text into unsigned numbers, and numbers into hexadecimal text for messages.
 * ParseHex and ParseDecimal settle what is special to their notation, such as a prefix or a
 * leading zero, then hand the digits to one shared loop that checks the range. A failure fills
 * `why` and leaves `value` untouched.
 */
#include "tool/vela/Numbers.h"

#include <cstdio>

#include "vela/support/Text.h"

namespace vela::cli {

namespace {

// Callers refuse text without digits first, since an empty run of digits would give 0 here.
bool Digits(const std::string& text, std::size_t begin, unsigned base, std::uint64_t max, std::uint64_t& value,
            std::string& why, std::string (*shown)(std::uint64_t)) {
  std::uint64_t result = 0;
  for (std::size_t i = begin; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) {
      why = base == 16 ? "not a hexadecimal number" : "not a decimal number";
      return false;
    }
    // The limit is tested before the multiplication, so `result` cannot overflow; the first half
    // keeps max - digit from wrapping. With max 0x1FFFF, "20000" fails at its last digit: 0x2000
    // is above 0x1FFFF / 16 = 0x1FFF.
    if (static_cast<unsigned>(digit) > max || result > (max - static_cast<unsigned>(digit)) / base) {
      why = "out of range (0 to " + shown(max) + ")";
      return false;
    }
    result = result * base + static_cast<unsigned>(digit);
  }
  value = result;
  return true;
}

std::string HexShown(std::uint64_t value) { return HexText(value); }
std::string DecimalShown(std::uint64_t value) { return std::to_string(value); }

}  // namespace

std::string HexText(std::uint64_t value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llX", width, static_cast<unsigned long long>(value));
  return text;
}

bool ParseHex(const std::string& text, std::uint64_t max, std::uint64_t& value, std::string& why) {
  const bool prefix = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::size_t begin = prefix ? 2 : 0;
  if (begin == text.size()) {
    why = prefix ? "no digits after 0x" : "empty";
    return false;
  }
  return Digits(text, begin, 16, max, value, why, HexShown);
}

bool ParseDecimal(const std::string& text, std::uint64_t max, std::uint64_t& value, std::string& why) {
  if (text.empty()) {
    why = "empty";
    return false;
  }
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    why = "a decimal number is wanted here, not hexadecimal";
    return false;
  }
  // A lone "0" passes, "00" and "07" do not.
  if (text.size() > 1 && text[0] == '0') {
    why = "leading zero (write the decimal number without it)";
    return false;
  }
  return Digits(text, 0, 10, max, value, why, DecimalShown);
}

}  // namespace vela::cli
