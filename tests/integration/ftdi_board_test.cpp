// The board behind the simulated FTDI adapter: the exact-sequence path (one
// GPIO command per register access) and the fast path (MPSSE clock commands)
// give what they give on the parallel port.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "vela/board/FastRAM.h"
#include "vela/board/IdentifyChip.h"
#include "vela/board/XC95Port.h"
#include "vela/driver/FtdiDriver.h"
#include "vela/sim/SimBoard.h"
#include "vela/sim/SimMpsse.h"
#include "vela/support/VelaError.h"

namespace {

using vela::sim::SimBoard;
using vela::sim::SimMpsse;

struct FtdiBoard {
  SimBoard* sim = new SimBoard;
  SimMpsse* mpsse = nullptr;
  std::unique_ptr<vela::FtdiDriver> driver = Start();
  vela::ScopedPortDriver guard{*driver};
  std::ostringstream errText;
  VelaError err{errText};
  XC95Port board{&err, 1};

  std::unique_ptr<vela::FtdiDriver> Start() {
    auto link = std::make_unique<SimMpsse>(std::unique_ptr<vela::PortDriver>(sim), vela::FtdiWiring{});
    mpsse = link.get();
    std::string error;
    auto d = vela::FtdiDriver::Start(std::move(link), vela::FtdiWiring{}, vela::defaultFtdiTckHz, error);
    EXPECT_NE(d, nullptr) << error;
    return d;
  }
};

TEST(FtdiBoard, BothPathsIdentifyTheChip) {
  FtdiBoard f;
  // The exact-sequence reading: every TCK edge a GPIO write.
  const ChipReading slow = ReadChip(f.board);
  const std::uint64_t cyclesBefore = f.mpsse->Counts().tckCycles;
  const ChipReading fast = FastReadChip(f.board);
  EXPECT_EQ(slow.idcode, 0x09506093u);
  EXPECT_EQ(fast.idcode, slow.idcode);
  // The fast reading went through the engine's clock commands.
  EXPECT_GT(f.mpsse->Counts().tckCycles, cyclesBefore + 32);
  EXPECT_EQ(f.errText.str(), "");
}

TEST(FtdiBoard, RamThroughBothPathsAndOnlyTheReadsComeBack) {
  FtdiBoard f;
  std::vector<std::uint8_t> bytes(300);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  // The first transfer identifies the chip (on the exact-sequence path).
  ASSERT_TRUE(FastWriteRAM(f.board, 0x1F000, bytes.data(), 1).complete);
  const std::uint64_t readBefore = f.mpsse->Counts().bytesRead;
  const std::uint64_t transfersBefore = f.mpsse->Counts().writes;
  ASSERT_TRUE(FastWriteRAM(f.board, 0x1F000, bytes.data(), bytes.size()).complete);
  for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(f.sim->GetRamByte(0x1F000 + i), bytes[i]) << i;
  // A load reads nothing back, and goes in batches, not a transfer a scan.
  EXPECT_EQ(f.mpsse->Counts().bytesRead - readBefore, 0u);
  EXPECT_LT(f.mpsse->Counts().writes - transfersBefore, 3 * bytes.size() / 10);
  std::vector<std::uint8_t> back(bytes.size());
  const std::uint64_t beforeSave = f.mpsse->Counts().writes;
  ASSERT_TRUE(FastReadRAM(f.board, 0x1F000, back.data(), back.size()).complete);
  EXPECT_EQ(back, bytes);
  // The reads' samples come back many at a time, not a transfer a byte.
  EXPECT_LT(f.mpsse->Counts().writes - beforeSave, bytes.size() / 10);
  // The exact-sequence upload reads the same bytes back.
  std::ostringstream hex;
  ASSERT_TRUE(f.board.UploadRAM(hex, 0x1F000, 0x1F00F));
  std::ostringstream expected;
  {
    vela::sim::SimBoard plain;
    for (std::size_t i = 0; i < 16; ++i) plain.SetRamByte(0x1F000 + i, bytes[i]);
    vela::ScopedPortDriver direct(plain);
    std::ostringstream text;
    VelaError err{text};
    XC95Port board{&err, 1};
    ASSERT_TRUE(board.UploadRAM(expected, 0x1F000, 0x1F00F));
  }
  EXPECT_EQ(hex.str(), expected.str());
  EXPECT_EQ(f.errText.str(), "");
}

// A read whose sampled address is not the one driven is reported in order,
// and its byte is 0xFF, when the samples come back in batches too.
TEST(FtdiBoard, BatchedReadsReportAWrongAddressInOrder) {
  FtdiBoard f;
  for (std::uint32_t a = 0; a < 200; ++a) f.sim->SetRamByte(a, static_cast<std::uint8_t>(a));
  f.sim->SetAddressLineStuck(7, 1);
  std::vector<std::uint8_t> back(200);
  const RAMTransferResult r = FastReadRAM(f.board, 0, back.data(), back.size());
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.bytesDone, 200u);
  for (std::uint32_t a = 0; a < 200; ++a) EXPECT_EQ(back[a], a & 0x80 ? a : 0xFF) << a;
  const std::string text = f.errText.str();
  EXPECT_EQ(text.find("specified memory address = 0 but actual address = 128"), text.find("specified memory address"));
  EXPECT_NE(text.find("specified memory address = 127 but actual address = 255"), std::string::npos);
}

}  // namespace
