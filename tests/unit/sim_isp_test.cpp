#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/RamPins.h"
#include "vela/sim/SimBoard.h"
#include "vela/sim/SimIsp.h"
#include "sim_raw_master.h"

namespace vela::sim {
namespace {

using test::SimRawMaster;

constexpr std::uint64_t us = 1000;
constexpr std::uint64_t eraseTime = 1300000 * us;

// A board whose CPLD times its operations on the board's clock, which only
// the test moves (its accesses take no time), driven scan by scan from
// Run-Test/Idle to Run-Test/Idle.
struct IspRig {
  explicit IspRig(Chip chip) : board(chip), master(board) {
    board.SetAccessNs(0);
    master.Reset();
  }

  std::uint8_t Ir(std::uint8_t code) { return static_cast<std::uint8_t>(SimRawMaster::Number(master.ScanIr(code))); }
  std::uint64_t Dr(std::uint64_t value, unsigned length) {
    return SimRawMaster::Number(master.ScanDr(SimRawMaster::Bits(value, length)));
  }
  // One ISPCONFIGURATION word; returns the word captured before it (the
  // previous operation's result).
  std::uint64_t Word(std::uint32_t address, std::uint8_t data, unsigned control = 2) {
    return Dr(static_cast<std::uint64_t>(address) << 10 | static_cast<std::uint64_t>(data) << 2 | control, 27);
  }
  // Status of the last operation, through a neutral word.
  unsigned Status() { return static_cast<unsigned>(Word(0, 0xFF, 3) & 3); }
  std::uint8_t Read(std::uint32_t address) {
    Ir(0xEE);
    Word(address, 0xFF);
    return static_cast<std::uint8_t>(Word(address, 0xFF, 3) >> 2);
  }
  // Program one word with a pulse of `pulse` in Run-Test/Idle; its status.
  unsigned Program(std::uint32_t address, std::uint8_t data, std::uint64_t pulse) {
    Ir(0xEA);
    Word(address, data);
    board.Elapse(pulse);
    return Status();
  }
  unsigned Erase(std::uint8_t instruction, std::uint32_t address, std::uint64_t time = eraseTime) {
    Ir(instruction);
    Word(address, 0xFF);
    board.Elapse(time);
    return Status();
  }
  std::uint64_t ProgramTime() const { return IspDeviceOf(board.GetChip()).programNs; }

