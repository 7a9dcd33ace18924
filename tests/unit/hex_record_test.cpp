#include "vela/data/HexRecord.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Copies the data through the const index operator, staying below GetLength() because a larger
// index aborts. The bytes widen to unsigned, so a failed comparison prints numbers instead of
// characters.
std::vector<unsigned> Bytes(const HexRecord& rec) {
  std::vector<unsigned> bytes;
  for (unsigned i = 0; i < rec.GetLength(); ++i) bytes.push_back(rec[i]);
  return bytes;
}

std::string Written(const HexRecord& rec) {
  std::ostringstream os;
  os << rec;
  return os.str();
}

// Makes `rec` two data bytes, AB 01, at 0x1234; its checksum not yet computed.
void SetDataAt1234(HexRecord& rec) {
  rec.SetType(DataRecord);
  rec.SetAddress(0x1234);
  rec.SetLength(2);
  rec[0] = 0xAB;
  rec[1] = 0x01;
}

// What one read must leave in the record. Length, address and data are expected for failed reads
// too: they show how far the reader got, with data bytes that were not reached left at 0.
struct ReadCase {
  const char* input;
  HexRecordStatus status;
  HexRecordType type;
  unsigned length;
  unsigned address;
  std::vector<unsigned> data;
};

// The checksum makes all bytes sum to 0 modulo 256. For :0100000041BE the sum before it is 0x01 +
// 0x41 = 0x42, and 0x100 - 0x42 = 0xBE.
TEST(HexRecord, ReadsOneRecord) {
  const ReadCase cases[] = {
      {":0100000041BE", HexNoError, DataRecord, 1, 0, {0x41}},
      {":0100000041be", HexNoError, DataRecord, 1, 0, {0x41}},
      {":00000001FF", HexNoError, EndRecord, 0, 0, {}},
      {":020000021000EC", HexNoError, ExtSegAddrRecord, 2, 0, {0x10, 0x00}},
      {":03FFF00001020308", HexNoError, DataRecord, 3, 0xFFF0, {1, 2, 3}},
      {"\n\n   \n:0100000041BE\n", HexNoError, DataRecord, 1, 0, {0x41}},
      {": 01 0000 00 41 BE", HexNoError, DataRecord, 1, 0, {0x41}},
      {":\n01\n0000\n00\n41\nBE", HexNoError, DataRecord, 1, 0, {0x41}},
      // A field cut short by whitespace is taken with the digits it has.
      {":1 0000 00 41 BE", HexNoError, DataRecord, 1, 0, {0x41}},
      // Raw data: no type field when the start is not ':', no checksum.
      {"=0200100A0B", HexNoError, RawDataRecord, 2, 0x10, {0x0A, 0x0B}},
      {"=000000", HexNoError, RawDataRecord, 0, 0, {}},
      // Type 4 read from the type field is raw data as well: no checksum.
      {":020000044142", HexNoError, RawDataRecord, 2, 0, {0x41, 0x42}},
      // A character that is not a digit enters the value: G0 is 256, stored as
      // its low byte, and the checksum agrees.
      {":01000000G0FF", HexNoError, DataRecord, 1, 0, {0x00}},

      {":0100000041BF", HexChecksumError, NoRecord, 1, 0, {0x41}},
      {":0100000041GE", HexChecksumError, NoRecord, 1, 0, {0x41}},
      {":01000000 41", HexChecksumError, NoRecord, 1, 0, {0x41}},  // cut before checksum
      {":00000003FD", HexTagError, NoRecord, 0, 0, {}},
      {":00123403B7", HexTagError, NoRecord, 0, 0x1234, {}},  // earlier fields keep their values
      {":00000005FB", HexTagError, NoRecord, 0, 0, {}},
      {":000000FF01", HexTagError, NoRecord, 0, 0, {}},
      {":000000GG", HexTagError, NoRecord, 0, 0, {}},
      {":010000", HexTagError, NoRecord, 1, 0, {0}},
      {":01000000", HexDataError, NoRecord, 1, 0, {0}},
      {":0300000041", HexDataError, NoRecord, 3, 0, {0x41, 0, 0}},
      {":01", HexAddressError, NoRecord, 1, 0, {0}},
      {":", HexLengthError, NoRecord, 0, 0, {}},
      {"x", HexLengthError, NoRecord, 0, 0, {}},
      // A byte count above two digits' reach never sizes the buffer.
      {":GG0000000000", HexLengthError, NoRecord, 0, 0, {}},  // 272
      {":!!0000000000", HexLengthError, NoRecord, 0, 0, {}},  // wraps to near 2^32
      {":1!0000000000", HexLengthError, NoRecord, 0, 0, {}},
      {":0G0000", HexTagError, NoRecord, 16, 0, std::vector<unsigned>(16, 0)},  // 16 is in range
  };
  for (const ReadCase& c : cases) {
    // Each case gets its own stream and record, so neither stream state nor fields carry over from
    // a failed case.
    std::istringstream is(c.input);
    HexRecord rec;
    is >> rec;
    EXPECT_EQ(rec.GetStatus(), c.status) << c.input;
    EXPECT_EQ(rec.GetType(), c.type) << c.input;
    EXPECT_EQ(rec.GetLength(), c.length) << c.input;
    EXPECT_EQ(rec.GetAddress(), c.address) << c.input;
    EXPECT_EQ(Bytes(rec), c.data) << c.input;
    EXPECT_EQ(rec.IsError(), c.status != HexNoError) << c.input;
  }
}

