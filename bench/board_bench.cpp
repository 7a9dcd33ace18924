// Board operations on the simulated board: RAM transfer and SVF playback
// throughput, and how closely Wait keeps the time asked for.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "QuietStderr.h"
#include "vela/driver/Delay.h"
#include "vela/board/SVFPlayer.h"
#include "vela/board/StandardSVF.h"
#include "vela/board/XC95Port.h"
#include "vela/data/HexRecord.h"
#include "vela/driver/PortDriver.h"
#include "vela/sim/SimBoard.h"

namespace {

using vela::bench::QuietStderr;

struct SimulatedBoard {
  vela::sim::SimBoard sim{vela::sim::Chip::XC95108};
  vela::ScopedPortDriver guard{sim};
  std::ostringstream errText;
  VelaError err{errText};
  XC95Port board{&err, 1};
};

std::uint8_t Pattern(unsigned address) { return static_cast<std::uint8_t>(address * 7 + (address >> 8)); }

// Intel hex of `bytes` pattern bytes from address 0, 16 to a record, with
// the extended segment record where the addresses pass 64 KB.
std::string HexImage(unsigned bytes) {
  std::ostringstream os;
  for (unsigned a = 0; a < bytes; a += 16) {
    if (a % 0x10000 == 0 && a != 0) {
      HexRecord segment;
      segment.SetType(ExtSegAddrRecord);
      segment.SetLength(2);
      segment.SetAddress(0);
      segment[0] = static_cast<unsigned char>((a >> 4) >> 8);
      segment[1] = 0;
      segment.ComputeChecksum();
      os << segment;
    }
    HexRecord record;
    record.SetType(DataRecord);
    record.SetLength(16);
    record.SetAddress(a & 0xFFFF);
    for (unsigned i = 0; i < 16; ++i) record[i] = Pattern(a + i);
    record.ComputeChecksum();
    os << record;
  }
  return os.str();
}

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
  const std::string text = HexImage(transferBytes);
  for (auto _ : state) {
    std::istringstream is(text);
    b.board.DownloadRAM(is);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * transferBytes);
}
BENCHMARK(BM_DownloadRAM)->Unit(benchmark::kMillisecond);

// A download of range(0) bytes followed by their upload, as a user moves an
// image in and checks it. One iteration each: the 128 KB trip takes seconds,
// and the three sizes show how the time grows.
void BM_RAMRoundTrip(benchmark::State& state) {
  const unsigned bytes = static_cast<unsigned>(state.range(0));
  const std::string text = HexImage(bytes);
  SimulatedBoard b;
  QuietStderr quiet;
  for (auto _ : state) {
    std::istringstream is(text);
    b.board.DownloadRAM(is);
    std::ostringstream os;
    b.board.UploadRAM(os, 0, bytes);
    benchmark::DoNotOptimize(os.str().size());
  }
  for (unsigned a = 0; a < bytes; ++a) {
    if (b.sim.GetRamByte(a) != Pattern(a)) {
      state.SkipWithError("the RAM does not hold the image downloaded");
      break;
    }
  }
  if (b.err.IsError()) state.SkipWithError(b.errText.str().c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes * 2);
}
BENCHMARK(BM_RAMRoundTrip)->Arg(1 << 10)->Arg(16 << 10)->Arg(128 << 10)->Iterations(1)->Unit(benchmark::kMillisecond);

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

// The same scans through the standard player, each SDR checked against TDO
// (the IDCODE in the first 32 bits captured).
void BM_PlayStandardSVF(benchmark::State& state) {
  SimulatedBoard b;
  constexpr int scans = 500;
  std::string svf = "STATE RESET;\nSIR 8 TDI (FE) ;\n";
  const std::string value(81, 'A');  // 324 bits
  for (int i = 0; i < scans; ++i) svf += "SDR 324 TDI (" + value + ") TDO (09506093) MASK (0FFFFFFF) ;\n";
  for (auto _ : state) {
    std::istringstream is(svf);
    if (!PlayStandardSVF(b.board, is).Ok()) state.SkipWithError(b.errText.str().c_str());
  }
  state.counters["scan_bits_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * (scans * 324 + 8),
                                                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlayStandardSVF)->Unit(benchmark::kMillisecond);

// What the first wait of a process spends on calibrating the loop.
void BM_Calibration(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vela::delay::MeasureLoopsPerMillisecond());
}
BENCHMARK(BM_Calibration)->Unit(benchmark::kMillisecond);

// Actual over requested time of one Wait, against the monotonic clock, as
// percentiles of every wait timed: the median is the typical cost, and the
// lowest must never fall below 1 (a wait that ran short).
void BM_WaitAccuracy(benchmark::State& state) {
  SimulatedBoard b;
  const unsigned microseconds = static_cast<unsigned>(state.range(0));
  b.board.Wait(1, 1);  // calibrate outside the measurement
  std::vector<double> ratios;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    b.board.Wait(microseconds, 1);  // a calibrated loop up to 10 ms, the clock above
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    ratios.push_back(took.count() / microseconds);
  }
  std::sort(ratios.begin(), ratios.end());
  const auto at = [&](double fraction) {
    return ratios[static_cast<std::size_t>(fraction * static_cast<double>(ratios.size() - 1))];
  };
  state.counters["ratio_min"] = ratios.front();
  state.counters["ratio_median"] = at(0.5);
  state.counters["ratio_p90"] = at(0.9);
  state.counters["ratio_max"] = ratios.back();
  state.counters["loops_per_ms"] = vela::delay::LoopsPerMillisecond();
}
BENCHMARK(BM_WaitAccuracy)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