  SimBoard board;
  SimRawMaster master;
};

class SimIspChip : public ::testing::TestWithParam<Chip> {};

// Each instruction's data register, by its length and what it captures, and
// the IR capture bits around ISPEN and ISPEX.
TEST_P(SimIspChip, InstructionsCaptureTheirRegisters) {
  IspRig rig(GetParam());
  const unsigned blocks = IspDeviceOf(GetParam()).functionBlocks;
  EXPECT_EQ(rig.Ir(0xE8), 0x01);  // not in ISP mode
  const struct {
    std::uint8_t opcode;
    unsigned length;
    std::uint64_t capture;  // right after ISPEN, on a blank part
  } cases[] = {
      {0xE8, blocks + 4, 0},                     // ISPENABLE
      {0xEA, 27, 0x3FF},                         // FPGM: address 0, data ff, status 11
      {0xEB, 10, 0x3FF},                         // FPGMI: data ff, status 11
      {0xEC, 27, 0x3FF},                         // FERASE
      {0xED, 27, 0x3FF},                         // FBULK
      {0xEE, 27, 0x3FF},                         // FVFY
      {0xEF, 10, 0x3FF},                         // FVFYI
      {0xF0, 1, 0},                              // ISPEX: bypass
      {0xFC, 1, 0},                              // HIGHZ: bypass
      {0xFD, 32, 0},                             // USERCODE of a blank part
      {0xFE, 32, IspDeviceOf(GetParam()).chip == Chip::XC9572 ? 0x09504093u : 0x09506093u},
      {0xFF, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opcode);
    EXPECT_EQ(rig.Ir(c.opcode), 0x11);  // in ISP mode
    if (c.opcode == 0xF0) {
      EXPECT_EQ(rig.Ir(0xFF), 0x01);  // ISPEX left ISP mode
      rig.Ir(0xE8);
      rig.Ir(0xF0);
    }
    // A marker of ones behind the capture shows the register's length.
    std::vector<int> in(c.length + 8, 1);
    std::vector<int> out;
    rig.master.Tms({1, 0, 0});
    out = rig.master.Shift(in);
    rig.master.Tms({1, 0});
    std::uint64_t captured = SimRawMaster::Number(std::vector<int>(out.begin(), out.begin() + c.length));
    EXPECT_EQ(captured, c.capture);
    EXPECT_EQ(std::vector<int>(out.begin() + c.length, out.end()), std::vector<int>(8, 1));
    if (c.opcode == 0xF0) rig.Ir(0xE8);
  }
}

// The status each operation leaves, shown in the next shift.
TEST_P(SimIspChip, EachOperationReportsItsStatus) {
  IspRig rig(GetParam());
  const std::uint64_t pulse = rig.ProgramTime();
  rig.Ir(0xE8);
  const std::uint32_t word = 2 << 5 | 1 << 3 | 2;  // FB0 row 2 column 7 (8 fuses)
  const std::uint32_t narrow = 2 << 5 | 2 << 3 | 1;  // column 11 (6 fuses)
  const std::uint32_t uim = 1 << 13 | 1 << 12 | 1 << 8 | 17 << 3 | 4;  // FB1 UIM sub 1 row 17 column 4 (7)
  EXPECT_EQ(rig.Read(word), 0xFF);
  EXPECT_EQ(rig.Read(narrow), 0x3F);
  EXPECT_EQ(rig.Read(uim), 0x7F);
  // Program: done, too short, 1 over 0, at no fuse.
  EXPECT_EQ(rig.Program(word, 0xA5, pulse), ispStatusDone);
  EXPECT_EQ(rig.Read(word), 0xA5);
  EXPECT_EQ(rig.Program(word, 0x25, pulse - 1), ispStatusFailed);  // aborted
  EXPECT_EQ(rig.Read(word), 0xA5);
  EXPECT_EQ(rig.Program(word, 0xA7, pulse), ispStatusFailed);  // bit 1 is programmed
  EXPECT_EQ(rig.Read(word), 0xA5);
  EXPECT_EQ(rig.Program(word, 0x21, pulse), ispStatusDone);  // more zeros: fine
  EXPECT_EQ(rig.Read(word), 0x21);
  EXPECT_EQ(rig.Program(narrow, 0x00, pulse * 10), ispStatusDone);  // a longer stay is fine
  EXPECT_EQ(rig.Read(narrow), 0x00);
  EXPECT_EQ(rig.Program(uim, 0x7E, pulse), ispStatusDone);
  EXPECT_EQ(rig.Read(uim), 0x7E);
  for (std::uint32_t nowhere : {72u << 5, 3u << 3, 5u, 1u << 12 | 18u << 3, 15u << 13}) {
    EXPECT_EQ(rig.Program(nowhere, 0x00, pulse), ispStatusNotDone) << std::hex << nowhere;
  }
  // Verify: the address and the data read come back with status 11.
  rig.Ir(0xEE);
  rig.Word(word, 0xFF);
  EXPECT_EQ(rig.Word(0, 0xFF, 3), static_cast<std::uint64_t>(word) << 10 | 0x21 << 2 | 3);

  // Erase: too short leaves everything, 1.3 s erases the area it names.
  const std::vector<std::uint8_t> programmed = rig.board.GetFuseWords();
  EXPECT_EQ(rig.Erase(0xED, 0x00FFF, eraseTime - 1), ispStatusNotDone);
  EXPECT_EQ(rig.board.GetFuseWords(), programmed);
  EXPECT_EQ(rig.Erase(0xED, 0x01FFF), ispStatusDone);  // the UIM areas only
  EXPECT_EQ(rig.Read(uim), 0x7F);
  EXPECT_EQ(rig.Read(word), 0x21);
  EXPECT_EQ(rig.Erase(0xEC, 1 << 13), ispStatusDone);  // FB1's main area: FB0 keeps its words
  EXPECT_EQ(rig.Read(word), 0x21);
  EXPECT_EQ(rig.Erase(0xEC, 15 << 13), ispStatusNotDone);  // no such block: ignored
  EXPECT_EQ(rig.Erase(0xED, 0x00FFF), ispStatusDone);
  EXPECT_EQ(rig.Read(word), 0xFF);
  EXPECT_EQ(rig.Read(narrow), 0x3F);
  EXPECT_EQ(rig.board.GetFuseWords(), IspRig(GetParam()).board.GetFuseWords());  // blank again
}

// The auto-incrementing pair steps through the words in fuse order, with the
// 10-bit ISPDATA register.
TEST_P(SimIspChip, AutoIncrementWalksTheFuseOrder) {
  IspRig rig(GetParam());
  rig.Ir(0xE8);
  const std::uint32_t last = 0 << 13 | 71 << 5 | 2 << 3 | 4;  // FB0 main row 71 column 14
  const std::uint32_t next = 0 << 13 | 1 << 12;             // FB0 UIM sub 0 row 0 column 0
  EXPECT_EQ(rig.Program(last, 0x15, rig.ProgramTime()), ispStatusDone);
  rig.Ir(0xEB);
  rig.Dr(0x5A << 2 | 2, 10);
  rig.board.Elapse(rig.ProgramTime());
  EXPECT_EQ(rig.Dr(3, 10), 0x5A << 2 | 3u);
  EXPECT_EQ(rig.Read(next), 0x5A);
  rig.Ir(0xEE);
  rig.Word(last, 0xFF);
  // The first FVFYI shift brings out the word FVFY read.
  rig.Ir(0xEF);
  EXPECT_EQ(rig.Dr(0xFF << 2 | 2, 10), 0x15 << 2 | 3u);
  EXPECT_EQ(rig.Dr(3, 10), 0x5A << 2 | 3u);
  // So does FPGMI with FPGM's status: a pulse cut short shows as 01 there.
  rig.Ir(0xEA);
  rig.Word(next, 0x00);
  rig.board.Elapse(rig.ProgramTime() / 2);
  EXPECT_EQ(rig.Ir(0xEB) & 0x13, 0x11);
  EXPECT_EQ(rig.Dr(3, 10) & 3, ispStatusFailed);
}

// An early stepping has no bulk erase: FBULK is ignored, the unlock too;
// FERASE erases FB by FB. Until a revision is set FBULK works on any part.
TEST_P(SimIspChip, RevisionZeroIgnoresBulkErase) {
  IspRig rig(GetParam());
  const std::uint32_t word = 1 << 13 | 2 << 5 | 1;  // FB1 row 2 column 1
  rig.board.SetRevision(0);
  rig.Ir(0xFE);
  EXPECT_EQ(rig.Dr(0, 32) >> 28, 0u);
  rig.Ir(0xE8);
  EXPECT_EQ(rig.Program(word, 0x00, rig.ProgramTime()), ispStatusDone);
  EXPECT_EQ(rig.Erase(0xED, 0x00FFF), ispStatusNotDone);
  EXPECT_EQ(rig.Read(word), 0x00);
  EXPECT_EQ(rig.Erase(0xEC, 0 << 13 | 0xFFF), ispStatusDone);  // FB0: not the word's
  EXPECT_EQ(rig.Read(word), 0x00);
  EXPECT_EQ(rig.Erase(0xEC, 1 << 13 | 0xFFF), ispStatusDone);
  EXPECT_EQ(rig.Read(word), 0xFF);
  rig.board.SetWriteProtected(true);
  EXPECT_EQ(rig.Erase(0xED, ispUnlockAddress), ispStatusNotDone);
  EXPECT_EQ(rig.Erase(0xEC, 0x00FFF), ispStatusProtected);
  EXPECT_EQ(rig.Erase(0xEC, ispUnlockAddress), ispStatusDone);
  EXPECT_EQ(rig.Erase(0xEC, 0x00FFF), ispStatusDone);

  rig.board.SetRevision(2);
  rig.Ir(0xFE);
  EXPECT_EQ(rig.Dr(0, 32), (IspDeviceOf(GetParam()).chip == Chip::XC9572 ? 0x29504093u : 0x29506093u));
  rig.Ir(0xE8);
  EXPECT_EQ(rig.Program(word, 0x00, rig.ProgramTime()), ispStatusDone);
  EXPECT_EQ(rig.Erase(0xED, 0x00FFF), ispStatusDone);
  EXPECT_EQ(rig.Read(word), 0xFF);
}

// Outside ISP mode nothing starts; a stay cut short by leaving Run-Test/Idle
// at once (Update-DR straight to Select-DR-Scan) aborts.
TEST_P(SimIspChip, NothingStartsOutsideIspModeOrWithoutAStayInIdle) {
  IspRig rig(GetParam());
  const std::vector<std::uint8_t> blank = rig.board.GetFuseWords();
  EXPECT_EQ(rig.Program(0, 0x00, rig.ProgramTime()), ispStatusNotDone);
  EXPECT_EQ(rig.Erase(0xED, 0x00FFF), ispStatusNotDone);
  rig.Ir(0xE8);
  rig.Ir(0xEA);
  rig.master.Tms({1, 0, 0});
  rig.master.Shift(SimRawMaster::Bits(0x00002, 27));
  rig.master.Tms({1, 1});  // Update-DR, Select-DR-Scan
  rig.board.Elapse(rig.ProgramTime());
  rig.master.Tms({0, 0});  // Capture-DR, Shift-DR
  EXPECT_EQ(SimRawMaster::Number(rig.master.Shift(SimRawMaster::Bits(3, 27))) & 3, ispStatusFailed);
  rig.master.Tms({1, 0});
  EXPECT_EQ(rig.board.GetFuseWords(), blank);
}

// Protection is loaded with the configuration at ISPEX; the user code too.
TEST_P(SimIspChip, ProtectionAndUsercodeComeWithTheLoadedConfiguration) {
  IspRig rig(GetParam());
  const std::uint64_t pulse = rig.ProgramTime();
  rig.Ir(0xE8);
  // User code bits 0 and 3: FB0 row 7, column 7 bit 6, column 6 bit 7; bit
  // 31: row 6, column 0, bit 7 (stored inverted).
  EXPECT_EQ(rig.Program(7 << 5 | 1 << 3 | 2, 0xBF, pulse), ispStatusDone);
  EXPECT_EQ(rig.Program(7 << 5 | 1 << 3 | 1, 0x7F, pulse), ispStatusDone);
  EXPECT_EQ(rig.Program(6 << 5 | 0, 0x7F, pulse), ispStatusDone);
  const std::uint32_t data = 30 << 5 | 1;
  EXPECT_EQ(rig.Program(data, 0x0F, pulse), ispStatusDone);
  EXPECT_EQ(rig.Program(11 << 5 | 3, 0xBF, pulse), ispStatusDone);  // read protect
  EXPECT_EQ(rig.Ir(0xFD), 0x11);
  EXPECT_EQ(rig.Dr(0, 32), 0u);  // not loaded yet
  EXPECT_EQ(rig.Read(data), 0x0F);
  rig.Ir(0xF0);
  EXPECT_EQ(rig.Ir(0xFD), 0x09);  // read-protected, out of ISP mode
  EXPECT_EQ(rig.Dr(0, 32), 0x80000009u);
  EXPECT_EQ(rig.Ir(0xE8), 0x09);
  EXPECT_EQ(rig.Read(data), 0xFF);          // hidden
  EXPECT_EQ(rig.Read(11 << 5 | 3), 0xBF);   // the special fuses read as they are
  EXPECT_EQ(rig.Read(7 << 5 | 1 << 3 | 1), 0x7F);
  // Write protect: program and erase refused until the unlock erase.
  EXPECT_EQ(rig.Program(68 << 5 | 0, 0xBF, pulse), ispStatusDone);
  rig.Ir(0xF0);
  EXPECT_EQ(rig.Ir(0xE8), 0x0D);
  EXPECT_EQ(rig.Ir(0xE8), 0x1D);
  EXPECT_EQ(rig.Program(data, 0x00, pulse), ispStatusProtected);
  EXPECT_EQ(rig.Erase(0xED, 0x00FFF), ispStatusProtected);
  EXPECT_EQ(rig.Erase(0xED, ispUnlockAddress), ispStatusDone);
  EXPECT_EQ(rig.Erase(0xED, 0x00FFF), ispStatusDone);
  rig.Ir(0xF0);
  EXPECT_EQ(rig.Ir(0xE8), 0x01);  // the erased part loads unprotected
  EXPECT_EQ(rig.Ir(0xFD), 0x11);
  EXPECT_EQ(rig.Dr(0, 32), 0u);  // erased with the rest
}

TEST_P(SimIspChip, FaultsShowInTheStatus) {
  IspRig rig(GetParam());
  const std::uint64_t pulse = rig.ProgramTime();
  const std::uint32_t word = 5 << 5 | 4;
  ASSERT_TRUE(rig.board.SetFuseStuck(word, 3));
  EXPECT_FALSE(rig.board.SetFuseStuck(word | 3 << 3, 0));
  rig.board.SetEraseFails(true);
  rig.Ir(0xE8);
  EXPECT_EQ(rig.Program(word, 0xF7, pulse), ispStatusFailed);
  EXPECT_EQ(rig.Read(word), 0xFF);
  EXPECT_EQ(rig.Program(word, 0xFE, pulse), ispStatusDone);
  EXPECT_EQ(rig.Erase(0xED, 0x00FFF), ispStatusNotDone);
  EXPECT_EQ(rig.Read(word), 0xFE);
  rig.board.SetEraseFails(false);
  // A recycled part's word programs, and says it failed.
  const std::uint32_t recycled = 9 << 5 | 2;
  ASSERT_TRUE(rig.board.SetStatusFails(recycled));
  EXPECT_FALSE(rig.board.SetStatusFails(72 << 5));
  EXPECT_EQ(rig.Program(recycled, 0x0F, pulse), ispStatusFailed);
  EXPECT_EQ(rig.Read(recycled), 0x0F);
  rig.board.SetWriteProtected(true);
  EXPECT_EQ(rig.Ir(0xED), 0x15);
  EXPECT_EQ(rig.Erase(0xED, 0x00FFF), ispStatusProtected);
  EXPECT_EQ(rig.Program(word, 0x00, pulse), ispStatusProtected);
  EXPECT_EQ(rig.Erase(0xEC, ispUnlockAddress), ispStatusDone);
  EXPECT_EQ(rig.Erase(0xED, 0x00FFF), ispStatusDone);
  EXPECT_EQ(rig.Read(word), 0xFF);
  rig.Ir(0xF0);
  EXPECT_EQ(rig.Ir(0xFF), 0x01);
}

// In ISP mode the CPLD's outputs float, EXTEST's too: the RAM sees no
// strobe, and the sampled pins show the released lines.
TEST_P(SimIspChip, IspModeReleasesTheRamLines) {
  IspRig rig(GetParam());
  const test::RamPinLayout layout = test::RamPinsOf(GetParam());
  std::vector<int> image(layout.length, 0);
  auto drive = [&](unsigned pin, int level) {
    image[layout.cell[pin]] = 1;
    image[layout.cell[pin] + 1] = level;
  };
  for (unsigned i = 0; i < 17; ++i) drive(i, 0);
  for (unsigned i = 0; i < 8; ++i) drive(17 + i, (0x3C >> i) & 1);
  drive(25, 0);
  drive(26, 1);
  // A write of 3c at address 0: WE low, then high to end the cycle.
  auto write = [&] {
    drive(27, 0);
    rig.master.ScanDr(image);
    drive(27, 1);
    return rig.master.ScanDr(image);
  };
  rig.Ir(0xE8);
  rig.Ir(0x00);
  const std::vector<int> sampled = write();
  EXPECT_EQ(rig.board.GetRamByte(0), 0x00);
  for (unsigned pin = 0; pin < 28; ++pin) EXPECT_EQ(sampled[layout.cell[pin] + 2], 1) << "pin " << pin;
  rig.Ir(0xF0);
  rig.Ir(0x00);
  write();
  EXPECT_EQ(rig.board.GetRamByte(0), 0x3C);
}

INSTANTIATE_TEST_SUITE_P(BothChips, SimIspChip, ::testing::Values(Chip::XC9572, Chip::XC95108),
                         [](const ::testing::TestParamInfo<Chip>& info) {
                           return std::string(info.param == Chip::XC9572 ? "XC9572" : "XC95108");
                         });

// The array's layout: the words' fuses add up to the JEDEC counts, and the
// addresses of the words are the ones the word index reads back.
TEST(SimIspArray, AddressesAndWordsMatch) {
  for (Chip chip : {Chip::XC9572, Chip::XC95108}) {
    unsigned fuses = 0;
    for (unsigned i = 0; i < IspWordCount(chip); ++i) {
      fuses += IspWordWidth(chip, i);
      ASSERT_EQ(IspWordIndex(chip, IspWordAddress(chip, i)), i);
    }
    EXPECT_EQ(fuses, IspDeviceOf(chip).fuses);
    unsigned valid = 0;
    for (std::uint32_t address = 0; address < 0x20000; ++address) valid += IspWordIndex(chip, address).has_value();
    EXPECT_EQ(valid, IspWordCount(chip));
  }
  EXPECT_EQ(IspWordAddress(Chip::XC95108, 1080), 0x1000u);      // FB0 UIM after FB0 main
  EXPECT_EQ(IspWordAddress(Chip::XC95108, 1080 + 540), 0x2000u);  // then FB1
}

}  // namespace
}  // namespace vela::sim
