// What the JTAG and RAM paths cost in port accesses, the library's own path
// (JTAGPort, XC95Port::DownloadRAM/UploadRAM) beside the fast one
// (JTAGShifter, FastRAM), measured in one run on the simulated board:
//   - accesses per JTAG bit (capture discarded / captured) and per TAP move;
//   - accesses per RAM byte loaded and saved, on both chips;
//   - the wall time of a 128 KB load and save on the simulated board (run
//     from the release build for meaningful times), and the time the counted
//     accesses take on a port of 1 us an access, as a real board's is.
//
//   port_speed [--fast-only]   (--fast-only skips the library path's 128 KB
//                               transfers, which take several seconds)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "QuietStderr.h"
#include "vela/board/FastRAM.h"
#include "vela/board/XC95Port.h"
#include "vela/data/HexImage.h"
#include "vela/data/IntelHexFile.h"
#include "vela/driver/PortDriver.h"
#include "vela/ports/JTAGPort.h"
#include "vela/ports/JTAGShifter.h"
#include "vela/sim/SimBoard.h"

namespace {

using vela::sim::Chip;

// Counts every access on its way to the simulated board.
class CountingDriver : public vela::PortDriver {
 public:
  explicit CountingDriver(vela::PortDriver& next) : next(next) {}
  std::uint8_t Read(std::uint16_t address) override {
    ++reads;
    return next.Read(address);
  }
  void Write(std::uint16_t address, std::uint8_t value) override {
    ++writes;
    next.Write(address, value);
  }
  // A scan goes on whole, counted as the accesses it stands for.
  void Scan(const vela::ScanCycles& cycles) override {
    writes += cycles.Writes();
    reads += cycles.Reads();
    next.Scan(cycles);
  }
  std::uint64_t NowNs() override { return next.NowNs(); }
  std::uint64_t Wait(std::uint64_t ns, WaitKind kind) override { return next.Wait(ns, kind); }
  std::uint64_t Total() const { return reads + writes; }

  std::uint64_t reads = 0;
  std::uint64_t writes = 0;

 private:
  vela::PortDriver& next;
};

using vela::bench::QuietStderr;

struct Board {
  explicit Board(Chip chip) : sim(chip) {}
  vela::sim::SimBoard sim;
  CountingDriver counter{sim};
  vela::ScopedPortDriver guard{counter};
  std::ostringstream errText;
  VelaError err{errText};
  XC95Port board{&err, 1};

