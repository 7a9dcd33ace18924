// RAM download and upload through the CPLD's boundary-scan register on the
// simulated board, for both chips.
#include "vela/board/XC95Port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "common/BoardFixture.h"
#include "vela/driver/PortDriver.h"
#include "vela/sim/SimBoard.h"
#include "vela/sim/SimTap.h"

namespace {

using vela::sim::Chip;

// The text of one data record, checksum included.
std::string Record(unsigned address, const std::vector<unsigned>& bytes, unsigned type = 0) {
  char buf[16];
  // The sum starts with the count, both address bytes and the type. Address bits above 16 only add
  // multiples of 0x100, which the final mask drops, so callers may pass a full RAM address.
  unsigned sum = static_cast<unsigned>(bytes.size()) + (address >> 8) + (address & 0xFF) + type;
  std::string text = ":";
  std::snprintf(buf, sizeof buf, "%02X%04X%02X", static_cast<unsigned>(bytes.size()), address & 0xFFFF, type);
  text += buf;
  for (unsigned b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    text += buf;
    sum += b;
  }
  // The checksum is the two's complement of the sum's low byte: Record(0x10, {0x11}) sums to 01 +
  // 10 + 11 = 0x22 and ends in DE. The outer mask turns 0x100 into 00 when the low byte is already
  // zero.
  std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return text + buf + "\n";
}

// Test data that shows misplaced bytes: 37 is odd, so up to 256 values in a row all differ.
// Bytes(0x11, 3) gives 0x11, 0x36, 0x5B.
std::vector<unsigned> Bytes(unsigned first, unsigned count) {
  std::vector<unsigned> bytes;
  for (unsigned i = 0; i < count; ++i) bytes.push_back((first + 37 * i) & 0xFF);
  return bytes;
}

class RamTransfer : public ::testing::TestWithParam<Chip>, protected vela::test::OnSimBoard {
 protected:
  RamTransfer() : OnSimBoard(GetParam()) {}
  void TearDown() override {
    EXPECT_EQ(sim.GetBusConflicts(), 0u);
    EXPECT_EQ(sim.GetTapState(), vela::sim::TapTestLogicReset);  // every transfer ends with a reset
  }

  // The end address is exclusive: 0x1230 to 0x1250 gives two records of 16 bytes. The check is an
  // EXPECT because ASSERT macros return without a value and cannot stand in a function that
  // returns a string.
  std::string Upload(unsigned lo, unsigned hi) {
    std::ostringstream os;
    EXPECT_TRUE(board.UploadRAM(os, lo, hi));
    return os.str();
  }
  bool Download(const std::string& text) {
    std::istringstream is(text);
    return board.DownloadRAM(is);
  }
};

TEST_P(RamTransfer, DownloadedRecordsComeBackInTheUpload) {
  const std::vector<unsigned> first = Bytes(0x11, 16), second = Bytes(0xC3, 16);
  ASSERT_TRUE(Download(Record(0x1230, first) + Record(0x1240, second) + ":00000001FF\n"));
  for (unsigned i = 0; i < 16; ++i) {
    EXPECT_EQ(sim.GetRamByte(0x1230 + i), first[i]);
    EXPECT_EQ(sim.GetRamByte(0x1240 + i), second[i]);
  }
  // The upload writes data records only; the end record of the downloaded text has no counterpart
  // here.
  EXPECT_EQ(Upload(0x1230, 0x1250), Record(0x1230, first) + Record(0x1240, second));
  EXPECT_EQ(errText.str(), "");
}

// The callbacks in place of the '.' marks: each record is told as it is
// moved, and a cancel stops the transfer before the next one; the transfer
// then ends as a whole one does (TearDown checks the TAP reset).
TEST_P(RamTransfer, CallbacksTellEachRecordAndACancelStopsBeforeTheNext) {
  const std::vector<unsigned> first = Bytes(0x11, 16), second = Bytes(0xC3, 8), third = Bytes(0x5A, 16);
  std::streambuf* savedCerr = std::cerr.rdbuf();
  std::ostringstream marks;
  std::cerr.rdbuf(marks.rdbuf());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
  XC95Port::TransferCallbacks callbacks;
  callbacks.progress = [&](std::uint64_t records, std::uint64_t bytes) { told.emplace_back(records, bytes); };
  callbacks.cancel = [&] { return told.size() == 2; };
  std::istringstream in(Record(0x1230, first) + Record(0x1240, second) + Record(0x1250, third) + ":00000001FF\n");
  const XC95Port::TransferResult down = board.DownloadRAM(in, callbacks);

  told.clear();
  std::ostringstream out;
  const XC95Port::TransferResult up = board.UploadRAM(out, 0x1230, 0x1260, callbacks);
  std::cerr.rdbuf(savedCerr);

  EXPECT_TRUE(down.ok && down.cancelled);
  EXPECT_EQ(down.records, 2u);
  EXPECT_EQ(down.bytes, 24u);
  EXPECT_EQ(sim.GetRamByte(0x1247), second[7]);
  EXPECT_NE(sim.GetRamByte(0x1250), third[0]);  // never written
  EXPECT_TRUE(up.ok && up.cancelled);
  EXPECT_EQ((std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 16}, {2, 32}}), told);
  std::vector<unsigned> secondRecord = second;
  for (unsigned i = 8; i < 16; ++i) secondRecord.push_back(sim.GetRamByte(0x1240 + i));
  EXPECT_EQ(out.str(), Record(0x1230, first) + Record(0x1240, secondRecord));
  EXPECT_EQ(marks.str(), "");
  EXPECT_EQ(errText.str(), "");
}

