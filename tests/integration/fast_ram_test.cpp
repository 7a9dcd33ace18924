// Fast RAM transfers on the simulated board, for both chips: what they write
// and read agrees with the board's own download and upload, they cost the
// accesses they should, and they end cleanly when stopped.
#include "vela/board/FastRAM.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "vela/board/XC95Port.h"
#include "common/BoardFixture.h"
#include "common/FastRamCheck.h"
#include "vela/data/HexImage.h"
#include "vela/data/IntelHexFile.h"
#include "vela/driver/PortDriver.h"
#include "vela/driver/RecordingDriver.h"
#include "vela/sim/SimBoard.h"
#include "vela/sim/SimTap.h"

namespace {

using vela::sim::Chip;
using vela::test::RandomBytes;

class FastRam : public ::testing::TestWithParam<Chip> {
 protected:
  vela::sim::SimBoard sim{GetParam()};
  vela::RecordingDriver recorder{vela::passThrough, sim};
  vela::ScopedPortDriver guard{recorder};
  std::ostringstream errText;
  VelaError err{errText};
  XC95Port board{&err, 1};

  unsigned BsrLength() const { return GetParam() == Chip::XC95108 ? 324u : 216u; }
  // The messages so far; the counts start again (the board's download
  // refuses to start over errors left standing).
  std::string TakeErrors() {
    std::string text = errText.str();
    errText.str("");
    err.SetNumErrors(VelaErrorMinor, 0);
    err.SetNumErrors(VelaErrorMajor, 0);
    return text;
  }
};

// Without the recorder: the board's own transfers of 4 KB make tens of
// millions of accesses.
class FastRamCrossPaths : public ::testing::TestWithParam<Chip>, protected vela::test::OnSimBoard {
 protected:
  FastRamCrossPaths() : OnSimBoard(GetParam()) {}
};

// 4 KB across the 64 KB boundary, where the address's bit 16 changes.
TEST_P(FastRamCrossPaths, RandomImageWrittenFastReadsBackByExactSequenceUpload) {
  vela::test::CheckFastWriteExactSequenceRead(sim, board, 0xF800, RandomBytes(4096, 21));
  EXPECT_EQ(errText.str(), "");
}

TEST_P(FastRamCrossPaths, RandomImageDownloadedReadsBackFast) {
  vela::test::CheckExactSequenceWriteFastRead(sim, board, 0xF800, RandomBytes(4096, 22));
  EXPECT_EQ(errText.str(), "");
}

// A write is three scans of the register, each with the four steps back to
// Shift-DR, one write per TCK edge and nothing read; a read is one such scan
// with the 25 sampled address and data cells read.
TEST_P(FastRam, AccessesPerByteWrittenAndRead) {
  const std::vector<std::uint8_t> bytes = RandomBytes(3, 5);
  FastWriteRAM(board, 0x100, bytes.data(), 0);  // every transfer below starts from Test-Logic-Reset
  auto writeCost = [&](std::size_t n) {
    recorder.ClearAccesses();
    FastWriteRAM(board, 0x100, bytes.data(), n);
    return recorder.GetAccesses().size();
  };
  std::vector<std::uint8_t> read(3);
  auto readCost = [&](std::size_t n, std::size_t& reads) {
    recorder.ClearAccesses();
    FastReadRAM(board, 0x100, read.data(), n);
    reads = recorder.CountAccesses(vela::PortAccess::Read, 0x379);
    return recorder.GetAccesses().size();
  };
  const std::size_t scan = 2 * (BsrLength() + 4);
  EXPECT_EQ(writeCost(3) - writeCost(2), 3 * scan);
  EXPECT_EQ(writeCost(2) - writeCost(1), 3 * scan);
  std::size_t reads3 = 0, reads2 = 0, reads1 = 0;
  EXPECT_EQ(readCost(3, reads3) - readCost(2, reads2), scan + 25);
  EXPECT_EQ(readCost(2, reads2) - readCost(1, reads1), scan + 25);
  EXPECT_EQ(reads3 - reads2, 25u);
  EXPECT_EQ(reads1, 25u) << "only the sample cells are read, once per byte";
  EXPECT_EQ(recorder.CountAccesses(vela::PortAccess::Read, 0x37A), 1u) << "the control register is read once";
  EXPECT_TRUE(std::vector<std::uint8_t>(read.begin(), read.begin() + 1) ==
              std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 1));
}