  // Accesses (total, reads) of one run of `work`.
  std::pair<std::uint64_t, std::uint64_t> Count(const std::function<void()>& work) {
    const std::uint64_t total = counter.Total(), reads = counter.reads;
    work();
    return {counter.Total() - total, counter.reads - reads};
  }
};

HexImage Image(std::uint32_t bytes) {
  HexImage image;
  for (std::uint32_t a = 0; a < bytes; ++a) image.Set(a, static_cast<std::uint8_t>(a * 7 + (a >> 8)));
  return image;
}

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void JtagFigures() {
  Board b(Chip::XC95108);
  JTAGPort& port = b.board.GetJTAGPort();
  constexpr unsigned bits = 10000;
  Bitstream in(bits), out(bits), none(0);
  port.GoThroughStates(RunTestIdle, SelectDRScan, CaptureDR, ShiftDR, -1);
  // The exact-sequence scan always samples TDO; its count is the same either way.
  const auto exactScan = b.Count([&] { port.Scan(in, out); });
  port.GoThroughStates(UpdateDR, RunTestIdle, -1);
  const auto exactMoves = b.Count([&] {
    for (int i = 0; i < 1000; ++i) port.GoThroughStates(SelectDRScan, CaptureDR, Exit1DR, UpdateDR, RunTestIdle, -1);
  });
  std::pair<std::uint64_t, std::uint64_t> discarded, captured, moves;
  {
    JTAGShifter shifter(port);
    shifter.GoToState(ShiftDR);
    discarded = b.Count([&] { shifter.Shift(in, nullptr, false); });
    captured = b.Count([&] { shifter.Shift(in, &out, false); });
    shifter.GoToState(RunTestIdle);
    moves = b.Count([&] {
      for (int i = 0; i < 1000; ++i) {
        shifter.Clock(1, 0);
        shifter.Clock(0, 0);
        shifter.Clock(1, 0);
        shifter.Clock(1, 0);
        shifter.Clock(0, 0);
      }
    });
  }
  std::printf("accesses per JTAG bit, capture discarded / captured: exact-sequence %.2f / %.2f, fast %.2f / %.2f\n",
              static_cast<double>(exactScan.first) / bits, static_cast<double>(exactScan.first) / bits,
              static_cast<double>(discarded.first) / bits, static_cast<double>(captured.first) / bits);
  std::printf("accesses per TAP move: exact-sequence %.2f, fast %.2f\n", exactMoves.first / 5000.0, moves.first / 5000.0);
}

// Accesses per byte from the difference of two sizes, so that the opening
// and closing of a transfer drop out.
void RamByteFigures(Chip chip, const char* name) {
  Board b(chip);
  QuietStderr quiet;
  constexpr std::uint32_t small = 256, large = 512;
  auto exactLoad = [&](std::uint32_t n) {
    std::istringstream is(BoardRecords(Image(n)));
    return b.Count([&] { b.board.DownloadRAM(is); }).first;
  };
  auto exactSave = [&](std::uint32_t n) {
    std::ostringstream os;
    return b.Count([&] { b.board.UploadRAM(os, 0, n); }).first;
  };
  auto fastLoad = [&](std::uint32_t n) {
    const HexImage image = Image(n);
    return b.Count([&] { FastWriteImage(b.board, image); }).first;
  };
  std::vector<std::uint8_t> buffer(large);
  std::uint64_t fastReads = 0;
  auto fastSave = [&](std::uint32_t n) {
    const auto counts = b.Count([&] { FastReadRAM(b.board, 0, buffer.data(), n); });
    fastReads = counts.second;
    return counts.first;
  };
  b.board.Initialize();
  const double perExactLoad = static_cast<double>(exactLoad(large) - exactLoad(small)) / (large - small);
  const double perExactSave = static_cast<double>(exactSave(large) - exactSave(small)) / (large - small);
  fastLoad(1);  // from here on every transfer starts from Test-Logic-Reset
  const double perFastLoad = static_cast<double>(fastLoad(large) - fastLoad(small)) / (large - small);
  const std::uint64_t largeReads = (fastSave(large), fastReads);
  const double perFastSave = static_cast<double>(fastSave(large) - fastSave(small)) / (large - small);
  const std::uint64_t smallReads = (fastSave(small), fastReads);
  std::printf("%s RAM accesses per byte loaded / saved: exact-sequence %.0f / %.0f, fast %.0f / %.0f "
              "(%.1f TDO reads per byte saved)\n",
              name, perExactLoad, perExactSave, perFastLoad, perFastSave,
              static_cast<double>(largeReads - smallReads) / (large - small));
}

struct WholeRam {
  double loadSeconds = 0, saveSeconds = 0;
  std::uint64_t loadAccesses = 0, saveAccesses = 0;
};

WholeRam WholeRamRun(bool fast) {
  Board b(Chip::XC95108);
  QuietStderr quiet;
  const std::uint32_t size = XC95Port::ramEnd;
  const HexImage image = Image(size);
  b.board.Initialize();
  WholeRam r;
  std::vector<std::uint8_t> read(size);
  bool same = true;
  if (fast) {
    r.loadAccesses = b.Count([&] { r.loadSeconds = Seconds([&] { FastWriteImage(b.board, image); }); }).first;
    r.saveAccesses =
        b.Count([&] { r.saveSeconds = Seconds([&] { FastReadRAM(b.board, 0, read.data(), size); }); }).first;
    for (std::uint32_t a = 0; a < size; ++a) same = same && read[a] == image.Get(a);
  } else {
    const std::string records = BoardRecords(image);
    std::istringstream is(records);
    std::ostringstream os;
    r.loadAccesses = b.Count([&] { r.loadSeconds = Seconds([&] { b.board.DownloadRAM(is); }); }).first;
    r.saveAccesses = b.Count([&] { r.saveSeconds = Seconds([&] { b.board.UploadRAM(os, 0, size); }); }).first;
    for (std::uint32_t a = 0; a < size; ++a) same = same && b.sim.GetRamByte(a) == image.Get(a);
  }
  if (!same || b.err.IsError()) {
    std::printf("  (the %s transfer did not read back what it wrote)\n", fast ? "fast" : "library");
  }
  return r;
}

void PrintWholeRam(const char* name, const WholeRam& r) {
  const double portLoad = static_cast<double>(r.loadAccesses) * 1e-6;
  const double portSave = static_cast<double>(r.saveAccesses) * 1e-6;
  std::printf("%s 128 KB load + save on the simulated board: %.2f s + %.2f s = %.2f s; "
              "on a 1 us port: %.1f min + %.1f min = %.1f min (%llu + %llu accesses)\n",
              name, r.loadSeconds, r.saveSeconds, r.loadSeconds + r.saveSeconds, portLoad / 60, portSave / 60,
              (portLoad + portSave) / 60, static_cast<unsigned long long>(r.loadAccesses),
              static_cast<unsigned long long>(r.saveAccesses));
}

}  // namespace

int main(int argc, char** argv) {
  const bool fastOnly = argc > 1 && std::strcmp(argv[1], "--fast-only") == 0;
  JtagFigures();
  RamByteFigures(Chip::XC95108, "XC95108");
  RamByteFigures(Chip::XC9572, "XC9572");
  const WholeRam fast = WholeRamRun(true);
  PrintWholeRam("fast", fast);
  if (!fastOnly) {
    const WholeRam board = WholeRamRun(false);
    PrintWholeRam("library", board);
    std::printf("speed-up, library / fast: %.2fx on the simulated board, %.2fx on a 1 us port\n",
                (board.loadSeconds + board.saveSeconds) / (fast.loadSeconds + fast.saveSeconds),
                static_cast<double>(board.loadAccesses + board.saveAccesses) /
                    static_cast<double>(fast.loadAccesses + fast.saveAccesses));
  }
  return 0;
}
