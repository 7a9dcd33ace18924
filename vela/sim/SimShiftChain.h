#ifndef VELA_SIM_SIMSHIFTCHAIN_H
#define VELA_SIM_SIMSHIFTCHAIN_H

#include <cstdint>
#include <cstring>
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
    const std::size_t at = head;
    cells[at] = tdi;
    head = at + 1 == size ? 0 : at + 1;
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
    // The cells of each value of a nibble, bit 0 first.
    static constexpr std::uint8_t nibbleCells[16][4] = {
        {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 1, 0}, {0, 1, 1, 0}, {1, 1, 1, 0},
        {0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}, {0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}};
    head = 0;
    const std::size_t n = size < 64 ? size : 64;
    std::uint8_t* data = cells.data();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) std::memcpy(data + i, nibbleCells[(value >> i) & 0xFu], 4);
    for (; i < n; ++i) data[i] = (value >> i) & 1u;
    if (size > n) std::memset(data + n, 0, size - n);
  }

  // The low 64 bits as a number, bit 0 first.
  std::uint64_t Value() const {
    std::uint64_t value = 0;
    const std::size_t n = size < 64 ? size : 64;
    const std::uint8_t* data = cells.data();
    // From the head to the end of the ring, then from its start.
    const std::size_t first = size - head < n ? size - head : n;
    for (std::size_t i = 0; i < first; ++i) value |= static_cast<std::uint64_t>(data[head + i]) << i;
    for (std::size_t i = first; i < n; ++i) value |= static_cast<std::uint64_t>(data[i - first]) << i;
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
