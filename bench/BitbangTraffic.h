#ifndef VELA_BENCH_BITBANGTRAFFIC_H
#define VELA_BENCH_BITBANGTRAFFIC_H

#include <cstdint>
#include <string>

namespace vela::bench {

// `bits` Shift-DR bits as OpenOCD's remote_bitbang sends them: TMS and TDI
// with TCK low, a TDO read for every fourth bit, TCK high. The TDI values
// come from a fixed seed, the same on every run.
inline std::string ShiftDrTraffic(int bits) {
  std::string bytes;
  std::uint32_t pattern = 0x9E3779B9u;
  for (int i = 0; i < bits; ++i) {
    pattern = pattern * 1664525u + 1013904223u;
    const char tdi = static_cast<char>('0' + (pattern >> 31));
    bytes += tdi;
    if (i % 4 == 0) bytes += 'R';
    bytes += static_cast<char>(tdi + 4);
  }
  return bytes;
}

}  // namespace vela::bench

#endif
