#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "vela/driver/PortDriver.h"
#include "vela/ports/I2CPort.h"
#include "vela/sim/SimBoard.h"
#include "vela/support/VelaError.h"

namespace {

constexpr std::uint16_t dataRegister = 0x378;

// Passes every access on to the simulated board and writes down, from the
// levels the master drives on the data register, the bus events it makes:
// '^' SCL rising, 'S' SDA falling while SCL is high (START), 'P' SDA rising
// while SCL is high (STOP). The board inverts data bits 0 (SCL) and 1 (SDA)
// between the register and the bus.
class BusTrace : public vela::PortDriver {
 public:
  explicit BusTrace(vela::PortDriver& next) : next(next) {}

  std::uint8_t Read(std::uint16_t address) override { return next.Read(address); }

  void Write(std::uint16_t address, std::uint8_t value) override {
    next.Write(address, value);
    if (address != dataRegister) return;
    const bool newScl = (value & 0x01) == 0;
    const bool newSda = (value & 0x02) == 0;
    if (!scl && newScl) events += '^';
    if (scl && newScl && sda && !newSda) events += 'S';
    if (scl && newScl && !sda && newSda) events += 'P';
    scl = newScl;
    sda = newSda;
  }

  std::string events;

 private:
  vela::PortDriver& next;
  bool scl = true;
  bool sda = true;
};

std::string Clocks(int n) { return std::string(static_cast<std::string::size_type>(n), '^'); }

// The decoder on the simulated board, seen through an I2C port. The bus delay
// is short here: the simulated decoder does not depend on it.
struct Decoder : testing::Test {
  vela::sim::SimBoard board;
  BusTrace trace{board};
  vela::ScopedPortDriver guard{trace};
  std::ostringstream messages;
  VelaError err{messages};
  I2CPort i2c{&err, 1, 0, 1, 3, 1};

  Decoder() { err.SetName("t"); }

  void SetRegisters(std::initializer_list<std::pair<std::uint8_t, std::uint8_t>> values) {
    vela::sim::SimState state = board.Snapshot();
    for (const auto& [sub, value] : values) state.decoderRegisters[sub] = value;
    board.Restore(state);
  }

