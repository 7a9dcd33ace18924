/*
 * Checks the two Intel hex dialects and the HexImage they fill. The standard reader turns records
 * into bytes at absolute addresses, or stops with a line number and a message; the board reader
 * also takes raw records and goes on after an end record. Images are written out, read back and
 * compared by their runs, which covers addresses and contents together. The last test checks how
 * HexImage itself joins and cuts runs.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "vela/data/IntelHexFile.h"

namespace {

// Reads with the default address limit and hands back the image whatever the outcome. A mismatch
// with expectOk is recorded as a failure, but the caller continues.
HexImage ReadStandard(const std::string& text, bool expectOk = true) {
  std::istringstream is(text);
  HexImage image;
  HexFileError error;
  EXPECT_EQ(ReadIntelHex(is, image, error), expectOk) << text << " -> line " << error.line << ": " << error.text;
  return image;
}

TEST(IntelHexFile, StandardRecordTypesPlaceTheData) {
  // 02 moves by segment * 16 and wraps inside its 64 KB; 04 moves by
  // value << 16 and runs on; 03 and 05 are accepted and carry no data.
  const HexImage image = ReadStandard(
      ":0100000041BE\n"
      ":020000021000EC\n"
      ":02FFFF00A1A2BD\n"        // 0x1FFFF, then wraps to 0x10000
      ":020000040002F8\n"
      ":03FFFF00B1B2B3E9\n"      // 0x2FFFF, 0x30000, 0x30001
      ":0400000300001000E9\n"
      ":0400000500001000E7\n"
      ":00000001FF\n");
  // Segment 0x1000 * 16 = 0x10000, so offset 0xFFFF lands on 0x1FFFF and the next byte wraps to
  // 0x10000. After the linear record the base is 2 << 16 = 0x20000, and the bytes run from 0x2FFFF
  // on to 0x30001. That makes 1 + 2 + 3 bytes.
  EXPECT_EQ(image.Size(), 6u);
  EXPECT_EQ(image.Get(0x00000), 0x41);
  EXPECT_EQ(image.Get(0x1FFFF), 0xA1);
  EXPECT_EQ(image.Get(0x10000), 0xA2);
  EXPECT_EQ(image.Get(0x2FFFF), 0xB1);
  EXPECT_EQ(image.Get(0x30001), 0xB3);
}

TEST(IntelHexFile, StandardFaultsNameTheirLine) {
  struct Case {
    std::string text;
    unsigned line;
    std::string error;
  };
  // Character positions count from 1 and include the ':', which puts the G of the second case at
  // 10. The last case has maxHexLineLength digits plus the ':', one character too many.
  const Case cases[] = {
      {":0100000041BF\n:00000001FF\n", 1, "invalid checksum 0xBF (0xBE expected)"},
      {"\n\n:01000000G1BE\n", 3, "character 10 is not a hexadecimal digit"},
      {":0100000041B\n", 1, "odd number of hexadecimal digits"},
      {":00000001\n", 1, "record too short (count, address, type and checksum need 10 digits)"},
      {":020000040001\n", 1, "byte count 0x02 does not match the 1 data bytes on the line"},
      {":01000001FFFF\n", 1, "end-of-file record with 1 data bytes (0 expected)"},
      {":0300000400010FE9\n", 1, "extended linear address record with 3 data bytes (2 expected)"},
      {":00000001FF\n:0100000041BE\n", 2, "more records after the end-of-file record"},
      {":0100000041BE\n", 0, "no end-of-file record (file cut short?)"},
      {"", 0, "no end-of-file record (file cut short?)"},
      {":0100000041BE\n:0100000041BE\n", 2, "address 0x00000 is given a second time"},
      {":020000040001F9\n:01FFFF0041C0\n:00000001FF\n", 2, "data at 0x1FFFF, beyond the last address 0x1FFFE"},
      {":020000040000FA\n:02000006AABB93\n", 2, "record type 0x06 is not an Intel hex type (00 to 05)"},
      {":" + std::string(maxHexLineLength, '0') + "\n", 1, "line longer than 1024 characters"},
  };
  for (const Case& c : cases) {
    std::istringstream is(c.text);
    HexImage image;
    HexFileError error;
    // The limit is one lower than the end of the second 64 KB block, so the byte at 0x10000 +
    // 0xFFFF is the first address refused.
    EXPECT_FALSE(ReadIntelHex(is, image, error, 0x1FFFF)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_EQ(error.text, c.error) << c.text;
  }
}

TEST(IntelHexFile, WrittenFileReadsBackWithLinearRecordsAtEach64K) {
  HexImage image;
  // 16 bytes across 0x10000. They must be split there into 8 and 8, because a record's 16-bit
  // address cannot pass the boundary without a new linear record. The first block needs none,
  // since its upper address half is 0.
  for (std::uint32_t a = 0xFFF8; a < 0x10008; ++a) image.Set(a, static_cast<std::uint8_t>(a));
  image.Set(0x30000, 0x5A);
  std::ostringstream os;
  WriteIntelHex(os, image);
  EXPECT_EQ(os.str(),
            ":08FFF800F8F9FAFBFCFDFEFF25\n"
            ":020000040001F9\n"
            ":080000000001020304050607DC\n"
            ":020000040003F7\n"
            ":010000005AA5\n"
            ":00000001FF\n");
  const HexImage back = ReadStandard(os.str());
  EXPECT_EQ(back.Runs(), image.Runs());
}

TEST(IntelHexFile, BoardRecordsGoThroughTheLibraryReaderBack) {
  HexImage image;
  for (std::uint32_t a = 0xFFFE; a < 0x10012; ++a) image.Set(a, static_cast<std::uint8_t>(a * 3));
  std::vector<unsigned> marks;
  const std::string records = BoardRecords(image, &marks);
  EXPECT_EQ(records.substr(0, 16), ":02FFFE00FAFD0A\n");
  EXPECT_EQ(records.substr(16, 16), ":020000021000EC\n");
  // One mark for each record in turn, giving its count of data bytes and 0 for the segment record.
  // The 20 bytes from 0xFFFE split into 2 up to the 64 KB boundary, then 16 and the remaining 2.
  EXPECT_EQ(marks, (std::vector<unsigned>{2, 0, 16, 2}));
  std::istringstream is(records);
  HexImage back;
  HexFileError error;
  ASSERT_TRUE(ReadBoardHex(is, back, error)) << error.text;
  EXPECT_EQ(back.Runs(), image.Runs());
}

TEST(IntelHexFile, BoardFormatReadsTheRawVariantsAndRefusesWhatDoesNotFit) {
  std::istringstream good(
      "=0200100A0B\n :03002004112233 \r\n:00000001FF\n:020000021000EC\n:0100050041B9\n"
      ":020000040001F9\n:0100060041B8\n");
  HexImage image;
  HexFileError error;
  // The end record in the third line does not stop this reader: the records behind it are still
  // placed. The segment record and the linear one both set the base to 0x10000, so their bytes go
  // to 0x10005 and 0x10006.
  ASSERT_TRUE(ReadBoardHex(good, image, error)) << error.text;
  EXPECT_EQ(image.Size(), 7u);
  EXPECT_EQ(image.Get(0x10006), 0x41);  // the linear address record: 0x10000 as well
  EXPECT_EQ(image.Get(0x11), 0x0B);
  EXPECT_EQ(image.Get(0x22), 0x33);
  EXPECT_EQ(image.Get(0x10005), 0x41);

  struct Case {
    std::string text;
    unsigned line;
    std::string error;
  };
  // In the raw type 4 case the count 2 takes 11 and 22 as data. The 3344 left over is no checksum
  // and no new line, so the line is refused.
  const Case cases[] = {
      {":0100000041BF\n", 1, "invalid checksum"},
      {"\n:00000003FD\n", 2, "invalid tag 0x03"},
      {":0400000500001000E7\n", 1, "invalid tag 0x05"},
      {":0200000411223344\n", 1, "more characters after the record"},  // raw type 4, then more
      {":0100000041BE\n=01000042\n", 2, "address 0x00000 is given a second time"},
      {":0300000210000AE1\n", 1, "extended segment address record with 3 data bytes (2 expected)"},
      {":020000022000DC\n:0100000041BE\n", 2, "data at 0x20000, beyond the last address 0x1FFFF"},
  };
  for (const Case& c : cases) {
    std::istringstream is(c.text);
    HexImage bad;
    // The same error object served the successful read above and serves every case here, so each
    // refusal has to replace both line and text.
    EXPECT_FALSE(ReadBoardHex(is, bad, error, 0x20000)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_EQ(error.text, c.error) << c.text;
  }
}

TEST(HexImage, RunsMergeAndCropCutsAtBothEnds) {
  HexImage image;
  EXPECT_TRUE(image.Set(5, 1));
  EXPECT_TRUE(image.Set(7, 3));
  EXPECT_TRUE(image.Set(6, 2));  // joins both neighbours
  // An address that is already taken is refused and keeps its first value: the crop below still
  // finds 2 at address 6, not 9.
  EXPECT_FALSE(image.Set(6, 9));
  EXPECT_EQ(image.Runs().size(), 1u);
  // End() is one past the last byte, which is at 7. Crop takes its upper bound the same way, so
  // Crop(6, 7) holds address 6 only.
  EXPECT_EQ(image.End(), 8u);
  const HexImage part = image.Crop(6, 7);
  EXPECT_EQ(part.Size(), 1u);
  EXPECT_EQ(part.Get(6), 2);
  EXPECT_TRUE(image.Crop(8, 100).Empty());
}

}  // namespace
