#include "tool/vela/Numbers.h"

#include <cstdio>

#include "support/Text.h"

namespace vela::cli {

namespace {

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

int Digit(char c, unsigned base) {
  const int value = HexDigit(c);
  return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

}  // namespace

bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t& value, std::string& why) {
  const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const unsigned base = hex ? 16 : 10;
  const std::size_t begin = hex ? 2 : 0;
  if (begin == text.size()) {
    why = hex ? "no digits after 0x" : "empty";
    return false;
  }
  if (!hex && text.size() > 1 && text[0] == '0') {
    why = "leading zero (write decimal without it, or hexadecimal after 0x)";
    return false;
  }
  std::uint64_t result = 0;
  for (std::size_t i = begin; i < text.size(); ++i) {
    const int digit = Digit(text[i], base);
    if (digit < 0) {
      why = hex ? "not a hexadecimal number" : "not a number (decimal, or hexadecimal after 0x)";
      return false;
    }
    if (static_cast<unsigned>(digit) > max || result > (max - static_cast<unsigned>(digit)) / base) {
      why = "out of range (0 to " + Hex(max) + ")";
      return false;
    }
    result = result * base + static_cast<unsigned>(digit);
  }
  value = result;
  return true;
}

}  // namespace vela::cli
