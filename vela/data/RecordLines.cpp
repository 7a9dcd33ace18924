/*
 * Splits text input into bounded lines, strips the blanks around a record and turns pairs of hex
 * digits into bytes. The helpers share no state: results go into the caller's arguments and the
 * bool tells whether to go on. A CR before the line feed survives ReadLine and goes only when the
 * caller uses Trimmed.
 */
#include "vela/data/RecordLines.h"

#include <istream>
#include <utility>

#include "vela/support/Numbers.h"
#include "vela/support/Text.h"

namespace vela::records {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

bool ReadLine(std::istream& is, std::string& line, std::size_t maxLength, bool& tooLong) {
  line.clear();
  tooLong = false;
  std::streambuf* buffer = is.rdbuf();
  bool any = false;
  for (;;) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      // Taking characters straight from the buffer bypasses the stream's state, so the end is
      // recorded here. A last line without a line feed still counts as read.
      is.setstate(std::ios::eofbit);
      return any;
    }
    any = true;
    if (c == '\n') return true;
    if (line.size() < maxLength) {
      line.push_back(static_cast<char>(c));
    } else {
      tooLong = true;
    }
  }
}

std::string Trimmed(const std::string& line) {
  std::size_t begin = 0;
  std::size_t end = line.size();
  while (begin < end && IsBlank(line[begin])) ++begin;
  while (end > begin && IsBlank(line[end - 1])) --end;
  return line.substr(begin, end - begin);
}

bool DecodeHexPairs(const std::string& text, std::size_t from, std::vector<std::uint8_t>& bytes,
                    std::string& why) {
  // The size test comes first because the unsigned subtraction would wrap.
  if (text.size() < from || (text.size() - from) % 2 != 0) {
    why = "odd number of hexadecimal digits";
    return false;
  }
  bytes.clear();
  for (std::size_t i = from; i < text.size(); i += 2) {
    const int hi = HexDigit(text[i]);
    const int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) {
      // With from = 1, ":1G" fails on its low digit at i = 1 and reports character 3.
      why = "character " + std::to_string(hi < 0 ? i + 1 : i + 2) + " is not a hexadecimal digit";
      return false;
    }
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return true;
}

bool Fail(HexFileError& error, unsigned line, std::string text) {
  error.line = line;
  error.text = std::move(text);
  return false;
}

}  // namespace vela::records
