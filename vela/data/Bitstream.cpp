/*
 * Holds a bit string as an array of 32-bit words owned by the object, bit i being bit i % 32 of
 * word i / 32. The constructor obtains zeroed words through AllocateWords, and Clone, Xor and
 * Concat build their results through NewString; both end the program when memory runs out, so
 * callers get no null to test. Single-bit access checks its index, while comparison, copying,
 * exclusive-or and joining work on whole words. That works only while the unused high bits of the
 * last word stay 0, so code writing to the array directly must keep them so.
 */
#include "vela/data/Bitstream.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <ostream>

#include "vela/support/Check.h"
#include "vela/support/Report.h"

namespace {

constexpr unsigned bitsPerWord = 32;

}  // namespace

namespace vela {

void BitstreamAllocationFailed(unsigned numBits, unsigned numWords) {
  vela::ReportFatalAndEnd(vela::ProcessReporter(), "Bitstream: cannot allocate ", numWords, " words for a string of ",
                    numBits, " bits\n");
}

}  // namespace vela

// Rounds up by subtracting before dividing, since n + 31 would wrap for lengths near the top of
// unsigned. 32 bits give 31 / 32 + 1 = 1 word and 33 give 2; for 0 nothing is subtracted and the
// result is 1.
unsigned Bitstream::WordCount(unsigned n) { return (n - (n != 0 ? 1 : 0)) / bitsPerWord + 1; }

std::uint32_t* Bitstream::AllocateWords(unsigned numBits) {
  const unsigned numWords = WordCount(numBits);
  // Zeroed, so the string starts out satisfying the invariant.
  std::uint32_t* words = new (std::nothrow) std::uint32_t[numWords]();
  if (words == nullptr) {
    vela::BitstreamAllocationFailed(numBits, numWords);
  }
  return words;
}

Bitstream* Bitstream::NewString(unsigned numBits) {
  Bitstream* b = new (std::nothrow) Bitstream(numBits);
  if (b == nullptr) {
    vela::BitstreamAllocationFailed(numBits, WordCount(numBits));
  }
  return b;
}

Bitstream::Bitstream(unsigned numBits) : numBits(numBits), bits(AllocateWords(numBits)) {}

Bitstream::~Bitstream() {
  delete[] bits;
  bits = nullptr;
}

unsigned Bitstream::GetBit(unsigned bitIndex) const {
  VELA_CHECK(bitIndex<numBits);
  return (bits[bitIndex / bitsPerWord] >> (bitIndex % bitsPerWord)) & 1u;
}

void Bitstream::SetBit(unsigned bitIndex, unsigned value) {
  VELA_CHECK(bitIndex<numBits);
  const std::uint32_t mask = std::uint32_t{1} << (bitIndex % bitsPerWord);
  if (value != 0) {
    bits[bitIndex / bitsPerWord] |= mask;
  } else {
    bits[bitIndex / bitsPerWord] &= ~mask;
  }
}

void Bitstream::SetBitList(unsigned bitIndex, const int* values, std::size_t count) {
  // The count bounds the loop even if no terminator is in the list. Each bit goes through SetBit,
  // so a list running past the string's end fails its check.
  for (std::size_t k = 0; k < count && (values[k] == 0 || values[k] == 1); ++k) {
    SetBit(bitIndex++, static_cast<unsigned>(values[k]));
  }
}

std::uint32_t Bitstream::GetWord(unsigned w) const {
  VELA_CHECK(w<WordCount(numBits));
  return bits[w];
}

void Bitstream::SetWord(unsigned w, std::uint32_t value) {
  VELA_CHECK(w<WordCount(numBits));
  const unsigned usedBits = numBits - w * bitsPerWord;
  // For a 40-bit string, word 1 has 8 used bits, so the value must be below 256. A full word is
  // accepted first because shifting a 32-bit value by 32 or more is undefined.
  VELA_CHECK(usedBits>=bitsPerWord || (value >> usedBits)==0);
  bits[w] = value;
}

