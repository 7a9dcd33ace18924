#ifndef VELA_DATA_HEXNUMBER_H
#define VELA_DATA_HEXNUMBER_H

#include <cstdint>
#include <iosfwd>

// A hexadecimal field of bounded width read from a stream. The width is what
// splits a run of packed digits (as in an Intel hex record) into fields.
class HexNumber {
 public:
  // Precondition width>=1.
  explicit HexNumber(unsigned width) : value(0), width(width) { CheckWidth(); }

  void SetWidth(unsigned width) {
    this->width = width;
    CheckWidth();
  }
  unsigned GetWidth() const { return width; }

  void SetValue(unsigned value) { this->value = value; }
  unsigned GetValue() const { return value; }

  HexNumber& operator=(unsigned value) {
    this->value = value;
    return *this;
  }

 private:
  void CheckWidth() const;

  std::uint32_t value;
  unsigned width;

  friend std::istream& operator>>(std::istream& is, HexNumber& n);
};

// Skips leading whitespace, then takes at most GetWidth() characters, stopping
// early at whitespace or the end of the input. Every character taken enters
// the value through HexDigitValue, digit or not (unsigned 32-bit, wrapping).
// Success or failure shows only in the stream's state; no token gives 0.
std::istream& operator>>(std::istream& is, HexNumber& n);
// Writes the value with the stream's current base, width, fill and case.
std::ostream& operator<<(std::ostream& os, const HexNumber& n);

// '0'-'9' give 0-9; any other character gives its upper-cased (C locale)
// signed code minus 55, so 'A'-'F' and 'a'-'f' give 10-15 and a character that
// is not a digit gives a value outside 0-15 ('G' 16, ':' 3, '!' -22).
int HexDigitValue(char c);

#endif