TEST_P(RamTransfer, RecordAcross64KReachesA16AndRoundTripsThroughASegmentRecord) {
  const std::vector<unsigned> bytes = Bytes(0x5A, 16);
  // The address field holds 16 bits, but the data runs on to 0x10007: the first eight bytes land
  // at 0xFFF8 to 0xFFFF, the other eight from 0x10000 on, where A16 must be set.
  ASSERT_TRUE(Download(Record(0xFFF8, bytes)));
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(sim.GetRamByte(0xFFF8 + i), bytes[i]) << i;

  const std::string uploaded = Upload(0xFFF0, 0x10010);
  // Upload records start at multiples of 16, so the one downloaded record comes back as two
  // halves, each filled up with the zeros of RAM that was never written.
  std::vector<unsigned> low(8, 0), high(8, 0);
  low.insert(low.end(), bytes.begin(), bytes.begin() + 8);
  high.insert(high.begin(), bytes.begin() + 8, bytes.end());
  high.resize(16);
  // Addresses from 0x10000 on follow an extended segment address record.
  EXPECT_EQ(uploaded, Record(0xFFF0, low) + ":020000021000EC\n" + Record(0x0000, high));

  // The uploaded file downloads to the same places.
  for (unsigned a = 0xFFF0; a < 0x10010; ++a) sim.SetRamByte(a, 0);
  // A marker for a lost segment: the last uploaded record carries address 0000, and if its segment
  // record were ignored, its first byte, 0x82, would replace the 0x77.
  sim.SetRamByte(0x0000, 0x77);
  ASSERT_TRUE(Download(uploaded));
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(sim.GetRamByte(0xFFF8 + i), bytes[i]) << i;
  EXPECT_EQ(sim.GetRamByte(0x0000), 0x77);  // nothing wrapped into the first 64 KB
  EXPECT_EQ(errText.str(), "");
}

