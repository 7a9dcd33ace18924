#ifndef VELA_SIM_SIMSHIFTCHAIN_H
#define VELA_SIM_SIMSHIFTCHAIN_H

#include <cstdint>
#include <vector>

#include "vela/support/Check.h"

namespace vela::sim {

// A JTAG shift register of one cell per bit. Bit 0 is the cell nearest TDO;
// a shift moves every bit one place toward it and puts TDI into the last cell.
// Kept as a ring with a moving head, so that a shift of a 324-cell register
// costs one store instead of moving every cell.
class SimShiftChain {
 public:
  explicit SimShiftChain(unsigned length = 1) : cells(length, 0), head(0), size(length) {
    VELA_CHECK(length>=1);
  }

  unsigned Length() const { return static_cast<unsigned>(cells.size()); }

  std::uint8_t Out() const { return cells[head]; }

  void Shift(std::uint8_t tdi) {
    cells[head] = tdi;
    if (++head == size) head = 0;
  }

  // `count` shifts at once: before each, `step(i, out)` hears the bit at
  // TDO and gives the bit that goes in.
  template <typename Step>
  void ShiftEach(unsigned count, Step&& step) {
    std::uint8_t* data = cells.data();
    std::size_t at = head;
    for (unsigned i = 0; i < count; ++i) {
      data[at] = step(i, data[at]);
      if (++at == size) at = 0;
    }
    head = at;
  }

  std::uint8_t Get(unsigned index) const {
    VELA_CHECK(index<Length());
    return cells[Position(index)];
  }

  void Set(unsigned index, std::uint8_t bit) {
    VELA_CHECK(index<Length());
    cells[Position(index)] = bit;
  }

  void Clear() {
    head = 0;
    for (auto& cell : cells) cell = 0;
  }

  // Bits 0..n-1 from the low bits of `value` (n at most 64), the rest 0.
  void Load(std::uint64_t value) {
    head = 0;
    const std::size_t n = cells.size() < 64 ? cells.size() : 64;
    for (std::size_t i = 0; i < n; ++i) cells[i] = (value >> i) & 1u;
    for (std::size_t i = n; i < cells.size(); ++i) cells[i] = 0;
  }

  // The low 64 bits as a number, bit 0 first.
  std::uint64_t Value() const {
    std::uint64_t value = 0;
    const std::size_t n = cells.size() < 64 ? cells.size() : 64;
    std::size_t at = head;
    for (std::size_t i = 0; i < n; ++i) {
      value |= static_cast<std::uint64_t>(cells[at]) << i;
      if (++at == cells.size()) at = 0;
    }
    return value;
  }

 private:
  std::size_t Position(unsigned index) const {
    std::size_t position = head + index;
    return position >= cells.size() ? position - cells.size() : position;
  }

  std::vector<std::uint8_t> cells;
  std::size_t head;
  std::size_t size;  // cells.size(), kept for the shifts' wrap-around
};

}  // namespace vela::sim

#endif