// Blank input is the normal way for a read loop to finish, so it must differ from a lone ':',
// which has started a record and gives HexLengthError. A caller has to look at the type as well as
// the status to tell that nothing was read.
TEST(HexRecord, EndOfInputIsNoRecordWithoutError) {
  for (const char* input : {"", "\n", "  \n\n "}) {
    std::istringstream is(input);
    HexRecord rec;
    is >> rec;
    EXPECT_EQ(rec.GetStatus(), HexNoError);
    EXPECT_EQ(rec.GetType(), NoRecord);
    EXPECT_TRUE(is.eof());
  }
}

// In contrast to a complete last record, one that is cut short also sets failbit, so a loop that
// tests only the stream stops here too.
TEST(HexRecord, RecordCutByTheEndOfInputLeavesTheStreamAtEndOfFile) {
  for (const char* input : {":010000", ":01000000", ":"}) {
    std::istringstream is(input);
    HexRecord rec;
    is >> rec;
    EXPECT_TRUE(rec.IsError()) << input;
    EXPECT_TRUE(is.eof()) << input;
    EXPECT_TRUE(is.fail()) << input;
  }
}

// The record text is valid, but a stream that has already failed delivers no character. That is
// reported as an error, not as the quiet end of input.
TEST(HexRecord, FailedStreamGivesColonError) {
  std::istringstream is(":00000001FF");
  is.setstate(std::ios::failbit);
  HexRecord rec;
  is >> rec;
  EXPECT_EQ(rec.GetStatus(), HexColonError);
  EXPECT_EQ(rec.GetType(), NoRecord);
}

TEST(HexRecord, ReadsAFileRecordByRecord) {
  std::istringstream is(":0100000041BE\n=0200100A0B\n:00000001FF\n");
  const HexRecordType expected[] = {DataRecord, RawDataRecord, EndRecord};
  for (HexRecordType type : expected) {
    HexRecord rec;
    is >> rec;
    EXPECT_EQ(rec.GetType(), type);
    EXPECT_FALSE(rec.IsError());
    EXPECT_FALSE(is.fail());
  }
  // Only the newline after the end record is left. The fourth read skips it, meets the end of the
  // input and yields no record.
  HexRecord last;
  is >> last;
  EXPECT_EQ(last.GetType(), NoRecord);
  EXPECT_FALSE(last.IsError());
  EXPECT_TRUE(is.eof());
}