TEST_P(RamTransfer, BadChecksumInTheSecondRecordStoresTheFirstOnly) {
  std::string bad = Record(0x20, {0x22});
  // The last character is the line end, so this changes the digit before it. The checksum BD
  // becomes BE, still valid hex, so the record fails on its sum and not on a bad character.
  bad[bad.size() - 2] ^= 1;  // wrong checksum digit
  ::testing::internal::CaptureStderr();
  // The download still returns true; a bad record shows only in the messages and the error count.
  EXPECT_TRUE(Download(Record(0x10, {0x11}) + bad + Record(0x30, {0x33})));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), ".\n");
  EXPECT_EQ(sim.GetRamByte(0x10), 0x11);
  EXPECT_EQ(sim.GetRamByte(0x20), 0x00);
  EXPECT_EQ(sim.GetRamByte(0x30), 0x00);  // not read after the bad record
  EXPECT_EQ(errText.str(), " MAJOR ERROR: hex record: invalid checksum\n");
  EXPECT_EQ(err.GetNumErrors(VelaErrorMajor), 1);
}

TEST_P(RamTransfer, LastRecordWithoutLineEndIsStored) {
  std::string last = Record(0x40, {0xAB, 0xCD});
  // Takes off the line end, so the record is finished by the end of the stream.
  last.pop_back();
  EXPECT_TRUE(Download(Record(0x30, {0x01}) + last));
  EXPECT_EQ(sim.GetRamByte(0x30), 0x01);
  EXPECT_EQ(sim.GetRamByte(0x40), 0xAB);
  EXPECT_EQ(sim.GetRamByte(0x41), 0xCD);
  EXPECT_EQ(errText.str(), "");
}

TEST_P(RamTransfer, RecordCutShortIsDroppedWithoutMessage) {
  // The cut record announces two bytes but holds one and a half. Even its complete byte 0xAB must
  // not reach 0x40, so nothing is written before the whole record is in.
  EXPECT_TRUE(Download(Record(0x30, {0x01}) + ":02004000ABC"));
  EXPECT_EQ(sim.GetRamByte(0x30), 0x01);
  EXPECT_EQ(sim.GetRamByte(0x40), 0x00);
  EXPECT_EQ(errText.str(), "");
}

TEST_P(RamTransfer, EndRecordAloneStoresNothing) {
  ::testing::internal::CaptureStderr();
  const std::uint64_t edges = sim.GetTckRisingEdges();
  EXPECT_TRUE(Download(":00000001FF\n"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), ".\n");
  EXPECT_GT(sim.GetTckRisingEdges(), edges);  // the transfer was opened and closed
  EXPECT_EQ(sim.GetRamByte(0), 0x00);
}

