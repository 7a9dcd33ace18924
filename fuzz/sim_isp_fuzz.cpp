// Drives the simulated CPLD's programming interface with arbitrary IR and DR
// traffic, on a clock the input moves, and checks after every step that the
// fuse array changed only as the part allows: a program pulse only turns
// 1s into 0s, in one word at most; an erase turns whole areas back to 1s;
// bits past a word's fuses never appear; a stuck fuse never programs.
//
// Input: the first byte picks the chip, a stuck fuse and the faults; then
// steps of a command byte and its operands:
//   0: IR scan of the next byte (bit 7 of the command: one of the ISP opcodes instead)
//   1: DR scan, a length byte (1..64) and that many bits from the bytes that follow
//   2: time passes in Run-Test/Idle (the next byte, in steps of 10 ms)
//   3: raw clocks: each following bit of the next byte is TMS, TDI 0
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vela/sim/SimBoard.h"
#include "vela/sim/SimIsp.h"

namespace {

using vela::sim::Chip;

constexpr std::uint16_t control = 0x37A;
constexpr std::uint8_t ispOpcodes[] = {0xE8, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xFC, 0xFD, 0xFE, 0xFF, 0x00, 0x01};

class Master {
 public:
  explicit Master(vela::sim::SimBoard& board) : board(board) {}
  void Clock(int tms, int tdi) {
    std::uint8_t c = static_cast<std::uint8_t>((tms ? 0x04 : 0) | (tdi ? 0 : 0x08));
    board.Write(control, c);
    board.Write(control, c | 0x02);
    board.Write(control, c);
  }
  // From Run-Test/Idle through a scan and back.
  void Scan(bool ir, const std::vector<int>& bits) {
    Clock(1, 0);
    if (ir) Clock(1, 0);
    Clock(0, 0);
    Clock(0, 0);
    for (std::size_t i = 0; i < bits.size(); ++i) Clock(i + 1 == bits.size(), bits[i]);
    Clock(1, 0);
    Clock(0, 0);
  }

 private:
  vela::sim::SimBoard& board;
};

std::uint8_t Mask(Chip chip, unsigned index) {
  return static_cast<std::uint8_t>((1u << vela::sim::IspWordWidth(chip, index)) - 1);
}

// The words of one erase area: the main or the UIM area of one block.
unsigned AreaOf(Chip chip, unsigned index) {
  const std::uint32_t address = vela::sim::IspWordAddress(chip, index);
  return (address >> 13) * 2 + ((address >> 12) & 1);
}

void Check(Chip chip, const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after,
           unsigned stuckIndex, unsigned stuckBit) {
  if (after.size() != before.size()) __builtin_trap();
  if (((after[stuckIndex] >> stuckBit) & 1) == 0) __builtin_trap();
  if (after == before) return;
  unsigned programmed = 0;
  std::vector<bool> erasedArea(32, false);
  for (unsigned i = 0; i < after.size(); ++i) {
    if ((after[i] & ~Mask(chip, i)) != 0) __builtin_trap();
    if (after[i] == before[i]) continue;
    if ((after[i] & ~before[i]) == 0) {
      ++programmed;  // only 1s turned to 0s
    } else if (after[i] == Mask(chip, i)) {
      erasedArea[AreaOf(chip, i)] = true;
    } else {
      __builtin_trap();  // a 0 became 1 without an erase
    }
  }
  if (programmed > 1) __builtin_trap();
  bool erased = false;
  for (unsigned i = 0; i < after.size(); ++i) {
    if (erasedArea[AreaOf(chip, i)]) {
      erased = true;
      if (after[i] != Mask(chip, i)) __builtin_trap();  // an erase takes its whole area
    }
  }
  if (erased && programmed > 0) __builtin_trap();  // one operation completes per step
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Chip chip = (data[0] & 1) ? Chip::XC9572 : Chip::XC95108;
  vela::sim::SimBoard board(chip);
  board.SetAccessNs(0);  // time moves only as the input says
  const unsigned stuckIndex = (data[0] >> 1) % 64;
  const unsigned stuckBit = 0;
  if (!board.SetFuseStuck(vela::sim::IspWordAddress(chip, stuckIndex), stuckBit)) __builtin_trap();
  board.SetEraseFails((data[0] & 0x80) != 0);
  board.SetWriteProtected((data[0] & 0x40) != 0);
  Master master(board);
  for (int i = 0; i < 5; ++i) master.Clock(1, 0);
  master.Clock(0, 0);

  std::size_t at = 1;
  auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
  unsigned steps = 0;
  while (at < size && steps++ < 2000) {
    const std::vector<std::uint8_t> before = board.GetFuseWords();
    const std::uint8_t command = next();
    switch (command & 3) {
      case 0: {
        const std::uint8_t operand = next();
        const std::uint8_t opcode = (command & 0x80) ? ispOpcodes[operand % sizeof ispOpcodes] : operand;
        std::vector<int> bits;
        for (unsigned b = 0; b < 8; ++b) bits.push_back((opcode >> b) & 1);
        master.Scan(true, bits);
        break;
      }
      case 1: {
        const unsigned length = 1 + next() % 64;
        std::vector<int> bits;
        std::uint8_t byte = 0;
        for (unsigned b = 0; b < length; ++b) {
          if (b % 8 == 0) byte = next();
          bits.push_back((byte >> (b % 8)) & 1);
        }
        master.Scan(false, bits);
        break;
      }
      case 2: board.Elapse(static_cast<std::uint64_t>(next()) * 10000000); break;
      case 3: {
        const std::uint8_t walk = next();
        for (unsigned b = 0; b < 8; ++b) master.Clock((walk >> b) & 1, 0);
        // Back to Run-Test/Idle for the next step.
        for (int i = 0; i < 5; ++i) master.Clock(1, 0);
        master.Clock(0, 0);
        break;
      }
    }
    Check(chip, before, board.GetFuseWords(), stuckIndex, stuckBit);
  }
  return 0;
}
