#ifndef VELA_TESTS_COMMON_FASTRAMCHECK_H
#define VELA_TESTS_COMMON_FASTRAMCHECK_H

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/Portable.h"
#include "vela/board/FastRAM.h"
#include "vela/board/XC95Port.h"
#include "vela/data/HexImage.h"
#include "vela/data/IntelHexFile.h"
#include "vela/driver/PortDriver.h"
#include "vela/sim/SimBoard.h"
#include "vela/sim/SimTap.h"

namespace vela::test {

inline HexImage ImageOf(std::uint32_t start, const std::vector<std::uint8_t>& bytes) {
  HexImage image;
  for (std::size_t i = 0; i < bytes.size(); ++i) image.Set(static_cast<std::uint32_t>(start + i), bytes[i]);
  return image;
}

// The RAM as the board's own upload reads it.
inline std::vector<std::uint8_t> ExactSequenceRead(XC95Port& board, std::uint32_t from, std::uint32_t to) {
  std::ostringstream records;
  board.UploadRAM(records, from, to);
  std::istringstream text(records.str());
  HexImage read;
  HexFileError error;
  EXPECT_TRUE(ReadBoardHex(text, read, error)) << error.text;
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t a = from; a < to; ++a) bytes.push_back(read.Has(a) ? read.Get(a) : 0);
  return bytes;
}

// Writes with the board's own download.
inline void ExactSequenceWrite(XC95Port& board, const HexImage& image) {
  std::istringstream is(BoardRecords(image));
  board.DownloadRAM(is);
}

// Written by the fast path, read back by the board's own upload; the
// simulated RAM holds it, the TAP ends in Test-Logic-Reset (pins back to the
// CPLD) and no bus conflict arose.
inline void CheckFastWriteExactSequenceRead(sim::SimBoard& sim, XC95Port& board, std::uint32_t start,
                                        const std::vector<std::uint8_t>& bytes) {
  const auto end = static_cast<std::uint32_t>(start + bytes.size());
  const RAMTransferResult written = FastWriteRAM(board, start, bytes.data(), bytes.size());
  EXPECT_TRUE(written.complete);
  EXPECT_EQ(written.bytesDone, bytes.size());
  EXPECT_EQ(sim.GetTapState(), sim::TapTestLogicReset);
  EXPECT_EQ(board.GetJTAGPort().GetTAPState(), TestLogicReset);
  std::size_t simMismatches = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) simMismatches += sim.GetRamByte(start + i) != bytes[i];
  EXPECT_EQ(simMismatches, 0u);
  EXPECT_TRUE(ExactSequenceRead(board, start, end) == bytes) << "fast write, exact-sequence read";
  EXPECT_EQ(sim.GetBusConflicts(), 0u);
}

// The reverse: the board's own download, then the fast read.
inline void CheckExactSequenceWriteFastRead(sim::SimBoard& sim, XC95Port& board, std::uint32_t start,
                                        const std::vector<std::uint8_t>& bytes) {
  ExactSequenceWrite(board, ImageOf(start, bytes));
  std::vector<std::uint8_t> read(bytes.size());
  const RAMTransferResult got = FastReadRAM(board, start, read.data(), read.size());
  EXPECT_TRUE(got.complete);
  EXPECT_EQ(got.bytesDone, bytes.size());
  EXPECT_TRUE(read == bytes) << "exact-sequence write, fast read";
  EXPECT_EQ(sim.GetTapState(), sim::TapTestLogicReset);
  EXPECT_EQ(board.GetJTAGPort().GetTAPState(), TestLogicReset);
  EXPECT_EQ(sim.GetBusConflicts(), 0u);
}

}  // namespace vela::test

#endif