// A stream that failed before the download (a file that did not open) is
// the fatal stream error, not an empty file; a good stream's state comes
// back to the caller as the reads left it.
TEST_P(RamTransfer, AStreamThatAlreadyFailedIsTheFatalStreamError) {
  // The statement runs in a child process, since a fatal error ends the program. Its messages go
  // to stderr because that is the text the macro matches; errText would be lost with the child.
  // Should the download return, exit code 0 makes the test fail.
  EXPECT_EXIT(
      {
        VelaError onStderr(std::cerr);
        XC95Port reporting(&onStderr, 1);
        std::ifstream missing("/nonexistent-folder/none.hex");
        reporting.DownloadRAM(missing);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "error reading stream");
  std::istringstream is(Record(0x30, {0x01}) + ":00000001FF\n");
  EXPECT_TRUE(board.DownloadRAM(is));
  EXPECT_TRUE(is.eof());
  EXPECT_EQ(sim.GetRamByte(0x30), 0x01);
}

TEST_P(RamTransfer, SegmentRecordPastTheRamIsAMajorErrorAndStoresNothingThere) {
  // Segment 0x2000 times 16 is 0x20000 = 131072, one past the last RAM address. With only 17
  // address lines that would select address 0, so the zero there shows that the write was refused.
  EXPECT_TRUE(Download(":020000022000DC\n" + Record(0x0000, {0x99})));
  EXPECT_EQ(sim.GetRamByte(0), 0x00);  // would have wrapped to address 0
  EXPECT_EQ(errText.str(), " MAJOR ERROR: hex record: 1 bytes at address 131072 reach past the RAM's last address 131071\n");
}

// Files of 32-bit generators set the upper address bits with extended
// linear address records: applied where the data stays in the RAM, a major
// error naming the record where it would not.
TEST_P(RamTransfer, ExtendedLinearAddressRecordsPlaceTheData) {
  // The value of a linear record is the upper 16 bits of the address: 0001 puts the byte of
  // address field 0x20 at 0x10020. The first record's 0000 leaves 0x10 where it is.
  ASSERT_TRUE(Download(":020000040000FA\n" + Record(0x10, {0x11}) + ":020000040001F9\n" + Record(0x20, {0x22}) +
                       ":00000001FF\n"));
  EXPECT_EQ(sim.GetRamByte(0x10), 0x11);
  EXPECT_EQ(sim.GetRamByte(0x10020), 0x22);
  EXPECT_EQ(sim.GetRamByte(0x00), 0x00);
  EXPECT_EQ(sim.GetRamByte(0x20), 0x00);
  EXPECT_EQ(errText.str(), "");

  // A microcontroller's file: code, then configuration words at 0x300000.
  ASSERT_TRUE(Download(":020000040000FA\r\n" + Record(0x40, {0x44}) + ":020000040030CA\r\n" + Record(0, {0x99})));
  // Data before the refused record stays stored; the data record after it is not written at
  // address 0. The lines end in CR LF here, yet the message quotes the record without the CR.
  EXPECT_EQ(sim.GetRamByte(0x40), 0x44);
  EXPECT_EQ(sim.GetRamByte(0x00), 0x00);
  EXPECT_EQ(errText.str(), " MAJOR ERROR: hex record: extended linear address record :020000040030CA in line 3 "
                           "puts the data past the RAM's last address 131071\n");
}

TEST_P(RamTransfer, StartAddressRecordsAreRefusedByLineAndType) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {Record(0x10, {0x11}) + "\n" + Record(0, {0, 0, 0, 0}, 3), " MAJOR ERROR: hex record: invalid tag 03 in line 3\n"},
      {Record(0x10, {0x11}) + Record(0, {0, 0, 1, 0}, 5), " MAJOR ERROR: hex record: invalid tag 05 in line 2\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream messages;
    VelaError fresh(messages);  // an error already counted would end the next download at once
    XC95Port other(&fresh, 1);
    std::istringstream is(c.text + Record(0x20, {0x22}));
    EXPECT_TRUE(other.DownloadRAM(is));
    EXPECT_EQ(messages.str(), c.message);
    EXPECT_EQ(sim.GetRamByte(0x10), 0x11);
    EXPECT_EQ(sim.GetRamByte(0x20), 0x00);
  }
}

TEST_P(RamTransfer, UploadCoversWholeRecordsFromTheAlignedStart) {
  struct Case {
    unsigned lo, hi;
    std::vector<unsigned> starts;
  };
  // The start is rounded down and the last record is completed: 0x13 to 0x20 gives the record at
  // 0x10, and 0x00 to 0x21 gives a third full record for the single byte at 0x20. Equal bounds
  // give no record.
  const Case cases[] = {{0x13, 0x20, {0x10}}, {0x00, 0x21, {0x00, 0x10, 0x20}}, {0x20, 0x20, {}}};
  // The pattern is nonzero and different at each of these addresses, so neither unwritten RAM nor
  // a shifted read can pass for it.
  for (unsigned a = 0; a < 0x30; ++a) sim.SetRamByte(a, a ^ 0x5C);
  for (const Case& c : cases) {
    std::string expected;
    for (unsigned start : c.starts) {
      std::vector<unsigned> bytes;
      for (unsigned a = start; a < start + 16; ++a) bytes.push_back(a ^ 0x5C);
      expected += Record(start, bytes);
    }
    ::testing::internal::CaptureStderr();
    const std::uint64_t edges = sim.GetTckRisingEdges();
    EXPECT_EQ(Upload(c.lo, c.hi), expected) << c.lo << ".." << c.hi;
    // One dot per record and no line end after them, unlike the download.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(c.starts.size(), '.'));
    // Even the empty range clocks the TAP.
    EXPECT_GT(sim.GetTckRisingEdges(), edges);
  }
  EXPECT_EQ(errText.str(), "");
}

