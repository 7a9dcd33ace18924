/*
 * Pins down Bitstream, a string of bits packed into 32-bit words, through its public calls and its
 * printed text. Most tests build operands with FromText, which takes the highest index first as
 * printing does, run one operation, and compare the result by text or by operator==. Lengths
 * cluster around 32 because faults in masking, shifting and copying show where a second word
 * begins. The death tests at the end run their statements in child processes and match what is
 * written to stderr as the child stops.
 */
#include "vela/data/Bitstream.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "vela/support/Report.h"

namespace {

// Builds a string from its printed form: highest index first.
std::unique_ptr<Bitstream> FromText(const std::string& text) {
  auto b = std::make_unique<Bitstream>(static_cast<unsigned>(text.size()));
  for (unsigned i = 0; i < text.size(); ++i) {
    // The leftmost character goes to the highest index: for "1011", i = 0 sets bit 3, i = 1 leaves
    // bit 2 clear, and i = 3 sets bit 0.
    b->SetBit(static_cast<unsigned>(text.size()) - 1 - i, text[i] == '1' ? 1 : 0);
  }
  return b;
}

// Printing ends the line itself, which is why the expected texts below carry a "\n".
std::string Printed(const Bitstream& b) {
  std::ostringstream os;
  os << b;
  return os.str();
}

TEST(Bitstream, ZeroLengthStringHasNoBitsButCompares) {
  Bitstream empty(0);
  EXPECT_EQ(empty.GetLength(), 0u);
  EXPECT_EQ(Printed(empty), "\n");
  EXPECT_TRUE(empty == Bitstream(0));
  EXPECT_FALSE(empty == Bitstream(1));
  empty.Clear();
  EXPECT_EQ(Printed(empty), "\n");
}

TEST(Bitstream, NewStringIsAllZero) {
  // One bit, then one below, at and above a full word, and 488 bits, which take 16 words with 8
  // bits used in the last.
  for (unsigned n : {1u, 31u, 32u, 33u, 488u}) {
    Bitstream b(n);
    EXPECT_EQ(Printed(b), std::string(n, '0') + "\n") << n;
  }
}

TEST(Bitstream, BitsLandAtTheirIndexAcrossTheWordBoundary) {
  Bitstream b(33);
  b.SetBit(32, 1);
  b.SetBit(0, 7);  // any non-zero value stores 1
  EXPECT_EQ(b.GetBit(32), 1u);
  // Bit 31 is the last of word 0 and bit 32 the first of word 1, so a carry between words would
  // show here.
  EXPECT_EQ(b.GetBit(31), 0u);
  EXPECT_EQ(b.GetBit(0), 1u);
  EXPECT_EQ(Printed(b), "1" + std::string(31, '0') + "1\n");
  b.SetBit(32, 0);
  EXPECT_EQ(b.GetBit(32), 0u);
  EXPECT_TRUE(b == *FromText(std::string(32, '0') + "1"));
}

TEST(Bitstream, PrintShowsTheHighestIndexFirst) {
  Bitstream b(8);
  // The first argument is the starting index and the values go upward from it: bit 0 gets 0 and
  // bits 1 to 7 get 1, so the zero is printed last.
  b.SetBits(0, 0, 1, 1, 1, 1, 1, 1, 1, -1);
  EXPECT_EQ(Printed(b), "11111110\n");
  std::ostringstream os;
  EXPECT_EQ(&b.Print(os), &os);
}

TEST(Bitstream, SetBitsStopsAtTheFirstValueThatIsNotABit) {
  Bitstream b(8);
  // With the end marker first, nothing is stored and the ones after it are ignored.
  b.SetBits(0, -1, 1, 1);
  EXPECT_TRUE(b == Bitstream(8));

  b.SetBits(2, 1, 1, 2, 1, 1, -1);  // 2 ends the list like -1
  EXPECT_EQ(Printed(b), "00001100\n");

  // Bits outside the written range keep their values: bit 3 drops to 0 and bit 4 rises to 1, while
  // bit 2 stays set from the call before.
  b.SetBits(3, 0, 1, -1);
  EXPECT_EQ(Printed(b), "00010100\n");

  // A list without its end marker stops at its last value.
  b.SetBits(6, 1, 1);
  // The two values fill indexes 6 and 7, the last of the string; a third would reach index 8,
  // which the death test below shows is refused.
  EXPECT_EQ(Printed(b), "11010100\n");
}

TEST(Bitstream, ClearZeroesEveryWordAndKeepsTheLength) {
  // 39 ones occupy all of word 0 and seven bits of word 1, so clearing just the first word would
  // fail.
  auto b = FromText("1" + std::string(38, '1'));
  b->Clear();
  EXPECT_EQ(b->GetLength(), 39u);
  EXPECT_TRUE(*b == Bitstream(39));
}

TEST(Bitstream, EqualityNeedsEqualLengthAndBits) {
  EXPECT_TRUE(*FromText("1011") == *FromText("1011"));
  EXPECT_FALSE(*FromText("1011") == *FromText("01011"));  // same words, other length
  // The operands differ in bit 40 here and in bit 0 on the next line, so a comparison that skips
  // either word gives a wrong answer.
  EXPECT_FALSE(*FromText("1" + std::string(40, '0')) == *FromText(std::string(41, '0')));
  EXPECT_FALSE(*FromText(std::string(40, '0') + "1") == *FromText(std::string(41, '0')));
  EXPECT_TRUE(*FromText("0111") != *FromText("1111"));
}

struct CompareCase {
  const char* pattern;  // printed form, highest index first
  unsigned pos;
  const char* other;
  unsigned otherPos;
  bool expected;
};

// Compare matches this string from pos up to its end against the other from otherPos on. For "101"
// at 0 in "1010" at 1, bits 0, 1, 2 (1, 0, 1) meet bits 1, 2, 3 (1, 0, 1). If the other ends
// before the tail does, the result is false, as with 32 ones against 20.
TEST(Bitstream, CompareLooksForTheTailOfThisStringInTheOther) {
  const std::string ones32(32, '1');
  const CompareCase cases[] = {
      {"101", 0, "101", 0, true},
      {"101", 0, "1101", 0, true},    // bits of the other past the tail are not looked at
      {"101", 0, "0100", 0, false},
      {"101", 0, "1010", 1, true},    // found at an offset
      {"101", 1, "010", 0, true},     // tail "10" of the pattern
      {"101", 0, "01", 0, false},     // the other is too short
      {"101", 0, "1101", 2, false},   // too few bits left after otherPos
      {ones32.c_str(), 0, "11111111111111111111", 0, false},
  };
  for (const CompareCase& c : cases) {
    EXPECT_EQ(FromText(c.pattern)->Compare(c.pos, *FromText(c.other), c.otherPos), c.expected)
        << c.pattern << " at " << c.pos << " in " << c.other << " at " << c.otherPos;
  }
}

TEST(Bitstream, ShortPatternMatchesTheStartOfALongCapture) {
  Bitstream pattern(28);
  Bitstream capture(488);
  for (unsigned i = 0; i < 28; i += 3) {
    pattern.SetBit(i, 1);
    capture.SetBit(i, 1);
  }
  // Bit 28 shares word 0 with the pattern but lies past its end, so a match requires masking that
  // word rather than comparing it whole.
  for (unsigned i = 28; i < 488; i += 5) {
    capture.SetBit(i, 1);
  }
  EXPECT_TRUE(pattern.Compare(0, capture, 0));
  // The pattern's set bits are multiples of 3, so its bit 26 is 0 and this one change breaks the
  // match.
  capture.SetBit(26, 1);
  EXPECT_FALSE(pattern.Compare(0, capture, 0));
}

TEST(Bitstream, AssignmentCopiesLengthAndBits) {
  auto twenty = FromText("10000000000000000011");
  auto forty = FromText("1" + std::string(30, '0') + "101010101");
  auto ten = FromText("0111111111");

  Bitstream target(10);
  target = *twenty;  // same word count
  EXPECT_EQ(target.GetLength(), 20u);
  EXPECT_TRUE(target == *twenty);

  target = *forty;  // needs a second word
  EXPECT_EQ(target.GetLength(), 40u);
  EXPECT_TRUE(target == *forty);

  target = *ten;  // back to one word: no stale high bits
  EXPECT_EQ(target.GetLength(), 10u);
  EXPECT_TRUE(target == *ten);
  EXPECT_EQ(Printed(target), "0111111111\n");

  // Self-assignment must keep the contents; releasing the old words before copying would lose
  // them.
  Bitstream& self = target;
  target = self;
  EXPECT_TRUE(target == *ten);

  Bitstream zero(0);
  target = zero;
  EXPECT_TRUE(target == zero);
}

TEST(Bitstream, CloneIsAnIndependentCopy) {
  auto original = FromText("1100" + std::string(36, '1'));
  // Clone returns a raw pointer that the caller owns, as do Xor and Concat below; the unique_ptr
  // frees it.
  std::unique_ptr<Bitstream> copy(original->Clone());
  EXPECT_TRUE(*copy == *original);
  copy->SetBit(39, 0);
  EXPECT_EQ(original->GetBit(39), 1u);
}

TEST(Bitstream, XorIsWordwiseAndLeavesTheOperandsAlone) {
  // 36 bits put the top four in word 1: 1100 xor 1010 gives 0110 there, and the lowest two, 01 xor
  // 11, give 10.
  const std::string a = "1100" + std::string(30, '1') + "01";
  const std::string b = "1010" + std::string(30, '0') + "11";
  auto left = FromText(a);
  auto right = FromText(b);
  std::unique_ptr<Bitstream> x(left->Xor(*right));
  EXPECT_EQ(Printed(*x), "0110" + std::string(30, '1') + "10\n");
  EXPECT_TRUE(*left == *FromText(a));
  EXPECT_TRUE(*right == *FromText(b));

  // The same object serves as both operands, and the result is all zero at the full length.
  std::unique_ptr<Bitstream> none(left->Xor(*left));
  EXPECT_TRUE(*none == Bitstream(36));
}

TEST(Bitstream, ConcatPutsTheArgumentLow) {
  Bitstream a(3);
  // Values are listed lowest index first, so b prints as "10". Joined under a's "101" it takes
  // bits 0 and 1, and a moves up to bits 2 to 4.
  a.SetBits(0, 1, 0, 1, -1);
  Bitstream b(2);
  b.SetBits(0, 0, 1, -1);
  std::unique_ptr<Bitstream> ab(a.Concat(b));
  EXPECT_EQ(ab->GetLength(), 5u);
  EXPECT_EQ(Printed(*ab), "10110\n");
  EXPECT_EQ(Printed(a), "101\n");
  EXPECT_EQ(Printed(b), "10\n");

  Bitstream c(1);
  c.SetBit(0, 1);
  std::unique_ptr<Bitstream> abc(ab->Concat(c));
  EXPECT_EQ(Printed(*abc), "101101\n");  // c lowest, b above it, a on top
}

TEST(Bitstream, ConcatAcrossWordsAndWithEmptyStrings) {
  // 23 bits over 30: the seam lies inside word 0, so the two lowest bits of high land at 30 and 31
  // and the rest spill into word 1.
  const std::string high = "1" + std::string(20, '0') + "11";
  const std::string low = "11" + std::string(25, '0') + "101";
  std::unique_ptr<Bitstream> joined(FromText(high)->Concat(*FromText(low)));
  EXPECT_TRUE(*joined == *FromText(high + low));

  Bitstream empty(0);
  std::unique_ptr<Bitstream> left(empty.Concat(*FromText(low)));
  std::unique_ptr<Bitstream> right(FromText(low)->Concat(empty));
  EXPECT_TRUE(*left == *FromText(low));
  EXPECT_TRUE(*right == *FromText(low));
  std::unique_ptr<Bitstream> none(empty.Concat(empty));
  EXPECT_TRUE(*none == empty);
}

TEST(Bitstream, ConcatShiftsWholeWordsAtEveryOffset) {
  // Ones with a few zeros, so that any bit moved to the wrong place or left
  // set past the end shows in the word-by-word comparison.
  auto text = [](unsigned n, unsigned seed) {
    std::string t;
    // One character in five is a zero. Seed 1 puts them at i = 2, 7, 12 and seed 3 at 1, 6, 11, so
    // the two halves cannot be mistaken for each other.
    for (unsigned i = 0; i < n; ++i) t += (i * 7 + seed) % 5 == 0 ? '0' : '1';
    return t;
  };
  for (unsigned highLength : {0u, 1u, 31u, 32u, 33u, 64u, 95u}) {
    // A low length of 32 or 64 puts the seam on a word boundary, where no shift within a word is
    // needed; its neighbours need the smallest and largest shifts.
    for (unsigned lowLength : {0u, 1u, 5u, 31u, 32u, 33u, 63u, 64u, 65u}) {
      const std::string high = text(highLength, 1), low = text(lowLength, 3);
      std::unique_ptr<Bitstream> joined(FromText(high)->Concat(*FromText(low)));
      EXPECT_TRUE(*joined == *FromText(high + low)) << highLength << " over " << lowLength;
    }
  }
}

TEST(Bitstream, WordsHoldThirtyTwoBitsLowestFirst) {
  Bitstream b(40);
  b.SetWord(0, 0x80000001u);
  // A 40-bit string uses 8 bits of word 1, which 0xA5 (10100101) just fits.
  b.SetWord(1, 0xA5u);
  EXPECT_EQ(Printed(b), "10100101" "10000000000000000000000000000001\n");
  EXPECT_EQ(b.GetWord(1), 0xA5u);
  // Even an empty string counts one word.
  EXPECT_EQ(Bitstream::WordCount(0), 1u);
  EXPECT_EQ(Bitstream::WordCount(32), 1u);
  EXPECT_EQ(Bitstream::WordCount(33), 2u);
}

TEST(BitstreamDeathTest, PreconditionsAreCheckedInEveryBuild) {
  Bitstream b(8);
  Bitstream other(9);
  EXPECT_DEATH(b.SetBit(8, 1), "bitIndex<numBits");
  EXPECT_DEATH(b.GetBit(8), "bitIndex<numBits");
  // Indexes 6 and 7 are valid; the third value reaches 8 and stops the program.
  EXPECT_DEATH(b.SetBits(6, 1, 1, 1, -1), "bitIndex<numBits");
  EXPECT_DEATH(b.Compare(8, other, 0), "pos<numBits");
  EXPECT_DEATH(b.Compare(0, other, 9), "b2Pos<b2.numBits");
  EXPECT_DEATH(b.Xor(other), "numBits==b2.numBits");
  EXPECT_DEATH(b.GetWord(1), "w<WordCount");
  EXPECT_DEATH(b.SetWord(0, 0x100), "usedBits>=bitsPerWord");  // a bit past the length
}

TEST(BitstreamDeathTest, FailedAllocationStopsTheProgram) {
  // Calling the failure handler directly tests its message and exit status without exhausting
  // memory.
  EXPECT_EXIT(vela::BitstreamAllocationFailed(488, 16), ::testing::ExitedWithCode(1),
              ::testing::Eq(vela::ProcessReporter().GetName() +
                            " FATAL ERROR: Bitstream: cannot allocate 16 words for a string of 488 bits\n"
                            "Abnormal termination of program\n"));
}

}  // namespace
