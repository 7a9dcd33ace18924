#ifndef VELA_TESTS_COMMON_TCKPULSES_H
#define VELA_TESTS_COMMON_TCKPULSES_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "vela/driver/RecordingDriver.h"

namespace vela::test {

// The TMS and TDI levels at one TCK rising edge, as logical levels.
struct Pulse {
  unsigned tms;
  unsigned tdi;
  bool operator==(const Pulse& o) const { return tms == o.tms && tdi == o.tdi; }
};

inline std::ostream& operator<<(std::ostream& os, const Pulse& p) {
  return os << "{tms " << p.tms << ", tdi " << p.tdi << "}";
}

// Decodes the TCK pulses from the control-register bytes written on port 1:
// TCK is bit 1, TMS bit 2, TDI bit 3, each logical level the register bit
// XOR `controlMask`, the register holding `startByte` before the first write.
// A pulse is a write that takes TCK from 0 to 1.
inline std::vector<Pulse> PulsesIn(const std::vector<PortAccess>& accesses, std::uint8_t controlMask = 0x00,
                                   std::uint8_t startByte = 0x00) {
  std::vector<Pulse> pulses;
  unsigned last = startByte ^ controlMask;
  for (const PortAccess& a : accesses) {
    if (a.kind != PortAccess::Write || a.address != 0x37A) continue;
    const unsigned logical = a.value ^ controlMask;
    if ((logical & 0x02) != 0 && (last & 0x02) == 0) pulses.push_back({(logical >> 2) & 1, (logical >> 3) & 1});
    last = logical;
  }
  return pulses;
}

// The pulses of a board, from its wiring alone: the control mask 0x09
// (TDI's register bit inverted, TCK's and TMS's not).
inline std::vector<Pulse> PulsesOf(const RecordingDriver& driver) { return PulsesIn(driver.GetAccesses(), 0x09); }

// TMS or TDI levels of a run of pulses as "0110...", for readable comparisons.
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
