// The FTDI path on the simulated adapter, counted in one run: what the fast
// shifter's scans cost in bytes to and from the adapter and in USB transfers,
// and the 128 KB RAM load and save time those counts give at 6 MHz and 30 MHz
// TCK. The simulated adapter runs the clock commands on the simulated board
// (slower than a real engine), so the times are computed, not timed:
//   time = the longer of TCK cycles / rate and bytes / 40 MB/s (the engine
//          clocks one USB packet while the next arrives; high-speed bulk
//          throughput) + USB transfers x latency,
// with 125 us a transfer (one high-speed microframe: a write waits for its
// transfer, a read for the answer); the figures with 1 ms a transfer (a slow
// host or hub) and with the bytes' time added instead of overlapped are
// printed beside them.
// The RAM figures are measured on 4 KB and scaled to 128 KB: a byte costs the
// same wherever it lies. The last line is the 128 KB load + save at 6 MHz.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "vela/board/FastRAM.h"
#include "vela/board/IdentifyChip.h"
#include "vela/board/XC95Port.h"
#include "vela/driver/FtdiDriver.h"
#include "vela/ports/JTAGShifter.h"
#include "vela/sim/SimBoard.h"
#include "vela/sim/SimMpsse.h"
#include "vela/support/VelaError.h"

namespace {

using vela::sim::MpsseCounts;

constexpr double transferSeconds = 125e-6;
constexpr double bytesPerSecond = 40e6;
constexpr std::uint64_t ramBytes = 128 * 1024;
constexpr std::uint64_t sampleBytes = 4096;

MpsseCounts Minus(const MpsseCounts& a, const MpsseCounts& b) {
  return {a.writes - b.writes, a.reads - b.reads, a.bytesWritten - b.bytesWritten, a.bytesRead - b.bytesRead,
          a.tckCycles - b.tckCycles};
}

double Seconds(const MpsseCounts& c, double scale, double hz, double latency = transferSeconds,
               bool overlap = true) {
  const double clock = static_cast<double>(c.tckCycles) / hz;
  const double bytes = static_cast<double>(c.bytesWritten + c.bytesRead) / bytesPerSecond;
  const double busy = overlap ? (clock > bytes ? clock : bytes) : clock + bytes;
  return scale * (busy + static_cast<double>(c.writes + c.reads) * latency);
}

}  // namespace

int main() {
  auto* sim = new vela::sim::SimBoard;
  auto link = std::make_unique<vela::sim::SimMpsse>(std::unique_ptr<vela::PortDriver>(sim), vela::FtdiWiring{});
  vela::sim::SimMpsse* mpsse = link.get();
  std::string error;
  std::unique_ptr<vela::FtdiDriver> driver =
      vela::FtdiDriver::Start(std::move(link), vela::FtdiWiring{}, vela::defaultFtdiTckHz, error);
  if (driver == nullptr) {
    std::fprintf(stderr, "ftdi_speed: %s\n", error.c_str());
    return 1;
  }
  vela::ScopedPortDriver guard(*driver);
  std::ostringstream errText;
  VelaError err(errText);
  XC95Port board(&err, 1);
  if (FastReadChip(board).device == nullptr || !board.Initialize()) {
    std::fprintf(stderr, "ftdi_speed: the simulated board was not identified\n");
    return 1;
  }

  // One boundary-scan register scan, without and with TDO read back.
  const unsigned length = board.GetBSR()->GetLength();
  Bitstream tdi(length), tdo(length);
  for (unsigned i = 0; i < length; i += 3) tdi.SetBit(i, 1);
  MpsseCounts quiet, read;
  {
    JTAGShifter shifter(board.GetJTAGPort());
    shifter.GoToState(ShiftDR);
    driver->Sync();
    const MpsseCounts a = mpsse->Counts();
    shifter.Shift(tdi, nullptr, false);
    driver->Sync();
    const MpsseCounts b = mpsse->Counts();
    shifter.Shift(tdi, &tdo, false);
    const MpsseCounts c = mpsse->Counts();
    quiet = Minus(b, a);
    read = Minus(c, b);
    shifter.ResetTAP();
  }
  std::printf("FTDI path on the simulated adapter (%u-bit boundary scan of the XC95108):\n", length);
  std::printf("  scan, TDO not read: %.3f bytes to the adapter per TCK, %.3f back, %llu USB transfers\n",
              static_cast<double>(quiet.bytesWritten) / quiet.tckCycles,
              static_cast<double>(quiet.bytesRead) / quiet.tckCycles,
              static_cast<unsigned long long>(quiet.writes + quiet.reads));
  std::printf("  scan, TDO read:     %.3f bytes to the adapter per TCK, %.3f back, %llu USB transfers\n",
              static_cast<double>(read.bytesWritten) / read.tckCycles,
              static_cast<double>(read.bytesRead) / read.tckCycles,
              static_cast<unsigned long long>(read.writes + read.reads));

  std::vector<std::uint8_t> bytes(sampleBytes), back(sampleBytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const MpsseCounts beforeLoad = mpsse->Counts();
  FastWriteRAM(board, 0, bytes.data(), bytes.size());
  const MpsseCounts load = Minus(mpsse->Counts(), beforeLoad);
  FastReadRAM(board, 0, back.data(), back.size());
  const MpsseCounts save = Minus(mpsse->Counts(), beforeLoad);
  const MpsseCounts saveOnly = Minus(save, load);
  if (back != bytes) {
    std::fprintf(stderr, "ftdi_speed: the RAM did not read back what was loaded\n");
    return 1;
  }
  const double scale = static_cast<double>(ramBytes) / sampleBytes;
  for (const auto& [name, c] : {std::make_pair("load", load), std::make_pair("save", saveOnly)}) {
    std::printf("  RAM %s: %.1f TCK, %.1f bytes to the adapter, %.2f back, %.4f USB transfers a byte\n", name,
                static_cast<double>(c.tckCycles) / sampleBytes, static_cast<double>(c.bytesWritten) / sampleBytes,
                static_cast<double>(c.bytesRead) / sampleBytes,
                static_cast<double>(c.writes + c.reads) / sampleBytes);
  }
  for (double hz : {6e6, 30e6}) {
    std::printf("  128 KB at %2.0f MHz: load %.1f s, save %.1f s\n", hz / 1e6, Seconds(load, scale, hz),
                Seconds(saveOnly, scale, hz));
  }
  std::printf("  128 KB load + save at 6 MHz with 1 ms a transfer: %.1f s; with the bytes' time added: %.1f s\n",
              Seconds(load, scale, 6e6, 1e-3) + Seconds(saveOnly, scale, 6e6, 1e-3),
              Seconds(load, scale, 6e6, transferSeconds, false) + Seconds(saveOnly, scale, 6e6, transferSeconds, false));
  std::printf("128 KB load + save at 6 MHz: %.1f s\n", Seconds(load, scale, 6e6) + Seconds(saveOnly, scale, 6e6));
  return 0;
}
