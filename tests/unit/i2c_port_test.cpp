#include "vela/ports/I2CPort.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "vela/driver/PortDriver.h"
#include "vela/driver/RecordingDriver.h"
#include "vela/support/VelaError.h"

namespace {

using vela::PortAccess;

constexpr std::uint16_t data = 0x378;
constexpr std::uint16_t status = 0x379;

// Register bytes for the logical levels of SCL (data bit 0) and SDA (data
// bit 1): the board inverts both between the register and the bus.
constexpr std::uint8_t DataByte(int scl, int sda) {
  return static_cast<std::uint8_t>((scl != 0 ? 0 : 0x01) | (sda != 0 ? 0 : 0x02));
}

// The bus as the master drives it, from the data register bytes written:
// at every SCL rise the SDA level ('0' or '1'), 'S' for SDA falling while
// SCL is high (START), 'P' for SDA rising while SCL is high (STOP).
std::string DrivenBus(const std::vector<std::uint8_t>& written, std::uint8_t initial) {
  std::string events;
  bool scl = (initial & 0x01) == 0;
  bool sda = (initial & 0x02) == 0;
  for (std::uint8_t v : written) {
    const bool newScl = (v & 0x01) == 0;
    const bool newSda = (v & 0x02) == 0;
    if (!scl && newScl) events += newSda ? '1' : '0';
    if (scl && newScl && sda != newSda) events += newSda ? 'P' : 'S';
    scl = newScl;
    sda = newSda;
  }
  return events;
}

struct I2CPortTest : testing::Test {
  vela::RecordingDriver port;
  vela::ScopedPortDriver guard{port};
  std::ostringstream messages;
  VelaError err{messages};
  I2CPort i2c{&err, 1, 0, 1, 3, 1};

  I2CPortTest() { err.SetName("t"); }

