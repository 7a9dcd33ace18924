#ifndef VELA_DATA_BITSTREAM_H
#define VELA_DATA_BITSTREAM_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <type_traits>

// A fixed-length string of bits, packed 32 to a word. Bit 0 is the first bit
// shifted into TDI and the first captured from TDO, and the least significant
// bit of any number packed into the string.
//
// Storage bits at positions >= GetLength() are always 0: whole-word equality,
// copying and exclusive-or depend on it.
class Bitstream {
 public:
  explicit Bitstream(unsigned numBits);
  ~Bitstream();

  // Copies are made by assignment or Clone only.
  Bitstream(const Bitstream&) = delete;
  Bitstream& operator=(const Bitstream& b2);

  unsigned GetLength() const { return numBits; }

  // 0 or 1. Precondition bitIndex<numBits.
  unsigned GetBit(unsigned bitIndex) const;
  // Any non-zero value stores 1. Precondition bitIndex<numBits.
  void SetBit(unsigned bitIndex, unsigned value);

  // Stores consecutive bits from bitIndex on, bit values listed lowest index
  // first; the first value that is neither 0 nor 1 (callers end every list
  // with -1) ends the list and is not stored:
  //   b.SetBits(0, 0,1,1,1,1,1,1,1, -1);   // an 8-bit string holding 0xFE
  // The list is a parameter pack, so it can never be read past its end.
  template <typename... Rest>
  void SetBits(unsigned bitIndex, int bit, Rest... rest) {
    static_assert((std::is_integral_v<Rest> && ...), "SetBits takes a list of int bit values");
    const int values[] = {bit, static_cast<int>(rest)...};
    SetBitList(bitIndex, values, sizeof values / sizeof values[0]);
  }

  // Every bit 0, length unchanged.
  void Clear();

  // Whole 32-bit words, word w holding bits 32w (its least significant bit)
  // to 32w+31, for code that moves long strings a word at a time. A word
  // given to SetWord must have 0 in every position at or past GetLength().
  static unsigned WordCount(unsigned n);
  std::uint32_t GetWord(unsigned w) const;
  void SetWord(unsigned w, std::uint32_t value);

  bool operator==(const Bitstream& b2) const;
  bool operator!=(const Bitstream& b2) const { return !(*this == b2); }

  // True when the bits of this string from pos up to its end appear in b2 from
  // b2Pos on; bits of b2 past that stretch are not looked at. False at once
  // when b2 has fewer bits left than this string. Preconditions pos<numBits
  // and b2Pos<b2.numBits.
  bool Compare(unsigned pos, const Bitstream& b2, unsigned b2Pos) const;

  // The three return a new string that the caller owns and deletes.
  Bitstream* Clone() const;
  // Precondition numBits==b2.numBits.
  Bitstream* Xor(const Bitstream& b2) const;
  // b2 in the low positions, this string above it: in shift order the bits of
  // b2 leave first.
  Bitstream* Concat(const Bitstream& b2) const;

  // The bits as '0'/'1', highest index first, then a line end (with flush).
  std::ostream& Print(std::ostream& os) const;

 private:
  // (WordCount above: a 0-bit string still owns one word.)
  static std::uint32_t* AllocateWords(unsigned numBits);
  // A new string for Clone, Xor and Concat; stops the program like
  // AllocateWords when there is no memory for it.
  static Bitstream* NewString(unsigned numBits);

  void SetBitList(unsigned bitIndex, const int* values, std::size_t count);

  unsigned numBits;
  std::uint32_t* bits;
};

std::ostream& operator<<(std::ostream& os, const Bitstream& b);

namespace vela {

// Ends the program when a bit string's word array cannot be allocated: a
// fatal error naming the size, then exit status 1.
[[noreturn]] void BitstreamAllocationFailed(unsigned numBits, unsigned numWords);

}  // namespace vela

#endif