  // The register tool's read of one subaddress.
  unsigned char ReadRegister(unsigned char sub) {
    const unsigned char header[3] = {0x4A, sub, 0x4B};
    unsigned char buffer[3] = {0xFF, 0xFF, 0xFF};
    i2c.Read(3, header, 1, buffer);
    return buffer[0];
  }
};

TEST_F(Decoder, WriteOfThreeBytesIsOneStart27PulsesAndOneStop) {
  const vela::sim::I2cCounts before = board.GetI2cCounts();
  trace.events.clear();
  const unsigned char bytes[3] = {0x4A, 0x0A, 0x80};
  i2c.Write(3, bytes);

  const vela::sim::I2cCounts after = board.GetI2cCounts();
  EXPECT_EQ(after.starts - before.starts, 1u);
  EXPECT_EQ(after.repeatedStarts - before.repeatedStarts, 0u);
  EXPECT_EQ(after.stops - before.stops, 1u);
  // 24 data and 3 acknowledge clocks, then SCL rises once more for the STOP.
  EXPECT_EQ(after.sclRisingEdges - before.sclRisingEdges, 28u);
  EXPECT_EQ(trace.events, "S" + Clocks(27) + "^P");
  EXPECT_FALSE(err.IsError()) << messages.str();
  EXPECT_EQ(board.GetDecoderRegister(0x0A), 0x80);
}

TEST_F(Decoder, UnacknowledgedAddressStopsAfterItsAcknowledgeClock) {
  board.SetDecoderAbsent(true);
  const vela::sim::I2cCounts before = board.GetI2cCounts();
  trace.events.clear();
  const unsigned char bytes[3] = {0x4A, 0x0A, 0x80};
  i2c.Write(3, bytes);

  EXPECT_EQ(trace.events, "S" + Clocks(9) + "^P");
  EXPECT_EQ(board.GetI2cCounts().stops - before.stops, 1u);
  EXPECT_EQ(messages.str(), "t MINOR ERROR: Transmission NACK'ed");
  EXPECT_EQ(err.GetNumErrors(VelaErrorMinor), 1);
}

TEST_F(Decoder, UnacknowledgedReadLeavesTheBufferAlone) {
  board.SetDecoderAbsent(true);
  trace.events.clear();
  EXPECT_EQ(ReadRegister(0x0A), 0xFF);
  EXPECT_EQ(trace.events, "S" + Clocks(9) + "^P");
  EXPECT_EQ(messages.str(), "t MINOR ERROR: Transmission NACK'ed");
}

TEST_F(Decoder, AnErrorCountedBeforeStopsATransactionAfterItsFirstByte) {
  err.SimpleMsg(VelaErrorMinor, "earlier");
  trace.events.clear();
  const unsigned char bytes[3] = {0x4A, 0x0A, 0x80};
  i2c.Write(3, bytes);
  EXPECT_EQ(trace.events, "S" + Clocks(9));
  EXPECT_EQ(board.GetDecoderRegister(0x0A), 0x00);
}

TEST_F(Decoder, ReadHasOneRepeatedStartBeforeTheThirdByte) {
  SetRegisters({{0x0E, 0x5A}});
  const vela::sim::I2cCounts before = board.GetI2cCounts();
  trace.events.clear();
  EXPECT_EQ(ReadRegister(0x0E), 0x5A);

  // Two header bytes, the bus turned round, the address byte with the read
  // direction, then eight bits and the master's not-acknowledge; no STOP.
  EXPECT_EQ(trace.events, "S" + Clocks(18) + "^S" + Clocks(9) + Clocks(9));
  const vela::sim::I2cCounts after = board.GetI2cCounts();
  EXPECT_EQ(after.starts - before.starts, 2u);
  EXPECT_EQ(after.repeatedStarts - before.repeatedStarts, 1u);
  EXPECT_EQ(after.stops - before.stops, 0u);
  EXPECT_FALSE(err.IsError()) << messages.str();
}

TEST_F(Decoder, ReadWithOneHeaderByteHasNoRepeatedStart) {
  trace.events.clear();
  const unsigned char header[1] = {0x4B};
  unsigned char buffer[1] = {0};
  i2c.Read(1, header, 1, buffer);
  EXPECT_EQ(trace.events, "S" + Clocks(9) + Clocks(9));
  EXPECT_EQ(board.GetI2cCounts().repeatedStarts, 0u);
}

TEST_F(Decoder, BytesTravelMostSignificantBitFirst) {
  // 0xA5 reads the same both ways round; the others do not.
  for (unsigned char value : {0xA5, 0x0C, 0x80, 0x01, 0x3E}) {
    SetRegisters({{0x01, value}});
    EXPECT_EQ(ReadRegister(0x01), value) << int(value);
    const unsigned char bytes[3] = {0x4A, 0x02, value};
    i2c.Write(3, bytes);
    EXPECT_EQ(board.GetDecoderRegister(0x02), value) << int(value);
  }
  EXPECT_FALSE(err.IsError()) << messages.str();
}

TEST_F(Decoder, WriteAfterAReadStartsCleanly) {
  EXPECT_EQ(ReadRegister(0x0A), 0x00);
  const unsigned char bytes[3] = {0x4A, 0x0A, 0x80};
  i2c.Write(3, bytes);
  EXPECT_EQ(ReadRegister(0x0A), 0x80);
  EXPECT_FALSE(err.IsError()) << messages.str();
}

TEST_F(Decoder, MultiByteReadAcknowledgesAllButTheLastByte) {
  SetRegisters({{0x10, 0x11}, {0x11, 0x22}, {0x12, 0x33}});
  const unsigned char header[3] = {0x4A, 0x10, 0x4B};
  unsigned char buffer[3] = {0, 0, 0};
  i2c.Read(3, header, 3, buffer);
  // A slave that saw a not-acknowledge would stop sending: later bytes would read 0xFF.
  EXPECT_EQ(buffer[0], 0x11);
  EXPECT_EQ(buffer[1], 0x22);
  EXPECT_EQ(buffer[2], 0x33);
  // And the last one is not acknowledged: the decoder leaves the bus free for a new START.
  const unsigned char bytes[3] = {0x4A, 0x13, 0x44};
  i2c.Write(3, bytes);
  EXPECT_EQ(board.GetDecoderRegister(0x13), 0x44);
  EXPECT_FALSE(err.IsError()) << messages.str();
}

// The transactions for many in a run: an error counted before changes
// nothing, each one ends with a STOP, and a NACK is their result, not a
// message.
TEST_F(Decoder, TransactionsGiveTheirOwnResultWhateverWasReportedBefore) {
  err.SimpleMsg(VelaErrorMinor, "earlier\n");
  SetRegisters({{0x10, 0x11}, {0x11, 0x22}});
  trace.events.clear();
  const unsigned char bytes[3] = {0x4A, 0x0A, 0x80};
  const I2CResult written = i2c.WriteTransaction(3, bytes);
  EXPECT_TRUE(written.acknowledged);
  EXPECT_EQ(trace.events, "S" + Clocks(27) + "^P");
  EXPECT_EQ(board.GetDecoderRegister(0x0A), 0x80);

  trace.events.clear();
  const unsigned char header[3] = {0x4A, 0x10, 0x4B};
  unsigned char buffer[2] = {0, 0};
  const I2CResult read = i2c.ReadTransaction(3, header, 2, buffer);
  EXPECT_TRUE(read.acknowledged);
  EXPECT_EQ(buffer[0], 0x11);
  EXPECT_EQ(buffer[1], 0x22);
  EXPECT_EQ(trace.events, "S" + Clocks(18) + "^S" + Clocks(9) + Clocks(18) + "^P");
  EXPECT_EQ(messages.str(), "t MINOR ERROR: earlier\n");
  EXPECT_EQ(board.GetI2cCounts().stops, 2u);
}

TEST_F(Decoder, UnacknowledgedTransactionsSayWhichByteStopAndReportNothing) {
  board.SetDecoderAbsent(true);
  const unsigned char bytes[3] = {0x4A, 0x0A, 0x80};
  unsigned char buffer[1] = {0x5A};
  for (bool reading : {false, true}) {
    trace.events.clear();
    const I2CResult r = reading ? i2c.ReadTransaction(3, bytes, 1, buffer) : i2c.WriteTransaction(3, bytes);
    EXPECT_FALSE(r.acknowledged) << reading;
    EXPECT_EQ(r.unacknowledgedByte, 0u) << reading;
    EXPECT_EQ(trace.events, "S" + Clocks(9) + "^P") << reading;
  }
  EXPECT_EQ(buffer[0], 0x5A);
  EXPECT_EQ(messages.str(), "");
  // The decoder answers again on the next transaction: nothing was left on the bus.
  board.SetDecoderAbsent(false);
  EXPECT_TRUE(i2c.WriteTransaction(3, bytes).acknowledged);
  EXPECT_EQ(board.GetDecoderRegister(0x0A), 0x80);
}

}  // namespace
