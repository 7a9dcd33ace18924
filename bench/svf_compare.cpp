// Scan-bit rates of the two SVF players on one large generated file, on a
// port driver that does nothing but hold the written register values, and,
// when `openocd` is on the PATH, of OpenOCD's SVF player with its dummy
// adapter on the same file in the same run. Prints each rate and the ratio
// of each of ours to OpenOCD's. The same for XSVF: the file converted by our
// converter, played by our XSVF player and by OpenOCD's xsvf command (which
// prints no time of its own: its wall time less that of a run without a
// file, the start-up).
//
//   svf_compare [SIR_COUNT SDR_COUNT SDR_LENGTH]   (default 20000 20000 1500)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include <unistd.h>

#include "vela/driver/Delay.h"
#include "vela/board/SVFPlayer.h"
#include "vela/board/SVFToXSVF.h"
#include "vela/board/StandardSVF.h"
#include "vela/board/XC95Port.h"
#include "vela/driver/PortDriver.h"

namespace {

// Data and control read back what was written, as the players need; status
// reads 0 (TDO low). Nothing else happens.
class HoldingDriver : public vela::PortDriver {
 public:
  std::uint8_t Read(std::uint16_t address) override { return address == 0x379 ? 0 : regs[address & 3]; }
  void Write(std::uint16_t address, std::uint8_t value) override { regs[address & 3] = value; }

