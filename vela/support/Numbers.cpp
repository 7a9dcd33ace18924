/*
 * Turns text into unsigned numbers and numbers back into hexadecimal text. The parsers first
 * settle prefix, length and leading zeros, then hand the remaining characters to one shared digit
 * loop, which checks the base and the limit. The result is stored only after the last digit has
 * passed.
 */
#include "vela/support/Numbers.h"

#include <cstdio>

namespace vela {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

namespace {

// The digits text[begin..] in `base`, stopping at the first that would pass
// `max`, so that no text can overflow the value.
bool Digits(const std::string& text, std::size_t begin, unsigned base, std::uint64_t max, std::uint64_t& value,
            std::string& why) {
  std::uint64_t result = 0;
  for (std::size_t i = begin; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) {
      why = base == 16 ? "not a hexadecimal number" : "not a decimal number";
      return false;
    }
    // The limit is tested before multiplying, so result * base + digit cannot wrap. With max 25 in
    // base 10, "26" reaches result 2 and digit 6: (25 - 6) / 10 is 1, and 2 > 1 refuses it, while
    // "25" gives 2 and passes. The first test keeps max - digit from going below zero.
    if (static_cast<unsigned>(digit) > max || result > (max - static_cast<unsigned>(digit)) / base) {
      why = "out of range (0 to " + (base == 16 ? HexText(max) : std::to_string(max)) + ")";
      return false;
    }
    result = result * base + static_cast<unsigned>(digit);
  }
  value = result;
  return true;
}

bool HexPrefix(const std::string& text) { return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'); }

}  // namespace

std::string HexText(std::uint64_t value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llX", width, static_cast<unsigned long long>(value));
  return text;
}

bool ParseHex(const std::string& text, std::uint64_t max, std::uint64_t& value, std::string& why) {
  const bool prefix = HexPrefix(text);
  const std::size_t begin = prefix ? 2 : 0;
  if (begin == text.size()) {
    why = prefix ? "no digits after 0x" : "empty";
    return false;
  }
  return Digits(text, begin, 16, max, value, why);
}

bool ParseDecimal(const std::string& text, std::uint64_t max, std::uint64_t& value, std::string& why,
                  LeadingZeros zeros) {
  if (text.empty()) {
    why = "empty";
    return false;
  }
  // Tested before the leading zero, which would otherwise refuse "0x10" with a misleading reason.
  if (HexPrefix(text)) {
    why = "a decimal number is wanted here, not hexadecimal";
    return false;
  }
  // The size test lets a lone "0" through.
  if (zeros == LeadingZeros::Refused && text.size() > 1 && text[0] == '0') {
    why = "leading zero (write the decimal number without it)";
    return false;
  }
  return Digits(text, 0, 10, max, value, why);
}

// A prefix fails here because 'x' is no digit.
bool ParseHexDigits(const std::string& text, std::size_t minDigits, std::size_t maxDigits, std::uint64_t& value) {
  if (text.size() < minDigits || text.size() > maxDigits) return false;
  std::string why;
  return Digits(text, 0, 16, UINT64_MAX, value, why);
}

}  // namespace vela
