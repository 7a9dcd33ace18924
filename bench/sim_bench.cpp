#include <benchmark/benchmark.h>

#include <cstdint>

#include "vela/sim/SimBoard.h"

namespace {

using vela::controlAddress;
using vela::statusAddress;
constexpr std::uint8_t tck = 0x02;
constexpr std::uint8_t tms = 0x04;
constexpr std::uint8_t tdiLow = 0x08;

// One bit as a bit-banging master moves it: every line change is a
// read-modify-write of the control register, TDO is read from the status
// register after the falling edge. Nine port accesses per bit.
inline int ClockBit(vela::PortDriver& port, int tmsLevel, int tdiLevel) {
  std::uint8_t c = port.Read(controlAddress);
  c = static_cast<std::uint8_t>(tdiLevel ? (c & ~tdiLow) : (c | tdiLow));
  port.Write(controlAddress, c);
  c = port.Read(controlAddress);
  c = static_cast<std::uint8_t>(tmsLevel ? (c | tms) : (c & ~tms));
  port.Write(controlAddress, c);
  c = port.Read(controlAddress);
  port.Write(controlAddress, static_cast<std::uint8_t>(c | tck));
  c = port.Read(controlAddress);
  port.Write(controlAddress, static_cast<std::uint8_t>(c & ~tck));
  return (port.Read(statusAddress) >> 7) & 1;
}
constexpr std::int64_t accessesPerBit = 9;

// Port accesses per second during long scans of the XC95108's 324-cell
// boundary-scan register under EXTEST, each one with its Capture-DR and
// Update-DR, as a RAM transfer does them.
void BM_BoundaryScanAccesses(benchmark::State& state) {
  vela::sim::SimBoard board;
  vela::PortDriver& port = board;
  for (int i = 0; i < 5; ++i) ClockBit(port, 1, 0);
  ClockBit(port, 0, 0);  // Run-Test/Idle
  for (int level : {1, 1, 0, 0}) ClockBit(port, level, 0);  // Shift-IR
  for (int i = 0; i < 8; ++i) ClockBit(port, i == 7, 0);    // EXTEST
  for (int level : {1, 1, 0, 0}) ClockBit(port, level, 0);  // Update-IR .. Shift-DR
  constexpr int cells = 324;
  std::int64_t bits = 0;
  int sink = 0;
  std::uint32_t pattern = 0x9E3779B9u;
  for (auto _ : state) {
    for (int i = 0; i < cells; ++i) {
      pattern = pattern * 1664525u + 1013904223u;
      sink += ClockBit(port, i == cells - 1, static_cast<int>(pattern >> 31));
    }
    // Exit1-DR, Update-DR, Select-DR-Scan, Capture-DR, Shift-DR.
    for (int level : {1, 1, 0, 0}) sink += ClockBit(port, level, 0);
    bits += cells + 4;
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(bits * accessesPerBit);
}
BENCHMARK(BM_BoundaryScanAccesses);

}  // namespace
