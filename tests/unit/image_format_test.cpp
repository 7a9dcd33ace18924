// Motorola S-records, raw binary images and the guess at a file's format.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "vela/data/ImageFormat.h"
#include "vela/data/SRecordFile.h"

namespace {

// The limit is the first address that is refused, not the last one allowed. By default the whole
// address space is open.
bool Read(const std::string& text, HexImage& image, HexFileError& error, std::uint64_t limit = addressSpace) {
  std::istringstream is(text);
  return ReadSRecord(is, image, error, limit);
}

// An S-record checksum is the complement of the low byte of the sum, unlike in Intel hex. For the
// S1 line, 0x05 + 0x12 + 0x34 + 0xAA + 0xBB = 0x1B0, and 0xFF - 0xB0 = 0x4F.
TEST(SRecordFile, ReadsEveryDataWidthCountAndEnd) {
  // The same two bytes at 0x1234 (S1), 0x012345 (S2), 0x00023456 (S3), with
  // checksums as srec_cat writes them, lower-case digits and CR-LF line ends.
  const std::string text =
      "S00600004844521B\r\n"
      "S1051234AABB4F\n"
      "S206012345CCDDE7\n"
      "s30700023456eeff7f\n"
      "S5030003F9\n"
      "S9030000FC\n"
      "\n";
  HexImage image;
  HexFileError error;
  ASSERT_TRUE(Read(text, image, error)) << error.line << ": " << error.text;
  EXPECT_EQ(image.Size(), 6u);
  EXPECT_EQ(image.Get(0x1234), 0xAA);
  EXPECT_EQ(image.Get(0x1235), 0xBB);
  EXPECT_EQ(image.Get(0x012345), 0xCC);
  EXPECT_EQ(image.Get(0x00023457), 0xFF);
  // The end record need not match the address width of the data: S7 and S8 are accepted after S1
  // as well.
  for (const char* end : {"S70500000000FA\n", "S804000000FB\n"}) {
    HexImage other;
    EXPECT_TRUE(Read(std::string("S1051234AABB4F\n") + end, other, error)) << end << error.text;
  }
  HexImage six;
  // S6 holds the same count as S5 in three bytes instead of two.
  EXPECT_TRUE(Read("S1051234AABB4F\nS604000001FA\nS9030000FC\n", six, error)) << error.text;
  // srec_cat's files without a start address end with their count.
  HexImage counted;
  EXPECT_TRUE(Read("S1051234AABB4F\nS5030001FB\n", counted, error)) << error.text;
  EXPECT_EQ(counted.Size(), 2u);
}

TEST(SRecordFile, RefusesFaultsNamingTheLine) {
  struct Case {
    std::string text;
    unsigned line;
    std::string error;
  };
  const Case cases[] = {
      {"S1051234AABBF8\nS9030000FC\n", 1, "invalid checksum 0xF8 (0x4F expected)"},
      {"S1061234AABBF9\nS9030000FC\n", 1, "byte count 0x06 does not match the 5 bytes"},
      {"S1051234AABB4F\n", 0, "no end record"},
      {"S1051234AABB4F\nS5030001FB\nS1051236AABB4D\n", 0, "nor a count record S5 or S6 last"},
      {"S9030000FC\nS1051234AABB4F\n", 2, "more records after the end record"},
      {"S1051234AABB4F\nS5030002FA\nS9030000FC\n", 2, "S5 counts 2 data records, the file has 1"},
      {"S4030000FC\n", 1, "S4 is reserved"},
      {":00000001FF\n", 1, "should start with 'S'"},
      {"SX00\n", 1, "record type"},
      {"S1051234AABBF\n", 1, "odd number"},
      {"S1051234AAGBF9\n", 1, "not a hexadecimal digit"},
      {"S10300\n", 1, "record too short"},
      {"S1051234AABB4F\nS1051234AABB4F\nS9030000FC\n", 2, "address 0x01234 is given a second time"},
      {"S30A0001FFFF0001020304EC\nS70500000000FA\n", 1, "data at 0x20000, beyond the last address 0x1FFFF"},
      {"S9040000AA51\n", 1, "S9 end record with data bytes"},
      {"S1" + std::string(600, '0') + "\n", 1, "line longer than"},
  };
  for (const Case& c : cases) {
    HexImage image;
    HexFileError error;
    // With the limit 0x20000, the S3 case places its first byte at 0x1FFFF, which still fits, and
    // fails on the second one at 0x20000.
    EXPECT_FALSE(Read(c.text, image, error, 0x20000)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_NE(error.text.find(c.error), std::string::npos) << c.text << " gave: " << error.text;
  }
}

TEST(SRecordFile, WritesTheNarrowestTypeAndReadsItBack) {
  struct Case {
    std::uint32_t at;
    char dataType;
    const char* end;
  };
  // The highest address decides the type. 32 bytes from 0xFFE0 end at 0xFFFF, the last address of
  // 16 bits, so S1 is enough; 0x1FFE0 needs 24 bits and S2; 0x1FFFFF0 needs S3. The end record
  // follows the same width: S9, S8 or S7.
  for (const Case& c : {Case{0xFFE0, '1', "S9030000FC\n"}, Case{0x1FFE0, '2', "S804000000FB\n"},
                        Case{0x1FFFFF0, '3', "S70500000000FA\n"}}) {
    HexImage image;
    for (std::uint32_t i = 0; i < 0x20; ++i) image.Set(c.at + i, static_cast<std::uint8_t>(i * 7));
    std::ostringstream os;
    WriteSRecord(os, image);
    const std::string text = os.str();
    EXPECT_EQ(text.rfind("S0", 0), 0u);
    EXPECT_NE(text.find(std::string("\nS") + c.dataType), std::string::npos) << text;
    EXPECT_NE(text.find("\nS5030002FA\n"), std::string::npos) << text;  // two records of 16 bytes
    EXPECT_EQ(text.substr(text.size() - std::string(c.end).size()), c.end);
    HexImage back;
    HexFileError error;
    ASSERT_TRUE(Read(text, back, error)) << error.text;
    EXPECT_EQ(back.Runs(), image.Runs());
  }
}

TEST(ImageFormat, BinaryPlacedAtAnAddressAndBoundedAndTheFormatGuessed) {
  HexImage image;
  HexFileError error;
  // Three bytes from 0x1FFFD end at 0x1FFFF, just below the limit. The explicit length 3 is needed
  // because the text contains a zero byte, where a plain C string would end.
  ASSERT_TRUE(ReadBinary(std::string("\x01\x00\xFF", 3), 0x1FFFD, image, error, 0x20000));
  EXPECT_EQ(image.Size(), 3u);
  EXPECT_EQ(image.Get(0x1FFFF), 0xFF);
  EXPECT_EQ(BinaryBytes(image, 0x1FFFD, 0x20000), std::string("\x01\x00\xFF", 3));
  HexImage kept = image;
  // A fourth byte would land on 0x20000. The input is refused as a whole, and the image must be
  // left as it was before the call.
  EXPECT_FALSE(ReadBinary("abcd", 0x1FFFD, image, error, 0x20000));
  EXPECT_EQ(error.text, "4 bytes from 0x1FFFD run to 0x20000, beyond the last address 0x1FFFF");
  EXPECT_EQ(image.Runs(), kept.Runs());

  EXPECT_EQ(GuessImageFormat(":10000000"), ImageFormat::IntelHex);
  EXPECT_EQ(GuessImageFormat("\r\n  S1130000"), ImageFormat::SRecord);
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7F
  // escape.
  EXPECT_EQ(GuessImageFormat(std::string("\x7F" "ELF\x02\x01\x01\x00", 8)), ImageFormat::Binary);
  EXPECT_EQ(GuessImageFormat("\x1B\x02\x03 text with bytes"), ImageFormat::Binary);
  // A leading S is not enough for an S-record; here a letter follows it instead of a type digit.
  EXPECT_EQ(GuessImageFormat("SIR 8 TDI (fe);\n"), ImageFormat::Unknown);
  // Bytes above 0x7F occur in ordinary text, so they do not make a file binary, while the control
  // characters in the cases above do.
  EXPECT_EQ(GuessImageFormat("Straße\n"), ImageFormat::Unknown);
  EXPECT_EQ(GuessImageFormat(""), ImageFormat::Unknown);
}

}  // namespace
