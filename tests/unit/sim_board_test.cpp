#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <map>
#include <vector>

#include "common/RamPins.h"
#include "vela/sim/SimBoard.h"
#include "sim_raw_master.h"

namespace vela::sim {
namespace {

using test::SimRawMaster;

// The 32 arcs of the IEEE 1149.1 state diagram, typed here once more so that a
// slip in the simulator's own table shows: {state, next on TMS 0, next on TMS 1}.
enum State {
  TLR, RTI, SelDR, CapDR, ShDR, Ex1DR, PauDR, Ex2DR, UpdDR,
  SelIR, CapIR, ShIR, Ex1IR, PauIR, Ex2IR, UpdIR
};
constexpr int diagram[16][3] = {
    {TLR, RTI, TLR},       {RTI, RTI, SelDR},     {SelDR, CapDR, SelIR}, {CapDR, ShDR, Ex1DR},
    {ShDR, ShDR, Ex1DR},   {Ex1DR, PauDR, UpdDR}, {PauDR, PauDR, Ex2DR}, {Ex2DR, ShDR, UpdDR},
    {UpdDR, RTI, SelDR},   {SelIR, CapIR, TLR},   {CapIR, ShIR, Ex1IR},  {ShIR, ShIR, Ex1IR},
    {Ex1IR, PauIR, UpdIR}, {PauIR, PauIR, Ex2IR}, {Ex2IR, ShIR, UpdIR},  {UpdIR, RTI, SelDR},
};

// A TMS path from Test-Logic-Reset to `target`, found on the typed diagram.
std::vector<int> PathTo(int target) {
  std::map<int, std::vector<int>> paths{{TLR, {}}};
  std::vector<int> frontier{TLR};
  while (!paths.count(target)) {
    std::vector<int> next;
    for (int state : frontier) {
      for (int tms = 0; tms < 2; ++tms) {
        int to = diagram[state][1 + tms];
        if (paths.count(to)) continue;
        paths[to] = paths[state];
        paths[to].push_back(tms);
        next.push_back(to);
      }
    }
    frontier = next;
  }
  return paths[target];
}

TEST(SimBoardTap, EveryArcOfTheStateDiagram) {
  SimBoard board;
  SimRawMaster master(board);
  for (const auto& arc : diagram) {
    for (int tms = 0; tms < 2; ++tms) {
      master.Tms({1, 1, 1, 1, 1});
      ASSERT_EQ(board.GetTapState(), TLR);
      for (int level : PathTo(arc[0])) master.Clock(level, 0);
      ASSERT_EQ(board.GetTapState(), arc[0]);
      master.Clock(tms, 0);
      EXPECT_EQ(board.GetTapState(), arc[1 + tms]) << "from " << arc[0] << " on TMS " << tms;
      // TDO is driven only in the two shift states.
      if (arc[1 + tms] != ShDR && arc[1 + tms] != ShIR) {
        EXPECT_EQ(master.Tdo(), 1);
      }
    }
  }
}

TEST(SimBoardTap, TckEdgesCountAndOnlyRisingEdgesStep) {
  SimBoard board;
  SimRawMaster master(board);
  master.Tms({0, 1});  // Run-Test/Idle, Select-DR-Scan
  EXPECT_EQ(board.GetTckRisingEdges(), 2u);
  // TMS changes with TCK high, then a falling edge: no step.
  board.Write(SimRawMaster::control, 0x02);
  board.Write(SimRawMaster::control, 0x06);
  board.Write(SimRawMaster::control, 0x04);
  EXPECT_EQ(board.GetTapState(), SelDR + 1);  // the rising edge with TMS 0 went to Capture-DR
  EXPECT_EQ(board.GetTckRisingEdges(), 3u);
}

struct IdcodeCase {
  Chip chip;
  std::optional<std::uint32_t> setIdcode;
  std::uint32_t expected;
};

class SimBoardIdcode : public ::testing::TestWithParam<IdcodeCase> {};

TEST_P(SimBoardIdcode, ReadBitByBitAfterReset) {
  SimBoard board(GetParam().chip);
  if (GetParam().setIdcode) board.SetIdcode(*GetParam().setIdcode);
  SimRawMaster master(board);
  master.Reset();
  EXPECT_EQ(board.GetInstruction(), 0xFE);
  master.Tms({1, 0, 0});  // Shift-DR
  std::vector<int> in = SimRawMaster::Bits(0xA5C3'0F96'1234'5678ull, 64);
  std::vector<int> out = master.Shift(in);
  EXPECT_EQ(SimRawMaster::Number({out.begin(), out.begin() + 32}), GetParam().expected);
  // The bits shifted in come out after the 32 cells, in order.
  EXPECT_EQ(SimRawMaster::Number({out.begin() + 32, out.end()}), 0x12345678u);
  EXPECT_EQ(board.GetTapState(), Ex1DR);
  EXPECT_EQ(master.Tdo(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, SimBoardIdcode,
    ::testing::Values(IdcodeCase{Chip::XC95108, std::nullopt, 0x09506093},
                      IdcodeCase{Chip::XC9572, std::nullopt, 0x09504093},
                      IdcodeCase{Chip::XC95108, 0x59506093, 0x59506093},
                      IdcodeCase{Chip::XC9572, 0x19504093, 0x19504093}));

TEST(SimBoardIdcode, SetChipRestoresTheChipsOwnIdcode) {
  SimBoard board;
  board.SetIdcode(0x12345678);
  board.SetChip(Chip::XC9572);
  SimRawMaster master(board);
  master.Reset();
  EXPECT_EQ(SimRawMaster::Number(master.ScanDr(std::vector<int>(32, 0))), 0x09504093u);
}

TEST(SimBoardInstruction, CaptureUpdateAndBypass) {
  SimBoard board;
  SimRawMaster master(board);
  master.Reset();
  // The instruction register captures xxxxxx01; the shifted code takes effect at Update-IR.
  std::vector<int> captured = master.ScanIr(0xFF);
  EXPECT_EQ(captured[0], 1);
  EXPECT_EQ(captured[1], 0);
  EXPECT_EQ(board.GetInstruction(), 0xFF);
  for (std::uint8_t code : {std::uint8_t{0xFF}, std::uint8_t{0x5A}, std::uint8_t{0x03}}) {
    master.ScanIr(code);
    // A one-cell register that captures 0: the bits come out one clock late.
    std::vector<int> out = master.ScanDr({1, 1, 0, 1});
    EXPECT_EQ(out, (std::vector<int>{0, 1, 1, 0})) << "code " << int(code);
  }
  // Test-Logic-Reset selects IDCODE again.
  master.Reset();
  EXPECT_EQ(board.GetInstruction(), 0xFE);
  EXPECT_EQ(SimRawMaster::Number(master.ScanDr(std::vector<int>(32, 0))), 0x09506093u);
}

using Layout = test::RamPinLayout;
const Layout xc9572 = test::RamPinsOf(Chip::XC9572);
const Layout xc95108 = test::RamPinsOf(Chip::XC95108);

// A boundary-scan image driving the address, the controls and (when given) the data.
std::vector<int> Image(const Layout& layout, std::uint32_t address, int data, int ce, int oe,
                       int we) {
  std::vector<int> bits(layout.length, 0);
  auto drive = [&](unsigned pin, int level) {
    bits[layout.cell[pin]] = 1;
    bits[layout.cell[pin] + 1] = level;
  };
  for (unsigned i = 0; i < 17; ++i) drive(i, (address >> i) & 1);
  if (data >= 0) {
    for (unsigned i = 0; i < 8; ++i) drive(17 + i, (data >> i) & 1);
  }
  drive(25, ce);
  drive(26, oe);
  drive(27, we);
  return bits;
}

std::uint32_t Sampled(const Layout& layout, const std::vector<int>& bits, unsigned first,
                      unsigned count) {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < count; ++i) {
    value |= static_cast<std::uint32_t>(bits[layout.cell[first + i] + 2]) << i;
  }
  return value;
}

void WriteByte(SimRawMaster& master, const Layout& layout, std::uint32_t address, int data) {
  master.ScanDr(Image(layout, address, data, 0, 1, 1));
  master.ScanDr(Image(layout, address, data, 0, 1, 0));
  master.ScanDr(Image(layout, address, data, 0, 1, 1));
}

// The read strobe goes out at one Update-DR; the next scan's capture samples
// the pins with the RAM driving the data lines.
std::vector<int> ReadByte(SimRawMaster& master, const Layout& layout, std::uint32_t address) {
  master.ScanDr(Image(layout, address, -1, 0, 0, 1));
  return master.ScanDr(Image(layout, address, -1, 0, 1, 1));
}

class SimBoardExtest : public ::testing::TestWithParam<const Layout*> {};

TEST_P(SimBoardExtest, WriteAndReadOneRamByte) {
  const Layout& layout = *GetParam();
  SimBoard board(layout.chip);
  SimRawMaster master(board);
  master.Reset();
  master.ScanIr(0x00);
  EXPECT_EQ(board.GetInstruction(), 0x00);
  const std::uint32_t address = 0x1A5C3;  // A16 set
  WriteByte(master, layout, address, 0x96);
  EXPECT_EQ(board.GetRamByte(address), 0x96);
  EXPECT_EQ(board.GetRamByte(address & 0xFFFF), 0x00);

  board.SetRamByte(0x0F0F0, 0x3C);
  std::vector<int> sampled = ReadByte(master, layout, 0x0F0F0);
  EXPECT_EQ(Sampled(layout, sampled, 0, 17), 0x0F0F0u);
  EXPECT_EQ(Sampled(layout, sampled, 17, 8), 0x3Cu);
  EXPECT_EQ(Sampled(layout, sampled, 25, 3), 0b100u);  // CE low, OE low, WE high
  // Every cell but the sampled ones captures 0.
  for (unsigned i = 0; i < layout.length; ++i) {
    bool sampledCell = false;
    for (unsigned p : layout.cell) sampledCell |= i == p + 2;
    if (!sampledCell) {
      EXPECT_EQ(sampled[i], 0) << "cell " << i;
    }
  }
  EXPECT_EQ(board.GetBusConflicts(), 0u);

  // Leaving EXTEST releases the pins: the pull-ups deselect the RAM.
  master.Reset();
  master.ScanIr(0x01);  // SAMPLE/PRELOAD
  std::vector<int> idle = master.ScanDr(Image(layout, 0, 0x00, 0, 1, 0));
  EXPECT_EQ(Sampled(layout, idle, 25, 3), 0b111u);
  EXPECT_EQ(Sampled(layout, idle, 17, 8), 0xFFu);
  EXPECT_EQ(Sampled(layout, idle, 0, 17), 0x1FFFFu);
}

TEST_P(SimBoardExtest, SamplePreloadDrivesNothing) {
  const Layout& layout = *GetParam();
  SimBoard board(layout.chip);
  SimRawMaster master(board);
  master.Reset();
  master.ScanIr(0x01);
  WriteByte(master, layout, 0x10, 0x55);
  EXPECT_EQ(board.GetRamByte(0x10), 0x00);
  // Preloaded levels drive the pins as soon as EXTEST is in force.
  master.ScanDr(Image(layout, 0x10, 0x55, 0, 1, 0));
  master.ScanIr(0x00);
  master.ScanDr(Image(layout, 0x10, 0x55, 0, 1, 1));
  EXPECT_EQ(board.GetRamByte(0x10), 0x55);
}

TEST_P(SimBoardExtest, DataDrivenByBothSidesIsABusConflict) {
  const Layout& layout = *GetParam();
  SimBoard board(layout.chip);
  board.SetRamByte(0x20, 0x0F);
  SimRawMaster master(board);
  master.Reset();
  master.ScanIr(0x00);
  master.ScanDr(Image(layout, 0x20, 0xF0, 0, 0, 1));
  EXPECT_GT(board.GetBusConflicts(), 0u);
  // The low driver wins on each contested line.
  std::vector<int> sampled = master.ScanDr(Image(layout, 0x20, -1, 1, 1, 1));
  EXPECT_EQ(Sampled(layout, sampled, 17, 8), 0x00u);
}

TEST_P(SimBoardExtest, StuckAddressLineIsSeenByRamAndCpld) {
  const Layout& layout = *GetParam();
  for (int level : {0, 1}) {
    SimBoard board(layout.chip);
    board.SetAddressLineStuck(3, level);
    SimRawMaster master(board);
    master.Reset();
    master.ScanIr(0x00);
    std::uint32_t driven = level ? 0x00 : 0x08;
    std::uint32_t onPins = level ? 0x08 : 0x00;
    WriteByte(master, layout, driven, 0xA7);
    EXPECT_EQ(board.GetRamByte(onPins), 0xA7);
    EXPECT_EQ(board.GetRamByte(driven), 0x00);
    EXPECT_EQ(Sampled(layout, ReadByte(master, layout, driven), 0, 17), onPins);
    board.ClearAddressLineFault();
    EXPECT_EQ(Sampled(layout, ReadByte(master, layout, driven), 0, 17), driven);
  }
}

TEST_P(SimBoardExtest, AWriteEndsWhenEitherEnableRises) {
  const Layout& layout = *GetParam();
  SimBoard board(layout.chip);
  SimRawMaster master(board);
  master.Reset();
  master.ScanIr(0x00);
  // Chip enable ends the write: write enable stays low throughout.
  master.ScanDr(Image(layout, 0x100, 0x11, 1, 1, 0));
  master.ScanDr(Image(layout, 0x100, 0x11, 0, 1, 0));
  EXPECT_EQ(board.GetRamByte(0x100), 0x00);
  master.ScanDr(Image(layout, 0x100, 0x11, 1, 1, 0));
  EXPECT_EQ(board.GetRamByte(0x100), 0x11);
  // The RAM takes what was on the lines before the ending edge: data and
  // address changed at that same edge do not count.
  master.ScanDr(Image(layout, 0x200, 0x22, 0, 1, 0));
  master.ScanDr(Image(layout, 0x201, 0x33, 0, 1, 1));
  EXPECT_EQ(board.GetRamByte(0x200), 0x22);
  EXPECT_EQ(board.GetRamByte(0x201), 0x00);
  EXPECT_EQ(board.GetBusConflicts(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Chips, SimBoardExtest, ::testing::Values(&xc95108, &xc9572));

TEST(SimBoardFaults, TdoStuck) {
  for (int level : {0, 1}) {
    SimBoard board;
    board.SetTdoStuck(level);
    SimRawMaster master(board);
    master.Reset();
    EXPECT_EQ(master.Tdo(), level);
    EXPECT_EQ(SimRawMaster::Number(master.ScanDr(std::vector<int>(32, 0))),
              level ? 0xFFFFFFFFu : 0u);
    board.SetTdoStuck(std::nullopt);
    EXPECT_EQ(SimRawMaster::Number(master.ScanDr(std::vector<int>(32, 0))), 0x09506093u);
  }
}

// The board's own clock: accesses move it by their time, waits by theirs;
// fast waits do not sleep (a day's wait returns at once), and a wait that is
// not fast lasts at least its time on the host too.
TEST(SimBoardClock, AccessesAndWaitsMoveItAndNothingElse) {
  using Kind = PortDriver::WaitKind;
  SimBoard board;
  EXPECT_EQ(board.NowNs(), 0u);
  board.Read(0x379);
  board.Write(0x37A, 0x02);
  EXPECT_EQ(board.NowNs(), 2000u) << "a microsecond an access unless set";
  board.SetAccessNs(250);
  board.Read(0x300);  // an absent port's access takes its time as well
  EXPECT_EQ(board.NowNs(), 2250u);

  board.SetFastWaits(true);
  const std::uint64_t day = 86400ull * 1000000000;
  EXPECT_EQ(board.Wait(day, Kind::Interruptible), day);
  EXPECT_EQ(board.NowNs(), 2250u + day);
  EXPECT_EQ(board.WaitedNs(), day);

  board.SetFastWaits(false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(board.Wait(20000000, Kind::Poll), 20000000u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_EQ(board.NowNs(), 2250u + day + 20000000);
}

TEST(SimBoardPort, RegistersAndAbsentAddresses) {
  SimBoard board;
  board.Write(SimRawMaster::data, 0xF0);
  board.Write(SimRawMaster::control, 0xA0);
  EXPECT_EQ(board.Read(SimRawMaster::data), 0xF0);
  EXPECT_EQ(board.Read(SimRawMaster::control), 0xA0);
  // Both I2C lines released, TDO not driven: every status bit high.
  EXPECT_EQ(board.Read(SimRawMaster::status), 0xFF);
  board.Write(SimRawMaster::data, 0x02);  // SDA pulled low
  EXPECT_EQ(board.Read(SimRawMaster::status), 0xF7);
  board.Write(SimRawMaster::status, 0x00);  // read-only
  EXPECT_EQ(board.Read(SimRawMaster::status), 0xF7);
  for (std::uint16_t address : {0x377, 0x37B, 0x278, 0x3BC, 0x000}) {
    board.Write(address, 0x00);
    EXPECT_EQ(board.Read(address), 0xFF) << std::hex << address;
  }
  EXPECT_EQ(board.Read(SimRawMaster::data), 0x02);
}

TEST(SimBoardI2c, WriteAndReadADecoderRegister) {
  SimBoard board;
  SimRawMaster master(board);
  EXPECT_TRUE(master.WriteRegister(0x01, 0x5A));
  EXPECT_EQ(board.GetDecoderRegister(0x01), 0x5A);
  std::uint8_t value = 0;
  EXPECT_TRUE(master.ReadRegister(0x01, value));
  EXPECT_EQ(value, 0x5A);
  I2cCounts counts = board.GetI2cCounts();
  EXPECT_EQ(counts.starts, 3u);
  EXPECT_EQ(counts.repeatedStarts, 1u);
  EXPECT_EQ(counts.stops, 2u);
  // Nine clocks for each of the seven bytes, one to raise SCL before
  // the repeated START, one in each STOP.
  EXPECT_EQ(counts.sclRisingEdges, 7u * 9 + 1 + 2);
  // The bus is left released.
  EXPECT_EQ(master.Sda(), 1);
}

TEST(SimBoardI2c, OtherAddressesAreNotAcknowledged) {
  SimBoard board;
  SimRawMaster master(board);
  for (std::uint8_t address : {0x48, 0x4C, 0x00, 0xFF}) {
    master.Start();
    EXPECT_FALSE(master.WriteByte(address)) << int(address);
    master.Stop();
  }
}

TEST(SimBoardI2c, StatusRegisterFollowsTheVideoSource) {
  SimBoard board;
  SimRawMaster master(board);
  std::uint8_t value = 0;
  ASSERT_TRUE(master.ReadRegister(0x1F, value));
  EXPECT_EQ(value, 0x40);
  board.AttachVideoSource(VideoSource::Pal);
  ASSERT_TRUE(master.ReadRegister(0x1F, value));
  EXPECT_EQ(value, 0x81);
}

TEST(SimBoardFaults, DecoderAbsentAcknowledgesNothing) {
  SimBoard board;
  board.SetDecoderAbsent(true);
  SimRawMaster master(board);
  EXPECT_FALSE(master.WriteRegister(0x01, 0x5A));
  EXPECT_EQ(board.GetDecoderRegister(0x01), 0x00);
  board.SetDecoderAbsent(false);
  EXPECT_TRUE(master.WriteRegister(0x01, 0x5A));
}

TEST(SimBoardFaults, SclHeldLowSilencesTheBus) {
  SimBoard board;
  board.SetSclHeldLow(true);
  SimRawMaster master(board);
  EXPECT_FALSE(master.WriteRegister(0x01, 0x5A));
  EXPECT_EQ(board.GetI2cCounts().sclRisingEdges, 0u);
  EXPECT_EQ(board.GetDecoderRegister(0x01), 0x00);
  // The data register still reads back what the master wrote.
  board.Write(SimRawMaster::data, 0x00);
  EXPECT_EQ(board.Read(SimRawMaster::data), 0x00);
  board.SetSclHeldLow(false);
  EXPECT_TRUE(master.WriteRegister(0x01, 0x5A));
}

TEST(SimBoardState, SnapshotAndRestore) {
  SimBoard board(Chip::XC9572);
  SimRawMaster master(board);
  board.SetRamByte(0x1FFFF, 0xEE);
  ASSERT_TRUE(master.WriteRegister(0x02, 0xC7));
  SimState state = board.Snapshot();
  EXPECT_EQ(state.chip, Chip::XC9572);
  EXPECT_EQ(state.ram[0x1FFFF], 0xEE);

  SimBoard other;
  other.Restore(state);
  EXPECT_EQ(other.GetChip(), Chip::XC9572);
  EXPECT_EQ(other.GetRamByte(0x1FFFF), 0xEE);
  EXPECT_EQ(other.GetDecoderRegister(0x02), 0xC7);
}

}  // namespace
}  // namespace vela::sim
