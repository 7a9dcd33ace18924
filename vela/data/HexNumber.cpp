#include "vela/data/HexNumber.h"

#include <istream>
#include <locale>
#include <ostream>

#include "vela/support/Check.h"

void HexNumber::CheckWidth() const {
  // A field of no characters could never be read.
  VELA_CHECK(width>=1);
}

std::istream& operator>>(std::istream& is, HexNumber& n) {
  // Formatted extraction of one token, as for a character string of width
  // + 1: the sentry skips leading whitespace (when the stream says so); then
  // characters are taken until whitespace, the end of the input or the width.
  // The character after the token is looked at, so a token that ends at the
  // end of the input sets end of file; what follows stays in the stream for
  // the next field. The token never grows past the width.
  n.value = 0;
  std::istream::sentry ok(is);
  if (!ok) {
    return is;  // the sentry has set failure (and end of file if the input ended)
  }
  using Traits = std::istream::traits_type;
  const std::ctype<char>& ctype = std::use_facet<std::ctype<char>>(is.getloc());
  std::streambuf* sb = is.rdbuf();
  std::ios::iostate state = std::ios::goodbit;
  unsigned taken = 0;
  Traits::int_type c = sb->sgetc();
  while (taken < n.width && !Traits::eq_int_type(c, Traits::eof()) &&
         !ctype.is(std::ctype_base::space, Traits::to_char_type(c))) {
    n.value = n.value * 16u + static_cast<std::uint32_t>(HexDigitValue(Traits::to_char_type(c)));
    ++taken;
    c = sb->snextc();
  }
  if (Traits::eq_int_type(c, Traits::eof())) {
    state |= std::ios::eofbit;
  }
  if (taken == 0) {
    state |= std::ios::failbit;
  }
  is.width(0);
  is.setstate(state);
  return is;
}

std::ostream& operator<<(std::ostream& os, const HexNumber& n) { return os << n.GetValue(); }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  // Codes taken as signed 8-bit whatever the platform's char, so a byte of
  // 0x80 and up gives its negative code.
  int code = static_cast<signed char>(c);
  if (code >= 'a' && code <= 'z') {
    code -= 'a' - 'A';
  }
  return code - 55;
}
