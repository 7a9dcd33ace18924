// The scans behind `vela identify`, in process on the simulated board: the
// reference that bench/vela_speed.sh sets the whole program's time against.
#include <benchmark/benchmark.h>

#include <sstream>

#include "vela/board/IdentifyChip.h"
#include "vela/board/XC95Port.h"
#include "vela/driver/PortDriver.h"
#include "vela/sim/SimBoard.h"

namespace {

void BM_IdentifyScans(benchmark::State& state) {
  vela::sim::SimBoard sim{vela::sim::Chip::XC95108};
  vela::ScopedPortDriver guard{sim};
  std::ostringstream errText;
  VelaError err{errText};
  XC95Port board{&err, 1};
  for (auto _ : state) {
    const ChipReading chip = ReadChip(board);
    benchmark::DoNotOptimize(chip.idcode);
  }
}
BENCHMARK(BM_IdentifyScans)->Unit(benchmark::kMicrosecond);

}  // namespace