TEST_P(RamTransfer, StuckAddressLineReadsFFWithOneMinorErrorPerByte) {
  for (unsigned a = 0; a < 16; ++a) sim.SetRamByte(a, 0x40 + a);
  sim.SetAddressLineStuck(2, 1);
  std::vector<unsigned> expected;
  // Bit 2 is clear in 0 to 3 and 8 to 11, which makes the eight minor errors counted below. Each
  // of these bytes is given as 0xFF instead of the value found at the wrong address.
  for (unsigned a = 0; a < 16; ++a) expected.push_back((a & 4) ? 0x40 + a : 0xFF);
  EXPECT_EQ(Upload(0, 16), Record(0, expected));  // checksum over the 0xFF bytes
  EXPECT_EQ(err.GetNumErrors(VelaErrorMinor), 8);
  EXPECT_THAT(errText.str(), ::testing::StartsWith(" MINOR ERROR: specified memory address = 0 but actual address = 4\n"));
}

TEST_P(RamTransfer, UploadPastTheRamIsClampedAndEnds) {
  for (unsigned a = 0x1FFF0; a < 0x20000; ++a) sim.SetRamByte(a, a & 0xFF);
  std::vector<unsigned> bytes;
  for (unsigned a = 0x1FFF0; a < 0x20000; ++a) bytes.push_back(a & 0xFF);
  // The end is cut to 131072, exclusive, which leaves one record. An address stepped by 16 towards
  // UINT_MAX would wrap to 0 before passing it, so this also checks that the upload ends.
  EXPECT_EQ(Upload(0x1FFF0, UINT_MAX), ":020000021000EC\n" + Record(0xFFF0, bytes));
  EXPECT_EQ(errText.str(),
            " MINOR ERROR: upload end address 4294967295 is past the RAM's last address; uploading up to 131072\n");
  // A start past the RAM gives no text at all, not even a segment record, and still counts as
  // success.
  EXPECT_EQ(Upload(UINT_MAX, UINT_MAX), "");
}

TEST_P(RamTransfer, FileOperationsAnnounceAndMoveTheRecords) {
  // One pair of files per chip: the cases may run at the same time.
  const std::string chip = GetParam() == Chip::XC95108 ? "95108" : "9572";
  const std::string hexPath = ::testing::TempDir() + "xc95_ram_in_" + chip + ".hex";
  const std::string outPath = ::testing::TempDir() + "xc95_ram_out_" + chip + ".hex";
  {
    std::ofstream f(hexPath);
    f << Record(0x100, Bytes(1, 16));
  }
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(board.DownloadRAMFromFile(hexPath));
  EXPECT_TRUE(board.UploadRAMToFile(outPath, 0x100, 0x110));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Downloading hex records from " + hexPath + " into Vela Board RAM\n.\n" + "Uploading hex records to " +
                outPath + " from Vela Board RAM\n.");
  std::ifstream f(outPath);
  std::stringstream text;
  text << f.rdbuf();
  EXPECT_EQ(text.str(), Record(0x100, Bytes(1, 16)));
  std::remove(hexPath.c_str());
  std::remove(outPath.c_str());
}

