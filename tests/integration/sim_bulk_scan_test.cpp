// The simulated board's bulk scan call against the same cycles made one
// access at a time (PortDriver's own Scan, through a driver that passes each
// access on): the scans' TDO bits, the RAM, the TAP and instruction, the
// access counts, the rising edges and the board's clock all come out alike,
// for both chips, with TDO stuck either way, and at another access time.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vela/board/FastRAM.h"
#include "vela/board/IdentifyChip.h"
#include "vela/board/XC95Port.h"
#include "vela/driver/PortDriver.h"
#include "vela/ports/JTAGShifter.h"
#include "vela/sim/SimBoard.h"

namespace {

using vela::sim::Chip;
using vela::sim::SimBoard;

// Every access on to the board, one by one; no Scan of its own.
class OneByOne final : public vela::PortDriver {
 public:
  explicit OneByOne(SimBoard& board) : board(board) {}
  std::uint8_t Read(std::uint16_t address) override { return board.Read(address); }
  void Write(std::uint16_t address, std::uint8_t value) override { board.Write(address, value); }
  std::uint64_t NowNs() override { return board.NowNs(); }
  std::uint64_t Wait(std::uint64_t ns, WaitKind kind) override { return board.Wait(ns, kind); }

 private:
  SimBoard& board;
};

void Fill(Bitstream& b, std::mt19937& random) {
  for (unsigned i = 0; i < b.GetLength(); ++i) b.SetBit(i, random() & 1u);
}

std::string Bits(const Bitstream& b) {
  std::ostringstream os;
  b.Print(os);
  return os.str();
}

// Scans of every kind the shifter makes, from a TCK left low by the
// exact-sequence port; what they captured, as text.
std::string Drive(XC95Port& board, unsigned bsrLength) {
  std::mt19937 random(3);
  std::string seen;
  JTAGPort& port = board.GetJTAGPort();
  port.ResetTAP();
  {
    JTAGShifter shifter(port);
    shifter.GoToState(ShiftIR);
    Bitstream sample(8), ir(8);
    sample.SetBits(0, 1, 0, 0, 0, 0, 0, 0, 0, -1);  // SAMPLE/PRELOAD
    shifter.Shift(sample, &ir);
    seen += Bits(ir);
    shifter.GoToState(ShiftDR);
    // Scans that stay in Shift-DR, TDO read between them, and one that goes
    // on from them, captured into its own TDI string. The second scan's
    // last bit out is bit 6 of the first's.
    Bitstream first(bsrLength), captured(bsrLength), more(7), moreOut(7), rest(5);
    Fill(first, random);
    first.SetBit(6, 1);
    Fill(more, random);
    Fill(rest, random);
    shifter.Shift(first, &captured, false);
    shifter.Shift(more, &moreOut, false);
    seen += "TDO between " + std::to_string(shifter.ReadTDO()) + " ";
    shifter.Shift(rest, &rest);
    seen += Bits(captured) + Bits(moreOut) + Bits(rest);
    // A few positions only, across word edges; then scans of one and two
    // bits and one captured nowhere.
    shifter.GoToState(ShiftDR);
    Bitstream some(bsrLength), someOut(bsrLength);
    Fill(some, random);
    shifter.ShiftCapturing(some, someOut, {0, 31, 32, 33, 100, bsrLength - 1});
    seen += Bits(someOut);
    for (unsigned length : {1u, 2u, 40u}) {
      shifter.GoToState(ShiftDR);
      Bitstream in(length), out(length);
      Fill(in, random);
      shifter.Shift(in, &out);
      seen += Bits(out);
      shifter.GoToState(ShiftDR);
      shifter.Shift(in, nullptr);
    }
    // Clocks of waits in Run-Test/Idle, Pause-DR and Shift-DR.
    shifter.GoToState(RunTestIdle);
    shifter.IdleClocks(5000);
    shifter.GoToState(PauseDR);
    shifter.IdleClocks(3);
    shifter.GoToState(ShiftDR);
    shifter.IdleClocks(40);
    Bitstream after(bsrLength), afterOut(bsrLength);
    shifter.Shift(after, &afterOut);
    seen += "TDO after the waits " + std::to_string(shifter.ReadTDO()) + " " + Bits(afterOut);
    shifter.GoToState(RunTestIdle);
  }
  // Whole operations: the IDCODE, and the RAM written and read through
  // EXTEST (on a chip that was found: an unknown one is a fatal error).
  const ChipReading chip = FastReadChip(board);
  seen += std::to_string(chip.idcode);
  if (chip.device == nullptr) return seen;
  std::vector<std::uint8_t> bytes(40), back(40);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  seen += std::to_string(FastWriteRAM(board, 0x1FFF0, bytes.data(), 16).bytesDone) + ",";
  seen += std::to_string(FastWriteRAM(board, 0x100, bytes.data() + 16, 24).bytesDone) + ",";
  seen += std::to_string(FastReadRAM(board, 0x1FFF0, back.data(), 16).bytesDone) + ",";
  seen += std::to_string(FastReadRAM(board, 0x100, back.data() + 16, 24).bytesDone) + ",";
  seen += back == bytes ? " read back as written" : " read back otherwise";
  return seen;
}

struct Outcome {
  std::string seen;
  std::uint64_t reads, writes, nowNs, rising;
  int tap;
  unsigned instruction;
  std::string ram;
};

Outcome Play(Chip chip, std::optional<int> tdo, std::uint64_t accessNs, bool oneByOne) {
  SimBoard sim{chip};
  sim.SetTdoStuck(tdo);
  sim.SetAccessNs(accessNs);
  OneByOne each{sim};
  vela::PortDriver& driver = oneByOne ? static_cast<vela::PortDriver&>(each) : sim;
  vela::ScopedPortDriver guard{driver};
  std::ostringstream errText;
  VelaError err{errText};
  XC95Port board{&err, 1};
  Outcome o;
  o.seen = Drive(board, chip == Chip::XC95108 ? 324 : 216) + errText.str();
  o.reads = sim.Reads();
  o.writes = sim.Writes();
  o.nowNs = sim.NowNs();
  o.rising = sim.GetTckRisingEdges();
  o.tap = sim.GetTapState();
  o.instruction = sim.GetInstruction();
  for (std::uint32_t a : {0x100u, 0x110u, 0x117u, 0x1FFF0u, 0x1FFFFu}) o.ram += std::to_string(sim.GetRamByte(a)) + ",";
  return o;
}

TEST(SimBulkScan, LeavesTheBoardAsTheAccessesOneByOneDo) {
  for (Chip chip : {Chip::XC95108, Chip::XC9572}) {
    for (std::optional<int> tdo : {std::optional<int>(), std::optional<int>(0), std::optional<int>(1)}) {
      for (std::uint64_t accessNs : {1000u, 250u}) {
        const std::string what = std::string(chip == Chip::XC95108 ? "XC95108" : "XC9572") + ", TDO " +
                                 (tdo ? std::to_string(*tdo) : "free") + ", " + std::to_string(accessNs) + " ns";
        const Outcome bulk = Play(chip, tdo, accessNs, false);
        const Outcome each = Play(chip, tdo, accessNs, true);
        EXPECT_EQ(bulk.seen, each.seen) << what;
        EXPECT_EQ(bulk.reads, each.reads) << what;
        EXPECT_EQ(bulk.writes, each.writes) << what;
        EXPECT_EQ(bulk.nowNs, each.nowNs) << what;
        EXPECT_EQ(bulk.rising, each.rising) << what;
        EXPECT_EQ(bulk.tap, each.tap) << what;
        EXPECT_EQ(bulk.instruction, each.instruction) << what;
        EXPECT_EQ(bulk.ram, each.ram) << what;
        // The bits went somewhere: RAM written and read back, the IDCODE.
        if (!tdo) {
          EXPECT_NE(bulk.seen.find(std::to_string(chip == Chip::XC95108 ? 0x09506093u : 0x09504093u)),
                    std::string::npos) << what;
          EXPECT_NE(bulk.seen.find("16,24,16,24, read back as written"), std::string::npos) << what;
        }
      }
    }
  }
}

}  // namespace
