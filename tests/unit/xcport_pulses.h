#ifndef VELA_TESTS_UNIT_XCPORT_PULSES_H
#define VELA_TESTS_UNIT_XCPORT_PULSES_H

#include <cstdint>
#include <string>
#include <vector>

#include "driver/RecordingDriver.h"

namespace vela::test {

// The TMS and TDI pins at one TCK rising edge, as logical levels.
struct Pulse {
  int tms;
  int tdi;
  bool operator==(const Pulse& o) const { return tms == o.tms && tdi == o.tdi; }
};

// Decodes the TCK pulses from the control-register bytes written on port 1,
// from the board's wiring alone: TCK is bit 1, TMS bit 2, TDI bit 3 with the
// register bit inverted. A pulse is a write that takes bit 1 from 0 to 1.
inline std::vector<Pulse> PulsesOf(const RecordingDriver& driver) {
  std::vector<Pulse> pulses;
  int tck = 0;
  for (const PortAccess& a : driver.GetAccesses()) {
    if (a.kind != PortAccess::Write || a.address != 0x37A) continue;
    const int level = (a.value >> 1) & 1;
    if (level == 1 && tck == 0) pulses.push_back({(a.value >> 2) & 1, ((a.value >> 3) & 1) ^ 1});
    tck = level;
  }
  return pulses;
}

// TMS levels of a run of pulses as "0110...", for readable comparisons.
inline std::string TmsOf(const std::vector<Pulse>& pulses, std::size_t from, std::size_t count) {
  std::string s;
  for (std::size_t i = from; i < from + count && i < pulses.size(); ++i) s += static_cast<char>('0' + pulses[i].tms);
  return s;
}

inline std::string TdiOf(const std::vector<Pulse>& pulses, std::size_t from, std::size_t count) {
  std::string s;
  for (std::size_t i = from; i < from + count && i < pulses.size(); ++i) s += static_cast<char>('0' + pulses[i].tdi);
  return s;
}

}  // namespace vela::test

#endif