// A stuck address line: the same minor errors, in the same order, and the
// same 0xFF bytes from both reads; writes under it land where the board's
// own writes land.
TEST_P(FastRam, StuckAddressLineGivesTheSameErrorsOnBothPaths) {
  const std::vector<std::uint8_t> bytes = RandomBytes(64, 7);
  vela::test::ExactSequenceWrite(board, vela::test::ImageOf(0, bytes));
  sim.SetAddressLineStuck(3, 1);
  TakeErrors();
  const std::vector<std::uint8_t> exact = vela::test::ExactSequenceRead(board, 0, 64);
  const std::string exactErrors = TakeErrors();
  std::vector<std::uint8_t> fast(64);
  const RAMTransferResult result = FastReadRAM(board, 0, fast.data(), fast.size());
  EXPECT_EQ(result.bytesDone, 64u);
  EXPECT_EQ(TakeErrors(), exactErrors);
  EXPECT_TRUE(fast == exact);
  EXPECT_THAT(exactErrors, ::testing::StartsWith(
                                   " MINOR ERROR: specified memory address = 0 but actual address = 8\n"));
  EXPECT_EQ(fast[0], 0xFF);
  EXPECT_EQ(fast[8], bytes[8]);

  // Writes: each path under the fault, then the RAM seen without it.
  const std::vector<std::uint8_t> image = RandomBytes(32, 8);
  auto ramAfter = [&](bool fastPath) {
    for (std::uint32_t a = 0; a < 64; ++a) sim.SetRamByte(a, 0);
    sim.SetAddressLineStuck(3, 1);
    TakeErrors();
    if (fastPath) {
      FastWriteRAM(board, 16, image.data(), image.size());
    } else {
      vela::test::ExactSequenceWrite(board, vela::test::ImageOf(16, image));
    }
    sim.ClearAddressLineFault();
    std::vector<std::uint8_t> ram;
    for (std::uint32_t a = 0; a < 64; ++a) ram.push_back(sim.GetRamByte(a));
    return ram;
  };
  EXPECT_TRUE(ramAfter(true) == ramAfter(false));
}

// A callback that says stop: the transfer ends after that byte, deselects
// the RAM and resets the TAP, and says how far it got.
TEST_P(FastRam, StopAfterAByteEndsCleanly) {
  const std::vector<std::uint8_t> bytes = RandomBytes(40, 9);
  std::vector<std::uint64_t> seen;
  const RAMTransferResult written = FastWriteRAM(board, 0x200, bytes.data(), bytes.size(), [&](std::uint64_t n) {
    seen.push_back(n);
    return n < 10;
  });
  EXPECT_FALSE(written.complete);
  EXPECT_EQ(written.bytesDone, 10u);
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen.back(), 10u);
  EXPECT_EQ(sim.GetRamByte(0x200 + 9), bytes[9]);
  EXPECT_EQ(sim.GetRamByte(0x200 + 10), 0u) << "nothing written after the stop";
  EXPECT_EQ(sim.GetTapState(), vela::sim::TapTestLogicReset);

  std::vector<std::uint8_t> read(40, 0xAA);
  seen.clear();
  const RAMTransferResult got = FastReadRAM(board, 0x200, read.data(), read.size(), [&](std::uint64_t n) {
    seen.push_back(n);
    return n < 5;
  });
  EXPECT_FALSE(got.complete);
  EXPECT_EQ(got.bytesDone, 5u);
  EXPECT_TRUE(std::vector<std::uint8_t>(read.begin(), read.begin() + 5) ==
              std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 5));
  EXPECT_EQ(read[5], 0xAA) << "the read in flight is not stored";
  EXPECT_EQ((std::vector<std::uint64_t>{1, 2, 3, 4, 5}), seen);
  EXPECT_EQ(sim.GetTapState(), vela::sim::TapTestLogicReset);
  EXPECT_EQ(board.GetJTAGPort().GetTAPState(), TestLogicReset);

  // A full read reports every byte, the last one too.
  seen.clear();
  FastReadRAM(board, 0x200, read.data(), 3, [&](std::uint64_t n) {
    seen.push_back(n);
    return true;
  });
  EXPECT_EQ((std::vector<std::uint64_t>{1, 2, 3}), seen);
  EXPECT_EQ(TakeErrors(), "");
}

// Records in, standard Intel hex out; a bad record anywhere writes nothing.
TEST_P(FastRam, HexRecordsInAndOut) {
  const HexImage image = vela::test::ImageOf(0xFFF0, RandomBytes(48, 10));
  std::istringstream records(BoardRecords(image));
  EXPECT_TRUE(FastDownloadRAM(board, records).complete);
  std::ostringstream out;
  EXPECT_TRUE(FastUploadRAM(board, out, 0xFFF0, 0x10020).complete);
  std::istringstream text(out.str());
  HexImage read;
  HexFileError error;
  ASSERT_TRUE(ReadIntelHex(text, read, error)) << error.text;
  EXPECT_EQ(read.Runs(), image.Runs());
  EXPECT_EQ(TakeErrors(), "");

  std::istringstream bad(":0100000055AA\n:02000000\n");
  const RAMTransferResult refused = FastDownloadRAM(board, bad);
  EXPECT_FALSE(refused.complete);
  EXPECT_EQ(refused.bytesDone, 0u);
  EXPECT_THAT(TakeErrors(), ::testing::StartsWith(" MAJOR ERROR: hex record: line 2: "));
  EXPECT_EQ(sim.GetRamByte(0), 0u) << "the good first record is not written either";
}

std::string ChipName(const ::testing::TestParamInfo<Chip>& info) {
  return info.param == Chip::XC95108 ? "XC95108" : "XC9572";
}

INSTANTIATE_TEST_SUITE_P(BothChips, FastRam, ::testing::Values(Chip::XC95108, Chip::XC9572), ChipName);
INSTANTIATE_TEST_SUITE_P(BothChips, FastRamCrossPaths, ::testing::Values(Chip::XC95108, Chip::XC9572), ChipName);

}  // namespace
