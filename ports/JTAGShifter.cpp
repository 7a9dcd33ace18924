// Stand-in for the fast shifter while its own implementation is written:
// every clock goes through JTAGPort::GoToNextState, so the port's model moves
// with it. Slow (read-modify-write per line change), but the pulses the chain
// sees are the same.
#include "ports/JTAGShifter.h"

#include <chrono>
#include <thread>

#include "support/Check.h"

// Starts from the TAP state the port already tracks; Clock then advances both together.
JTAGShifter::JTAGShifter(JTAGPort& port) : port(port), state(port.GetTAPState()), control(0) {}

JTAGShifter::~JTAGShifter() = default;

unsigned JTAGShifter::Clock(unsigned tms, unsigned tdi, bool capture) {
  port.SetTDI(tdi & 1);
  // TDO is sampled before the clock pulse, so it is the bit belonging to the current state;
  // without capture the port read is skipped and 0 is returned.
  const unsigned tdo = capture ? port.GetTDO() : 0;
  const TAPState next = tapNextState[state][tms & 1];
  if (minPeriodNs != 0) {
    // Shared by all shifters. With a 1000 ns period and the last clock 400 ns ago, the loop spins
    // for about 600 ns.
    static auto last = std::chrono::steady_clock::now();
    const auto due = last + std::chrono::nanoseconds(minPeriodNs);
    while (std::chrono::steady_clock::now() < due) {
    }
    last = std::chrono::steady_clock::now();
  }
  port.GoToNextState(next);
  state = next;
  return tdo;
}

void JTAGShifter::ResetTAP() {
  // Five clocks with TMS high reach Test-Logic-Reset from any TAP state.
  for (int i = 0; i < 5; ++i) Clock(1, 0);
}

void JTAGShifter::GoToState(TAPState) { VELA_CHECK(false); }

void JTAGShifter::IdleClocks(std::uint64_t count) {
  // The state must loop to itself on TMS 0, or the first clock would leave it.
  VELA_CHECK(tapNextState[state][0] == state);
  for (std::uint64_t i = 0; i < count; ++i) Clock(0, 0);
}

void JTAGShifter::Shift(const Bitstream& tdi, Bitstream* tdo, bool exit) {
  VELA_CHECK(state == ShiftDR || state == ShiftIR);
  const unsigned n = tdi.GetLength();
  for (unsigned i = 0; i < n; ++i) {
    // With exit, TMS rises on the last bit: of 8 bits, bit 7 is shifted while leaving. Empty data
    // gives no clock, so the state stays.
    const unsigned bit = Clock(exit && i + 1 == n ? 1 : 0, tdi.GetBit(i), tdo != nullptr);
    if (tdo) tdo->SetBit(i, bit);
  }
}

void JTAGShifter::ShiftCapturing(const Bitstream& tdi, Bitstream& tdo, const std::vector<unsigned>& positions,
                                 bool exit) {
  VELA_CHECK(state == ShiftDR || state == ShiftIR);
  const unsigned n = tdi.GetLength();
  std::size_t k = 0;
  for (unsigned i = 0; i < n; ++i) {
    // Positions must strictly ascend: with {2, 2, 5}, k stays on the second 2 and bit 5 is never
    // captured.
    const bool capture = k < positions.size() && positions[k] == i;
    const unsigned bit = Clock(exit && i + 1 == n ? 1 : 0, tdi.GetBit(i), capture);
    if (capture) {
      tdo.SetBit(i, bit);
      ++k;
    }
  }
}

void JTAGShifter::SetMinClockPeriodNs(std::uint64_t ns) { minPeriodNs = ns; }

void JTAGShifter::SetLines(unsigned, unsigned, unsigned) { VELA_CHECK(false); }

unsigned JTAGShifter::ReadTDO() { return port.GetTDO(); }
