// Board operations on the simulated board: RAM transfer and SVF playback
// throughput, and how closely Wait keeps the time asked for.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "board/Delay.h"
#include "board/SVFPlayer.h"
#include "board/XC95Port.h"
#include "driver/PortDriver.h"
#include "sim/SimBoard.h"

namespace {

// The progress marks go to standard error; a benchmark keeps them out of its
// table.
class QuietStderr {
 public:
  QuietStderr() : saved(std::cerr.rdbuf(sink.rdbuf())) {}
  ~QuietStderr() { std::cerr.rdbuf(saved); }

 private:
  std::ostringstream sink;
  std::streambuf* saved;
};

struct SimulatedBoard {
  vela::sim::SimBoard sim{vela::sim::Chip::XC95108};
  vela::ScopedPortDriver guard{sim};
  std::ostringstream errText;
  VelaError err{errText};
  XC95Port board{&err, 1};
};

constexpr unsigned transferBytes = 1024;

void BM_UploadRAM(benchmark::State& state) {
  SimulatedBoard b;
  QuietStderr quiet;
  for (auto _ : state) {
    std::ostringstream os;
    b.board.UploadRAM(os, 0, transferBytes);
    benchmark::DoNotOptimize(os.str().size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * transferBytes);
}
BENCHMARK(BM_UploadRAM)->Unit(benchmark::kMillisecond);

void BM_DownloadRAM(benchmark::State& state) {
  SimulatedBoard b;
  QuietStderr quiet;
  for (unsigned a = 0; a < transferBytes; ++a) b.sim.SetRamByte(a, static_cast<std::uint8_t>(a * 7));
  std::ostringstream records;
  b.board.UploadRAM(records, 0, transferBytes);
  const std::string text = records.str();
  for (auto _ : state) {
    std::istringstream is(text);
    b.board.DownloadRAM(is);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * transferBytes);
}
BENCHMARK(BM_DownloadRAM)->Unit(benchmark::kMillisecond);

void BM_PlaySVF(benchmark::State& state) {
  SimulatedBoard b;
  QuietStderr quiet;
  // Scans only: the closing 100 ms wait is skipped, it would hide the rate.
  vela::delay::ScopedWaitObserver noWaits([](const vela::delay::WaitPlan&) { return false; });
  constexpr int scans = 500;
  std::string svf = "HIR 0 ;\nTIR 0 ;\nHDR 0 ;\nTDR 0 ;\nSIR 8 TDI (FF) ;\n";
  const std::string value(81, 'A');  // 324 bits
  for (int i = 0; i < scans; ++i) svf += "SDR 324 TDI (" + value + ") ;\n";
  for (auto _ : state) {
    std::istringstream is(svf);
    benchmark::DoNotOptimize(PlaySVF(b.board, is));
  }
  state.counters["scan_bits_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * (scans * 324 + 8),
                                                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlaySVF)->Unit(benchmark::kMillisecond);

// Actual over requested time of one Wait, against the monotonic clock. The
// lowest ratio is the one that matters: below 1 a wait ran short.
void BM_WaitAccuracy(benchmark::State& state) {
  SimulatedBoard b;
  const unsigned microseconds = static_cast<unsigned>(state.range(0));
  b.board.Wait(1, 1);  // calibrate outside the measurement
  double sum = 0, lowest = 1e9, highest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    b.board.Wait(microseconds, 1);  // a calibrated loop up to 10 ms, the clock above
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    const double ratio = took.count() / microseconds;
    sum += ratio;
    lowest = std::min(lowest, ratio);
    highest = std::max(highest, ratio);
  }
  state.counters["ratio_mean"] = sum / static_cast<double>(state.iterations());
  state.counters["ratio_min"] = lowest;
  state.counters["ratio_max"] = highest;
  state.counters["loops_per_ms"] = vela::delay::LoopsPerMillisecond();
}
BENCHMARK(BM_WaitAccuracy)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