 private:
  std::uint8_t regs[4] = {};
};

std::string GenerateFile(int sirs, int sdrs, int sdrLength) {
  std::mt19937 random(12);
  static const char digits[] = "0123456789abcdef";
  std::string text = "HIR 0 ;\nTIR 0 ;\nHDR 0 ;\nTDR 0 ;\n";
  const int digitCount = (sdrLength + 3) / 4;
  const int topBits = sdrLength - 4 * (digitCount - 1);
  for (int i = 0; i < std::max(sirs, sdrs); ++i) {
    if (i < sirs) text += std::string("SIR 8 TDI (") + digits[random() % 16] + digits[random() % 16] + ") ;\n";
    if (i < sdrs) {
      text += "SDR " + std::to_string(sdrLength) + " TDI (";
      text += digits[random() % (1u << topBits)];
      for (int d = 1; d < digitCount; ++d) text += digits[random() % 16];
      text += ") ;\n";
    }
  }
  return text;
}

double BestSeconds(int runs, const std::function<bool()>& play) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    if (!play()) {
      std::cerr << "svf_compare: a play failed\n";
      std::exit(1);
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// OpenOCD's own "Time used: XmYsZms" for the SVF play, without its start-up;
// negative when it did not run or failed.
double OpenOcdSeconds(const std::string& path, double& wallSeconds) {
  const std::string command =
      "openocd -c 'adapter driver dummy' -c 'transport select jtag' -c 'adapter speed 10000'"
      " -c 'jtag newtap chip tap -irlen 8' -c init -c 'svf " +
      path + " quiet' -c shutdown 2>&1";
  const auto start = std::chrono::steady_clock::now();
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return -1;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  const int status = pclose(out);
  wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (status != 0 || text.find("svf file programmed successfully") == std::string::npos) {
    std::cerr << "svf_compare: openocd failed:\n" << text;
    return -1;
  }
  const std::size_t at = text.find("Time used: ");
  int minutes = 0, seconds = 0, milliseconds = 0;
  if (at == std::string::npos ||
      std::sscanf(text.c_str() + at, "Time used: %dm%ds%dms", &minutes, &seconds, &milliseconds) != 3) {
    return wallSeconds;
  }
  return minutes * 60.0 + seconds + milliseconds / 1000.0;
}

// Wall seconds of one OpenOCD run with the dummy adapter and `command`
// (none: start-up and shutdown only); negative when it failed.
double OpenOcdWall(const std::string& command) {
  std::string line =
      "openocd -c 'adapter driver dummy' -c 'transport select jtag' -c 'adapter speed 10000'"
      " -c 'jtag newtap chip tap -irlen 8' -c init";
  if (!command.empty()) line += " -c '" + command + "'";
  line += " -c shutdown 2>&1";
  const auto start = std::chrono::steady_clock::now();
  FILE* out = popen(line.c_str(), "r");
  if (out == nullptr) return -1;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  const int status = pclose(out);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (status != 0 || (!command.empty() && text.find("programmed successfully") == std::string::npos)) {
    std::cerr << "svf_compare: openocd failed:\n" << text;
    return -1;
  }
  return wall;
}

void Rate(const char* name, double bits, double seconds) {
  std::printf("%-34s %8.3f s  %7.2f M scan bits/s\n", name, seconds, bits / seconds / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  const int sirs = argc > 3 ? std::atoi(argv[1]) : 20000;
  const int sdrs = argc > 3 ? std::atoi(argv[2]) : 20000;
  const int sdrLength = argc > 3 ? std::atoi(argv[3]) : 1500;
  if (sirs < 0 || sdrs < 0 || sdrLength < 1 || sdrLength > 1500) {
    std::cerr << "usage: svf_compare [SIR_COUNT SDR_COUNT SDR_LENGTH(1..1500)]\n";
    return 2;
  }
  const std::string text = GenerateFile(sirs, sdrs, sdrLength);
  const double bits = 8.0 * sirs + static_cast<double>(sdrs) * sdrLength;
  std::printf("file: %d SIR 8, %d SDR %d, %.2f MB, %.0f scan bits\n", sirs, sdrs, sdrLength, text.size() / 1e6,
              bits);

  HoldingDriver driver;
  vela::ScopedPortDriver guard(driver);
  // The legacy player's closing 100 ms wait is left out of the timing.
  vela::delay::ScopedWaitObserver noWaits([](const vela::delay::WaitPlan&) { return false; });
  std::ostringstream errText;
  VelaError err(errText);
  err.SetName("svf_compare");
  XC95Port board(&err, 1);
  std::ostringstream progressMarks;
  std::streambuf* savedCerr = std::cerr.rdbuf(progressMarks.rdbuf());  // PlaySVF's "+" marks

  const double standard = BestSeconds(3, [&] {
    std::istringstream is(text);
    return PlayStandardSVF(board, is).Ok();
  });
  const double legacy = BestSeconds(3, [&] {
    std::istringstream is(text);
    return PlaySVF(board, is);
  });
  // The file side alone: the same file read and checked, no port access.
  const double parse = BestSeconds(3, [&] {
    std::istringstream is(text);
    return CheckStandardSVF(err, is).Ok();
  });
  std::string xsvf;
  {
    std::istringstream is(text);
    std::ostringstream out;
    if (!ConvertSVFToXSVF(err, is, out).svf.Ok()) {
      std::cerr << "svf_compare: the conversion failed:\n" << errText.str();
      return 1;
    }
    xsvf = out.str();
  }
  const double xsvfPlay = BestSeconds(3, [&] {
    std::istringstream is(xsvf);
    return PlayXSVF(board, is).Ok();
  });
  std::cerr.rdbuf(savedCerr);
  Rate("standard player (PlayStandardSVF)", bits, standard);
  Rate("line player (PlaySVF)", bits, legacy);
  Rate("standard player, check only", bits, parse);
  Rate("XSVF player (PlayXSVF)", bits, xsvfPlay);

  if (std::system("command -v openocd >/dev/null 2>&1") != 0) {
    std::printf("openocd not installed: no comparison\n");
    return 0;
  }
  char pathTemplate[] = "/tmp/svf_compare_XXXXXX";
  const int fd = mkstemp(pathTemplate);
  if (fd < 0) return 1;
  close(fd);
  const std::string path = pathTemplate;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // Best of three, as for ours.
  double wall = 0, openocd = 1e300;
  for (int run = 0; run < 3; ++run) {
    double runWall = 0;
    const double seconds = OpenOcdSeconds(path, runWall);
    if (seconds <= 0) break;
    if (seconds < openocd) {
      openocd = seconds;
      wall = runWall;
    }
  }
  std::remove(path.c_str());
  if (openocd > 1e299) return 1;
  Rate("openocd svf, dummy adapter", bits, openocd);
  std::printf("%-34s %8.3f s (start-up included)\n", "openocd wall time", wall);
  std::printf("ratio standard/openocd: %.2f   ratio line/openocd: %.2f   (above 1: ours faster)\n",
              openocd / standard, openocd / legacy);

  const std::string xsvfPath = path + ".xsvf";
  {
    std::ofstream out(xsvfPath, std::ios::binary | std::ios::trunc);
    out << xsvf;
  }
  double startUp = 1e300, xsvfWall = 1e300;
  for (int run = 0; run < 3; ++run) {
    const double empty = OpenOcdWall("");
    const double played = OpenOcdWall("xsvf chip.tap " + xsvfPath + " quiet");
    if (empty < 0 || played < 0) break;
    startUp = std::min(startUp, empty);
    xsvfWall = std::min(xsvfWall, played);
  }
  std::remove(xsvfPath.c_str());
  if (xsvfWall > 1e299) return 1;
  const double openocdXsvf = std::max(xsvfWall - startUp, 1e-6);
  Rate("openocd xsvf, dummy adapter", bits, openocdXsvf);
  std::printf("%-34s %8.3f s (its start-up, taken off)\n", "openocd without a file", startUp);
  std::printf("ratio xsvf/openocd xsvf: %.2f   (above 1: ours faster)\n", openocdXsvf / xsvfPlay);
  return 0;
}
