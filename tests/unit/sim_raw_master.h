#ifndef VELA_TESTS_UNIT_SIM_RAW_MASTER_H
#define VELA_TESTS_UNIT_SIM_RAW_MASTER_H

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "vela/driver/PortDriver.h"

namespace vela::test {

// A JTAG and I2C master for the simulator's own tests, written from the
// board's wiring and the bus rules with raw register bytes, independently of
// the library's port classes: a test of the simulator must not share their faults.
class SimRawMaster {
 public:
  static constexpr std::uint16_t data = 0x378;
  static constexpr std::uint16_t status = 0x379;
  static constexpr std::uint16_t control = 0x37A;

  explicit SimRawMaster(PortDriver& port) : port(port) {}

  // One TCK pulse. TMS and TDI are set with TCK low; TDO is read before the
  // rising edge, which is what the previous falling edge presented.
  int Clock(int tms, int tdi) {
    std::uint8_t c = port.Read(control) & static_cast<std::uint8_t>(~0x0Eu);
    if (tms) c |= 0x04;
    if (!tdi) c |= 0x08;  // TDI is inverted on the board
    port.Write(control, c);
    int tdo = (port.Read(status) >> 7) & 1;
    port.Write(control, c | 0x02);
    port.Write(control, c);
    return tdo;
  }

  int Tdo() { return (port.Read(status) >> 7) & 1; }

  void Tms(std::initializer_list<int> levels) {
    for (int tms : levels) Clock(tms, 0);
  }

  void Reset() { Tms({1, 1, 1, 1, 1, 0}); }  // ends in Run-Test/Idle

  // From Shift-xR: shifts `in` (bit 0 first), leaves on the last bit to
  // Exit1-xR, and returns what came out of TDO.
  std::vector<int> Shift(const std::vector<int>& in) {
    std::vector<int> out;
    for (std::size_t i = 0; i < in.size(); ++i) out.push_back(Clock(i + 1 == in.size(), in[i]));
    return out;
  }

  // Run-Test/Idle to Run-Test/Idle through an IR or DR scan.
  std::vector<int> ScanIr(std::uint32_t value, unsigned length = 8) {
    Tms({1, 1, 0, 0});
    std::vector<int> out = Shift(Bits(value, length));
    Tms({1, 0});
    return out;
  }
  std::vector<int> ScanDr(const std::vector<int>& in) {
    Tms({1, 0, 0});
    std::vector<int> out = Shift(in);
    Tms({1, 0});
    return out;
  }

  static std::vector<int> Bits(std::uint64_t value, unsigned length) {
    std::vector<int> bits;
    for (unsigned i = 0; i < length; ++i) bits.push_back(static_cast<int>((value >> i) & 1u));
    return bits;
  }
  static std::uint64_t Number(const std::vector<int>& bits) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bits.size() && i < 64; ++i) {
      value |= static_cast<std::uint64_t>(bits[i]) << i;
    }
    return value;
  }

  // I2C: data bit 0 pulls SCL low, bit 1 pulls SDA low; status bit 3 is SDA.
  void Lines(int scl, int sda) {
    port.Write(data, static_cast<std::uint8_t>((scl ? 0 : 1) | (sda ? 0 : 2)));
  }
  int Sda() { return (port.Read(status) >> 3) & 1; }

  void Start() {
    Lines(1, 1);
    Lines(1, 0);
    Lines(0, 0);
  }
  void RepeatedStart() {
    Lines(0, 1);
    Start();
  }
  void Stop() {
    Lines(0, 0);
    Lines(1, 0);
    Lines(1, 1);
  }

  // Sends a byte, most significant bit first; true when the slave acknowledged.
  bool WriteByte(std::uint8_t byte) {
    for (int bit = 7; bit >= 0; --bit) {
      int level = (byte >> bit) & 1;
      Lines(0, level);
      Lines(1, level);
      Lines(0, level);
    }
    Lines(0, 1);
    Lines(1, 1);
    bool acknowledged = Sda() == 0;
    Lines(0, 1);
    return acknowledged;
  }

  std::uint8_t ReadByte(bool acknowledge) {
    std::uint8_t byte = 0;
    Lines(0, 1);
    for (int bit = 0; bit < 8; ++bit) {
      Lines(1, 1);
      byte = static_cast<std::uint8_t>((byte << 1) | Sda());
      Lines(0, 1);
    }
    int ack = acknowledge ? 0 : 1;
    Lines(0, ack);
    Lines(1, ack);
    Lines(0, ack);
    Lines(0, 1);
    return byte;
  }

  // A register write and read of the SAA7113 (address bytes 0x4A and 0x4B).
  bool WriteRegister(std::uint8_t subaddress, std::uint8_t value) {
    Start();
    bool ok = WriteByte(0x4A) && WriteByte(subaddress) && WriteByte(value);
    Stop();
    return ok;
  }
  bool ReadRegister(std::uint8_t subaddress, std::uint8_t& value) {
    Start();
    bool ok = WriteByte(0x4A) && WriteByte(subaddress);
    if (ok) {
      RepeatedStart();
      ok = WriteByte(0x4B);
      if (ok) value = ReadByte(false);
    }
    Stop();
    return ok;
  }

 private:
  PortDriver& port;
};

}  // namespace vela::test

#endif