// Windows files have no such mode bits.
#ifndef _WIN32
TEST_P(RamTransfer, UploadFileIsCreatedWithMode0644) {
  const std::string chip = GetParam() == Chip::XC95108 ? "95108" : "9572";
  const std::string outPath = ::testing::TempDir() + "xc95_ram_mode_" + chip + ".hex";
  // A file left by an earlier run would keep its own mode, so it has to go for the upload to
  // create a new one.
  std::remove(outPath.c_str());
  const mode_t previous = ::umask(0);  // nothing masked: the mode asked for is the mode given
  ::testing::internal::CaptureStderr();
  // The result is only kept here and checked after the umask is back, as the umask holds for the
  // whole process.
  const bool uploaded = board.UploadRAMToFile(outPath, 0, 16);
  ::testing::internal::GetCapturedStderr();
  ::umask(previous);
  EXPECT_TRUE(uploaded);
  struct stat info {};
  ASSERT_EQ(::stat(outPath.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  std::remove(outPath.c_str());
}
#endif

#ifndef _WIN32  // /dev/full and file size limits are POSIX's
// A write that fails (full disk, file size limit) is reported with its
// cause, and the file the user had stays as it was.
TEST_P(RamTransfer, FailedUploadWriteIsReportedAndKeepsTheOldFile) {
  ::testing::internal::CaptureStderr();
  // Opening /dev/full succeeds but writing to it fails with "no space left", so the error comes
  // from the write itself.
  EXPECT_FALSE(board.UploadRAMToFile("/dev/full", 0, 16));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errText.str(), " MAJOR ERROR: could not write /dev/full: No space left on device\n");

  // mkdtemp replaces the six X in place, so the name must be a writable array.
  char folder[] = "/tmp/xc95_ram_full_XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string outPath = std::string(folder) + "/ram.hex";
  std::ofstream(outPath) << "old\n";
  errText.str("");
  rlimit previous{};
  ::getrlimit(RLIMIT_FSIZE, &previous);
  rlimit limit = previous;
  // A record of 16 bytes takes 44 characters with its line end, and 16 times 44 is 704, so the
  // write breaks off partway. Only the soft limit is lowered, because an unprivileged process
  // could not raise the hard one again. Going past the limit also raises SIGXFSZ, which by default
  // ends the process; the message can appear only where that signal is ignored or handled.
  limit.rlim_cur = 512;  // 16 records are 704 bytes
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::testing::internal::CaptureStderr();
  const bool uploaded = board.UploadRAMToFile(outPath, 0, 0x100);
  ::testing::internal::GetCapturedStderr();
  ::setrlimit(RLIMIT_FSIZE, &previous);
  EXPECT_FALSE(uploaded);
  EXPECT_EQ(errText.str(), " MAJOR ERROR: could not write " + outPath + ": File too large\n");
  std::ifstream in(outPath);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "old\n");
  std::remove(outPath.c_str());
  // rmdir removes only an empty folder, so its success shows that the failed upload left nothing
  // beside the old file.
  EXPECT_EQ(::rmdir(folder), 0) << "temporary file left behind";
}
#endif

#ifndef _WIN32  // POSIX links and modes
// The upload replaces the file a link points to and keeps its mode.
TEST_P(RamTransfer, UploadThroughALinkKeepsTheLinkAndTheMode) {
  char folder[] = "/tmp/xc95_ram_link_XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string target = std::string(folder) + "/ram.hex", link = std::string(folder) + "/link.hex";
  std::ofstream(target) << "old\n";
  // 0600 differs from the 0644 of a newly created upload file, so a mode that was not carried over
  // would show.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  // The link's target is relative and is resolved from the link's own folder, not from the working
  // directory.
  ASSERT_EQ(::symlink("ram.hex", link.c_str()), 0);
  sim.SetRamByte(0, 0x42);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(board.UploadRAMToFile(link, 0, 16));
  ::testing::internal::GetCapturedStderr();
  struct stat info {};
  // lstat looks at the link itself; stat on the link would follow it and could not tell whether it
  // had been replaced by a plain file.
  ASSERT_EQ(::lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  std::ifstream in(target);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<unsigned> bytes(16, 0);
  bytes[0] = 0x42;
  EXPECT_EQ(text.str(), Record(0, bytes));
  std::remove(link.c_str());
  std::remove(target.c_str());
  EXPECT_EQ(::rmdir(folder), 0);
}
#endif

// Runs every RamTransfer test once per chip. The function names the cases after the chip;
// googletest allows only letters, digits and underscores in such names.
INSTANTIATE_TEST_SUITE_P(BothChips, RamTransfer, ::testing::Values(Chip::XC95108, Chip::XC9572),
                         [](const ::testing::TestParamInfo<Chip>& info) {
                           return info.param == Chip::XC95108 ? std::string("XC95108") : std::string("XC9572");
                         });

}  // namespace