// A ':' type-4 record whose line ends in two more digits that make its
// checksum is the standard extended linear address record; any other
// ':' type-4 record stays raw data, and what follows its data stays in the
// stream for the next record.
TEST(HexRecord, ExtendedLinearAddressRecordsAreToldFromRawData) {
  // In the first rows the bytes 02, 04 and 01 sum to 0x07, so the matching checksum is 0x100 -
  // 0x07 = 0xF9. The two digits are consumed only when they match and end the line; otherwise they
  // must show up in rest.
  const struct {
    const char* input;
    bool linear;
    std::vector<unsigned> data;
    const char* rest;  // what the next read starts with
  } cases[] = {
      {":020000040001F9\n:00000001FF\n", true, {0x00, 0x01}, "\n:00000001FF\n"},
      {":020000040001F9\r\n", true, {0x00, 0x01}, "\r\n"},
      {":020000040001F9", true, {0x00, 0x01}, ""},
      {":020000040001f9 \n", false, {0x00, 0x01}, "f9 \n"},  // a blank before the line end: not exactly two digits
      {":020000040001F8\n", false, {0x00, 0x01}, "F8\n"},     // not the checksum
      {":020000040001F9AB\n", false, {0x00, 0x01}, "F9AB\n"}, // more than two digits
      {":02001004AABB\n", false, {0xAA, 0xBB}, "\n"},
      {":02001004AABB0010030CC\n", false, {0xAA, 0xBB}, "0010030CC\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::istringstream is(c.input);
    HexRecord rec;
    is >> rec;
    EXPECT_FALSE(rec.IsError());
    // The type is RawDataRecord in both cases, so the type alone cannot tell an address record
    // from data. Code that stores bytes has to ask IsData() or IsExtLinearAddress().
    EXPECT_EQ(rec.GetType(), RawDataRecord);
    EXPECT_EQ(rec.IsExtLinearAddress(), c.linear);
    EXPECT_EQ(rec.IsData(), !c.linear);
    EXPECT_EQ(Bytes(rec), c.data);
    std::string rest;
    // A record that ends with the input may leave eofbit set, and getline would then take nothing.
    // The '\0' delimiter makes it run across newlines to the end of the text.
    is.clear();
    std::getline(is, rest, '\0');
    EXPECT_EQ(rest, c.rest);
    if (c.linear) {
      EXPECT_EQ(Written(rec), ":020000040001F9\n");
    }
  }
}

TEST(HexRecord, NewRecordIsEmptyAndInvalid) {
  HexRecord rec;
  EXPECT_EQ(rec.GetType(), NoRecord);
  EXPECT_EQ(rec.GetLength(), 0u);
  EXPECT_EQ(rec.GetAddress(), 0u);
  EXPECT_EQ(rec.GetStatus(), HexNoError);
  // With length and address 0, 0xFD is the checksum that goes with a type byte of 3, as in
  // :00000003FD above.
  EXPECT_EQ(rec.GetChecksum(), 0xFD);
  EXPECT_FALSE(rec.IsValid());
  EXPECT_FALSE(rec.IsData());
}

// Only the type is set here; the status stays at its initial HexNoError. Data and validity differ
// for the end and segment address records, which are valid but carry nothing to store.
TEST(HexRecord, TypeDecidesDataAndValidity) {
  const struct {
    HexRecordType type;
    bool data;
    bool valid;
  } cases[] = {{DataRecord, true, true},
               {EndRecord, false, true},
               {ExtSegAddrRecord, false, true},
               {NoRecord, false, false},
               {RawDataRecord, true, true}};
  for (const auto& c : cases) {
    HexRecord rec;
    rec.SetType(c.type);
    EXPECT_EQ(rec.IsData(), c.data) << c.type;
    EXPECT_EQ(rec.IsValid(), c.valid) << c.type;
  }
}

TEST(HexRecord, ChecksumMakesTheRecordSumToZero) {
  HexRecord rec;
  SetDataAt1234(rec);
  rec.ComputeChecksum();
  EXPECT_EQ(rec.GetChecksum(), 0x0C);

  rec.SetAddress(0x11234);  // only the low 16 bits are summed
  rec.ComputeChecksum();
  EXPECT_EQ(rec.GetChecksum(), 0x0C);

  rec.SetType(RawDataRecord);
  rec.ComputeChecksum();
  EXPECT_EQ(rec.GetChecksum(), 0);

  HexRecord full;  // 255 bytes of 0xFF: the sum wraps many times
  full.SetType(DataRecord);
  full.SetLength(255);
  for (unsigned i = 0; i < 255; ++i) full[i] = 0xFF;
  full.ComputeChecksum();
  EXPECT_EQ((0xFF + 0xFF * 255 + full.GetChecksum()) % 256, 0);
}

// Growing from 3 to 4 does not keep the 7 at index 2. Set the length before filling in the data,
// since every later call discards it.
TEST(HexRecord, SetLengthReplacesTheBufferWithZeroes) {
  HexRecord rec;
  rec.SetLength(3);
  rec[2] = 7;
  rec.SetLength(4);
  EXPECT_EQ(Bytes(rec), (std::vector<unsigned>{0, 0, 0, 0}));
  rec.SetLength(0);
  EXPECT_EQ(rec.GetLength(), 0u);
}

TEST(HexRecord, WritesUpperCaseHexWithTheStoredChecksum) {
  HexRecord rec;
  SetDataAt1234(rec);
  rec.ComputeChecksum();
  EXPECT_EQ(Written(rec), ":02123400AB010C\n");

  rec[1] = 0x02;  // the writer does not recompute
  EXPECT_EQ(Written(rec), ":02123400AB020C\n");

  HexRecord end;
  end.SetType(EndRecord);
  end.ComputeChecksum();
  EXPECT_EQ(Written(end), ":00000001FF\n");
}

// A length alone does not make a record: while the type is NoRecord, not even the ':' or the
// newline is written.
TEST(HexRecord, NoRecordWritesNothing) {
  HexRecord rec;
  rec.SetLength(1);
  EXPECT_EQ(Written(rec), "");
}

TEST(HexRecord, WriterLeavesTheStreamInUpperCaseHex) {
  HexRecord end;
  end.SetType(EndRecord);
  end.ComputeChecksum();
  std::ostringstream os;
  // Base, capitals and the fill character '0' all persist after the record: 0xab in three columns
  // comes out as 0AB. Code that goes on to print decimal numbers to the same stream has to reset
  // them.
  os << end << std::setw(3) << 0xab;
  EXPECT_EQ(os.str(), ":00000001FF\n0AB");
}

TEST(HexRecord, WrittenRecordReadsBack) {
  HexRecord out;
  out.SetType(DataRecord);
  out.SetAddress(0xBEEF);
  out.SetLength(16);
  // Multiples of 17 run from 0x00, 0x11 up to 0xFF, so each of the 16 hex digits is written and
  // read once in both positions of a byte.
  for (unsigned i = 0; i < 16; ++i) out[i] = static_cast<unsigned char>(i * 17);
  out.ComputeChecksum();
  std::istringstream is(Written(out));
  HexRecord in;
  is >> in;
  EXPECT_EQ(in.GetStatus(), HexNoError);
  EXPECT_EQ(in.GetType(), DataRecord);
  EXPECT_EQ(in.GetAddress(), 0xBEEFu);
  EXPECT_EQ(Bytes(in), Bytes(out));
  EXPECT_EQ(in.GetChecksum(), out.GetChecksum());
}

// The status is held as int so that the table can include values outside the enumeration, below
// and above it. These must still give a text.
TEST(HexRecord, StatusTexts) {
  const struct {
    int status;
    const char* text;
  } cases[] = {{0, "no error"},         {1, "should start with ':'"}, {2, "invalid length"},
               {3, "invalid address"},  {4, "invalid tag"},           {5, "invalid hex data"},
               {6, "invalid checksum"}, {7, "unknown error"},         {-1, "unknown error"},
               {99, "unknown error"}};
  for (const auto& c : cases) {
    HexRecord rec;
    rec.SetStatus(static_cast<HexRecordStatus>(c.status));
    EXPECT_STREQ(rec.GetErrMsg(), c.text) << c.status;
  }
}

// Inputs of arbitrary characters: every read ends, takes at least one
// character or fails the stream, and never sizes a buffer past 255 bytes.
TEST(HexRecord, ArbitraryInputNeverRunsAway) {
  const std::string alphabet = ":0123456789abcdefABCDEFGgz=!. \n\t\x80\xff";
  std::uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed, so every run tests the same inputs and a
  // failure can be repeated. The upper half is returned because the low bits of such a generator
  // repeat after short periods.
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int round = 0; round < 2000; ++round) {
    std::string input;
    const unsigned size = next() % 120;
    for (unsigned i = 0; i < size; ++i) input += alphabet[next() % alphabet.size()];
    std::istringstream is(input);
    unsigned reads = 0;
    while (!is.fail()) {
      // Each read that does not fail the stream must take a character, so size + 1 reads are the
      // most that can happen. ASSERT leaves the test at once, which keeps a reader that makes no
      // progress from looping forever.
      ASSERT_LE(++reads, input.size() + 1) << input;
      HexRecord rec;
      is >> rec;
      EXPECT_LE(rec.GetLength(), 255u) << input;
      if (rec.IsValid()) {
        EXPECT_FALSE(rec.IsError()) << input;
      }
      if (rec.IsError()) {
        EXPECT_FALSE(rec.IsValid()) << input;
      }
      // A record that ends exactly with the input sets eofbit without failbit, which the loop
      // condition does not see.
      if (is.eof()) break;
    }
  }
}

TEST(HexRecordDeathTest, IndexOutOfRangeIsAnInternalError) {
  HexRecord rec;
  rec.SetLength(2);
  const HexRecord& constRec = rec;
  // Both overloads of the index operator are checked. Length 2 allows 0 and 1, so 2 is the first
  // index refused. Each statement runs in a child process, so the abort does not end the test
  // itself.
  EXPECT_DEATH(rec[2] = 1, "index<length");
  EXPECT_DEATH(static_cast<void>(constRec[2]), "index<length");
}

}  // namespace