  // Sets the lines as this master would have left them, and forgets the
  // construction traffic.
  void Lines(int scl, int sda) {
    port.PresetData(DataByte(scl, sda));
    port.ClearAccesses();
  }
  std::vector<std::uint8_t> DataWrites() const { return port.WrittenValues(data); }
};

TEST_F(I2CPortTest, ConstructionLeavesTheBusLinesAlone) {
  vela::RecordingDriver fresh;
  vela::ScopedPortDriver use(fresh);
  I2CPort other(&err, 1, 0, 1, 3, 1000);
  EXPECT_EQ(fresh.CountAccesses(PortAccess::Write, data), 0u);
  EXPECT_EQ(fresh.CountAccesses(PortAccess::Read, data), 0u);
}

TEST_F(I2CPortTest, StartFromAnIdleBusOnlyDropsSdaThenScl) {
  Lines(1, 1);
  i2c.Start();
  const std::vector<PortAccess> expected = {
      {PortAccess::Read, data, 0x00},   // is SCL driven 1?
      {PortAccess::Read, data, 0x00},   // is SDA driven 1?
      {PortAccess::Read, data, 0x00},   // SDA to 0: read back ...
      {PortAccess::Write, data, 0x02},  // ... and write
      {PortAccess::Read, data, 0x02},   // SCL to 0
      {PortAccess::Write, data, 0x03},
      {PortAccess::Read, data, 0x03},   // SCL's read-back
  };
  EXPECT_EQ(port.GetAccesses(), expected);
}

TEST_F(I2CPortTest, StartPreparationsRaiseBothLinesWithoutAStop) {
  struct Case {
    int scl, sda;
    std::vector<std::uint8_t> writes;
  };
  const Case cases[] = {
      // After a Read: SDA (already 1) is written again, SCL rises, then the START.
      {0, 1, {DataByte(0, 1), DataByte(1, 1), DataByte(1, 0), DataByte(0, 0)}},
      {0, 0, {DataByte(0, 1), DataByte(1, 1), DataByte(1, 0), DataByte(0, 0)}},
      // SCL high with SDA low: SCL goes low first, so SDA rising is no STOP.
      {1, 0, {DataByte(0, 0), DataByte(0, 1), DataByte(1, 1), DataByte(1, 0), DataByte(0, 0)}},
  };
  for (const Case& c : cases) {
    Lines(c.scl, c.sda);
    i2c.Start();
    EXPECT_EQ(DataWrites(), c.writes) << c.scl << c.sda;
    // Both lines high, then the START: never a STOP on the way.
    EXPECT_EQ(DrivenBus(DataWrites(), DataByte(c.scl, c.sda)), "1S") << c.scl << c.sda;
  }
}

TEST_F(I2CPortTest, StopRaisesSclThenSda) {
  Lines(0, 1);
  i2c.Stop();
  EXPECT_EQ(DataWrites(), (std::vector<std::uint8_t>{DataByte(0, 0), DataByte(1, 0), DataByte(1, 1)}));
}

TEST_F(I2CPortTest, WriteByteSendsMostSignificantBitFirstAndReleasesSdaForTheAcknowledge) {
  Lines(0, 0);
  i2c.WriteByte(0x4A);
  EXPECT_EQ(DrivenBus(DataWrites(), DataByte(0, 0)), "01001010" "1");
  EXPECT_EQ(port.CountAccesses(PortAccess::Read, status), 1u);
  EXPECT_FALSE(err.IsError());
}

TEST_F(I2CPortTest, NotAcknowledgedByteIsStoppedAndReported) {
  Lines(0, 0);
  port.SetDefaultStatus(0x08);  // SDA high at the acknowledge clock
  i2c.WriteByte(0x4A);
  EXPECT_EQ(DrivenBus(DataWrites(), DataByte(0, 0)), "01001010" "1" "0P");
  EXPECT_EQ(messages.str(), "t MINOR ERROR: Transmission NACK'ed");
  EXPECT_EQ(err.GetNumErrors(VelaErrorMinor), 1);
}

TEST_F(I2CPortTest, ReadByteAssemblesMostSignificantBitFirst) {
  for (unsigned value : {0xA5u, 0x0Cu, 0x80u, 0x01u, 0x00u, 0xFFu}) {
    Lines(0, 1);
    for (unsigned mask = 0x80; mask != 0; mask >>= 1) port.QueueStatus({(value & mask) != 0 ? std::uint8_t{0x08} : std::uint8_t{0xF7}});
    EXPECT_EQ(i2c.ReadByte(), value) << value;
    EXPECT_EQ(port.CountAccesses(PortAccess::Read, status), 8u);
    // Eight clocks with SDA released, then the not-acknowledge.
    EXPECT_EQ(DrivenBus(DataWrites(), DataByte(0, 1)), "11111111" "1") << value;
  }
}

TEST_F(I2CPortTest, ReadAcknowledgesEveryByteButTheLast) {
  struct Case {
    unsigned m;
    std::string received;
  };
  const Case cases[] = {
      {1, "111111111"},
      {3, "111111110" "111111110" "111111111"},
  };
  for (const Case& c : cases) {
    Lines(1, 1);
    const unsigned char header[1] = {0x4B};
    unsigned char buffer[3] = {0xEE, 0xEE, 0xEE};
    i2c.Read(1, header, c.m, buffer);
    // One header byte: no repeated START, and no STOP at the end.
    EXPECT_EQ(DrivenBus(DataWrites(), DataByte(1, 1)), "S" "01001011" "1" + c.received) << c.m;
    for (unsigned j = 0; j < 3; ++j) EXPECT_EQ(buffer[j], j < c.m ? 0x00 : 0xEE) << c.m << j;
  }
}

TEST_F(I2CPortTest, WriteIsStartBytesStop) {
  Lines(1, 1);
  const unsigned char bytes[2] = {0x4A, 0x81};
  i2c.Write(2, bytes);
  EXPECT_EQ(DrivenBus(DataWrites(), DataByte(1, 1)), "S" "01001010" "1" "10000001" "1" "0P");
  EXPECT_FALSE(err.IsError());
}

TEST_F(I2CPortTest, ReadWithThreeHeaderBytesRepeatsTheStartBeforeTheLast) {
  Lines(1, 1);
  const unsigned char header[3] = {0x4A, 0x1F, 0x4B};
  unsigned char buffer[1] = {0};
  i2c.Read(3, header, 1, buffer);
  EXPECT_EQ(DrivenBus(DataWrites(), DataByte(1, 1)),
            "S" "01001010" "1" "00011111" "1" "1S" "01001011" "1" "111111111");
}

TEST(I2CPortDeathTest, PrimitivesCheckTheLinesTheyExpect) {
  vela::RecordingDriver port;
  vela::ScopedPortDriver guard(port);
  std::ostringstream messages;
  VelaError err(messages);
  I2CPort i2c(&err, 1, 0, 1, 3, 1);
  port.PresetData(DataByte(1, 1));
  EXPECT_DEATH(i2c.WriteBit(1), "GetData\\(sclPos,sclPos\\)==0");
  EXPECT_DEATH(i2c.Stop(), "GetData\\(sclPos,sclPos\\)==0");
  EXPECT_DEATH(i2c.GetAck(), "GetData\\(sclPos,sclPos\\)==0");
  port.PresetData(DataByte(0, 0));
  EXPECT_DEATH(i2c.ReadBit(), "GetData\\(sdawPos,sdawPos\\)==1");
}

// A port whose data register does not hold some of the bits written: they
// read back as `levels` whatever was written.
class StuckDataBits : public vela::PortDriver {
 public:
  StuckDataBits(std::uint8_t mask, std::uint8_t levels) : mask(mask), levels(levels) {}
  std::uint8_t Read(std::uint16_t address) override {
    const std::uint8_t v = inner.Read(address);
    return address == data ? static_cast<std::uint8_t>((v & ~mask) | levels) : v;
  }
  void Write(std::uint16_t address, std::uint8_t value) override { inner.Write(address, value); }
  vela::RecordingDriver inner;

 private:
  std::uint8_t mask;
  std::uint8_t levels;
};

TEST(I2CPortDeathTest, SclThatNeverFollowsIsFatalInsteadOfAHang) {
  EXPECT_EXIT(
      {
        StuckDataBits port(0x01, 0x01);  // SCL stays driven low
        vela::ScopedPortDriver guard(port);
        VelaError err(std::cerr);
        err.SetName("t");
        I2CPort i2c(&err, 1, 0, 1, 3, 1);
        i2c.Start();
      },
      testing::ExitedWithCode(1),
      "^t FATAL ERROR: SCL line on data bit 0 of parallel port 1 does not read back the level written "
      "\\(no port at its address\\?\\)\nAbnormal termination of program\n$");
}

TEST(I2CPortDeathTest, SdaThatIsNotReleasedIsFatalBeforeBitsAreRead) {
  EXPECT_EXIT(
      {
        StuckDataBits port(0x02, 0x02);  // SDA stays driven low
        vela::ScopedPortDriver guard(port);
        VelaError err(std::cerr);
        err.SetName("t");
        I2CPort i2c(&err, 1, 0, 1, 3, 1);
        port.inner.PresetData(DataByte(0, 1));
        i2c.ReadByte();
      },
      testing::ExitedWithCode(1),
      "^t FATAL ERROR: SDA line on data bit 1 of parallel port 1 does not read back the level written "
      "\\(no port at its address\\?\\)\nAbnormal termination of program\n$");
}

}  // namespace
