#ifndef VELA_PORTS_BOARDWIRING_H
#define VELA_PORTS_BOARDWIRING_H

// Where the Vela Board is cabled and how its decoder's bus is wired: the one
// place for these facts, read by the programs and by the simulated board.
// Positions are register bits; which of them the PC port or the board
// inverts is the port classes' business (and, independently, the
// simulator's), not this header's.
namespace vela::wiring {

// The parallel port the board is cabled to (LPT1, I/O address 0x378).
constexpr unsigned portNum = 1;

// The decoder's I2C bus on the parallel port.
constexpr unsigned sclPos = 0;   // SCL driven on data-register bit 0
constexpr unsigned sdawPos = 1;  // SDA driven on data-register bit 1
constexpr unsigned sdarPos = 3;  // SDA read on status-register bit 3

// Microseconds after each line change of the bus: a clock high for one wait
// and low for two meets the SAA7113's standard-mode minimums (4.0 us high,
// 4.7 us low).
constexpr unsigned busDelay = 5;

// The SAA7113's slave address: 0x25, sent as the address byte 0x4A to write
// and 0x4B to read.
constexpr unsigned decoderAddress = 0x25;
constexpr unsigned char decoderWriteByte = decoderAddress << 1;
constexpr unsigned char decoderReadByte = (decoderAddress << 1) | 1;
static_assert(decoderWriteByte == 0x4A && decoderReadByte == 0x4B, "the SAA7113 answers at 0x4A/0x4B");

}  // namespace vela::wiring

#endif