void Bitstream::Clear() { std::fill(bits, bits + WordCount(numBits), 0u); }

bool Bitstream::operator==(const Bitstream& b2) const {
  if (numBits != b2.numBits) {
    return false;
  }
  for (unsigned w = WordCount(numBits); w-- > 0;) {
    if (bits[w] != b2.bits[w]) {
      return false;
    }
  }
  return true;
}

bool Bitstream::Compare(unsigned pos, const Bitstream& b2, unsigned b2Pos) const {
  VELA_CHECK(pos<numBits);
  VELA_CHECK(b2Pos<b2.numBits);
  if (numBits - pos > b2.numBits - b2Pos) {
    return false;
  }
  for (unsigned k = 0; pos + k < numBits; ++k) {
    if (GetBit(pos + k) != b2.GetBit(b2Pos + k)) {
      return false;
    }
  }
  return true;
}

Bitstream& Bitstream::operator=(const Bitstream& b2) {
  if (this == &b2) {
    return *this;
  }
  const unsigned numWords = WordCount(b2.numBits);
  // The array is kept when the word count agrees, as from 40 to 50 bits; otherwise the new one is
  // obtained before the old is deleted.
  if (numWords != WordCount(numBits)) {
    std::uint32_t* words = AllocateWords(b2.numBits);
    delete[] bits;
    bits = words;
  }
  numBits = b2.numBits;
  std::copy(b2.bits, b2.bits + numWords, bits);
  return *this;
}

Bitstream* Bitstream::Clone() const {
  Bitstream* copy = NewString(numBits);
  *copy = *this;
  return copy;
}

Bitstream* Bitstream::Xor(const Bitstream& b2) const {
  VELA_CHECK(numBits==b2.numBits);
  Bitstream* result = NewString(numBits);
  for (unsigned w = 0; w < WordCount(numBits); ++w) {
    result->bits[w] = bits[w] ^ b2.bits[w];
  }
  return result;
}

Bitstream* Bitstream::Concat(const Bitstream& b2) const {
  // A joined length past 32 bits would wrap and make the result too short.
  VELA_CHECK(numBits <= UINT_MAX - b2.numBits);
  Bitstream* result = NewString(numBits + b2.numBits);
  // Word by word: b2's words as they are, then this string's words shifted up
  // by b2's length. Both sources are 0 past their lengths, so or-ing the
  // shifted pieces in never sets a bit outside the result.
  std::copy(b2.bits, b2.bits + WordCount(b2.numBits), result->bits);
  const unsigned wordShift = b2.numBits / bitsPerWord;
  const unsigned bitShift = b2.numBits % bitsPerWord;
  const unsigned resultWords = WordCount(result->numBits);
  // With b2 of 40 bits and this string of 30, wordShift is 1 and bitShift 8: the low 24 bits land
  // in word 1 and the other 6 in word 2. An empty string must skip the loop, because its one word
  // could fall past the result, as when b2 has exactly 32 bits.
  for (unsigned w = 0; w < WordCount(numBits) && numBits != 0; ++w) {
    result->bits[w + wordShift] |= bits[w] << bitShift;
    // A bitShift of 0 has no spill, and would make the right shift an undefined 32. When there is
    // no further result word, the bits left out are all 0.
    if (bitShift != 0 && w + wordShift + 1 < resultWords) {
      result->bits[w + wordShift + 1] |= bits[w] >> (bitsPerWord - bitShift);
    }
  }
  return result;
}

std::ostream& Bitstream::Print(std::ostream& os) const {
  for (unsigned i = numBits; i-- > 0;) {
    os << (GetBit(i) != 0 ? '1' : '0');
  }
  return os << std::endl;
}

std::ostream& operator<<(std::ostream& os, const Bitstream& b) { return b.Print(os); }
