#include "vela/sim/SimDecoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vela::sim {
namespace {

// A bit-banging I2C master written from the bus rules, wired to the decoder
// the way the board wires them: open-drain SDA (wired-AND), and the decoder
// told again whenever its own output changed the bus level.
class BusMaster {
 public:
  explicit BusMaster(SimDecoder& decoder) : decoder(decoder) {}

  void Set(bool scl, bool sda) {
    masterScl = scl;
    masterSda = sda;
    bool before = decoder.PullsSdaLow();
    decoder.OnBus(scl, BusSda());
    for (int settle = 0; settle < 3 && decoder.PullsSdaLow() != before; ++settle) {
      if (scl) ++outputChangesWhileSclHigh;
      before = decoder.PullsSdaLow();
      decoder.OnBus(scl, BusSda());
    }
  }
  bool BusSda() const { return masterSda && !decoder.PullsSdaLow(); }

  // START from an idle bus, or a repeated START from SCL low.
  void Start() {
    if (!masterScl) {
      Set(false, true);
      Set(true, true);
    }
    Set(true, false);
    Set(false, false);
  }
  void Stop() {
    Set(false, false);
    Set(true, false);
    Set(true, true);
  }
  void WriteBit(bool bit) {
    Set(false, bit);
    Set(true, bit);
    Set(false, bit);
  }
  bool ReadBit() {
    Set(false, true);
    Set(true, true);
    bool bit = BusSda();
    Set(false, true);
    return bit;
  }
  // True when the byte was acknowledged.
  bool WriteByte(std::uint8_t byte) {
    for (int i = 7; i >= 0; --i) WriteBit((byte >> i) & 1);
    return !ReadBit();
  }
  std::uint8_t ReadByte(bool ack) {
    std::uint8_t byte = 0;
    for (int i = 0; i < 8; ++i) byte = static_cast<std::uint8_t>((byte << 1) | ReadBit());
    WriteBit(!ack);
    return byte;
  }

  // A register write: START, 0x4A, subaddress, data..., STOP. True when
  // every byte was acknowledged.
  bool WriteRegisters(std::uint8_t subaddress, const std::vector<std::uint8_t>& data) {
    Start();
    bool acked = WriteByte(0x4A) && WriteByte(subaddress);
    for (std::uint8_t byte : data) acked = WriteByte(byte) && acked;
    Stop();
    return acked;
  }

  // A register read with a repeated START, the last byte NACKed, and no
  // STOP, as the register tool does it.
  std::vector<std::uint8_t> ReadRegisters(std::uint8_t subaddress, unsigned count) {
    Start();
    EXPECT_TRUE(WriteByte(0x4A));
    EXPECT_TRUE(WriteByte(subaddress));
    Start();
    EXPECT_TRUE(WriteByte(0x4B));
    std::vector<std::uint8_t> bytes;
    for (unsigned i = 0; i < count; ++i) bytes.push_back(ReadByte(i + 1 < count));
    return bytes;
  }
  std::uint8_t ReadRegister(std::uint8_t subaddress) { return ReadRegisters(subaddress, 1)[0]; }

  int outputChangesWhileSclHigh = 0;

 private:
  SimDecoder& decoder;
  bool masterScl = true;
  bool masterSda = true;
};

class SimDecoderTest : public ::testing::Test {
 protected:
  // The slave may move SDA only while SCL is low; anything else would look
  // like START or STOP to every other device on the bus.
  void TearDown() override { EXPECT_EQ(bus.outputChangesWhileSclHigh, 0); }

  SimDecoder decoder;
  BusMaster bus{decoder};
};

TEST_F(SimDecoderTest, WriteIsAcknowledgedStoredAndCounted) {
  EXPECT_TRUE(bus.WriteRegisters(0x02, {0x5A}));
  EXPECT_EQ(decoder.PeekRegister(0x02), 0x5A);
  I2cCounts counts = decoder.GetCounts();
  EXPECT_EQ(counts.starts, 1u);
  EXPECT_EQ(counts.repeatedStarts, 0u);
  EXPECT_EQ(counts.stops, 1u);
  EXPECT_EQ(counts.sclRisingEdges, 28u);  // three bytes of nine clocks, and the STOP's
  EXPECT_FALSE(decoder.PullsSdaLow());
}

TEST_F(SimDecoderTest, AckHeldFromEighthFallingEdgeToNinthFallingEdge) {
  bus.Start();
  std::uint8_t address = 0x4A;
  for (int i = 7; i >= 1; --i) bus.WriteBit((address >> i) & 1);
  // Eighth bit, step by step.
  bus.Set(false, false);
  bus.Set(true, false);
  EXPECT_FALSE(decoder.PullsSdaLow()) << "ACK before the eighth bit was clocked";
  bus.Set(false, false);
  EXPECT_TRUE(decoder.PullsSdaLow()) << "no ACK after the eighth falling edge";
  bus.Set(false, true);  // master releases SDA for the acknowledge bit
  EXPECT_FALSE(bus.BusSda());
  bus.Set(true, true);
  EXPECT_TRUE(decoder.PullsSdaLow()) << "ACK released during the ninth clock";
  bus.Set(false, true);
  EXPECT_FALSE(decoder.PullsSdaLow()) << "ACK kept after the ninth falling edge";
  EXPECT_TRUE(bus.BusSda());
}

TEST_F(SimDecoderTest, ReadWithRepeatedStart) {
  ASSERT_TRUE(bus.WriteRegisters(0x09, {0xC3}));
  EXPECT_EQ(bus.ReadRegister(0x09), 0xC3);
  I2cCounts counts = decoder.GetCounts();
  EXPECT_EQ(counts.starts, 3u);
  EXPECT_EQ(counts.repeatedStarts, 1u);
  EXPECT_EQ(counts.stops, 1u);
  // After the NACK the slave has released SDA, so the master can signal.
  EXPECT_FALSE(decoder.PullsSdaLow());
}

TEST_F(SimDecoderTest, ReadWithStopThenStart) {
  ASSERT_TRUE(bus.WriteRegisters(0x0E, {0x81}));
  bus.Start();
  ASSERT_TRUE(bus.WriteByte(0x4A));
  ASSERT_TRUE(bus.WriteByte(0x0E));
  bus.Stop();
  bus.Start();
  ASSERT_TRUE(bus.WriteByte(0x4B));
  EXPECT_EQ(bus.ReadByte(false), 0x81);
  bus.Stop();
  EXPECT_EQ(decoder.GetCounts().repeatedStarts, 0u);
  EXPECT_EQ(decoder.GetCounts().stops, 3u);
}

TEST_F(SimDecoderTest, ReadWithoutStopThenNewTransfer) {
  ASSERT_TRUE(bus.WriteRegisters(0x10, {0x11, 0x22, 0x33}));
  EXPECT_EQ(bus.ReadRegister(0x10), 0x11);
  // No STOP after the read: the next START begins a fresh transfer.
  EXPECT_EQ(bus.ReadRegister(0x12), 0x33);
  EXPECT_TRUE(bus.WriteRegisters(0x11, {0x44}));
  EXPECT_EQ(decoder.PeekRegister(0x11), 0x44);
}

TEST_F(SimDecoderTest, PointerIncrementsInWritesAndReads) {
  ASSERT_TRUE(bus.WriteRegisters(0x01, {0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(decoder.PeekRegister(0x01), 0xA1);
  EXPECT_EQ(decoder.PeekRegister(0x02), 0xA2);
  EXPECT_EQ(decoder.PeekRegister(0x03), 0xA3);
  EXPECT_EQ(bus.ReadRegisters(0x01, 3), (std::vector<std::uint8_t>{0xA1, 0xA2, 0xA3}));
  // The pointer moved on after the NACKed byte too: a read that sends no
  // subaddress continues at 0x04.
  ASSERT_TRUE(bus.WriteRegisters(0x04, {0xA4}));
  ASSERT_TRUE(bus.WriteRegisters(0x03, {}));
  bus.Start();
  ASSERT_TRUE(bus.WriteByte(0x4B));
  EXPECT_EQ(bus.ReadByte(false), 0xA3);
  bus.Start();
  ASSERT_TRUE(bus.WriteByte(0x4B));
  EXPECT_EQ(bus.ReadByte(false), 0xA4);
  bus.Stop();
}

TEST_F(SimDecoderTest, PointerWrapsPastFF) {
  // 0xFF is reserved: ignored; the pointer wraps to 0x00, which takes the
  // identification index.
  ASSERT_TRUE(bus.WriteRegisters(0xFF, {0xEE, 0x02}));
  EXPECT_EQ(decoder.PeekRegister(0x00), 0x17);
  EXPECT_EQ(bus.ReadRegisters(0xFE, 3), (std::vector<std::uint8_t>{0x00, 0x00, 0x17}));
}

TEST_F(SimDecoderTest, IdentificationSequenceSpellsTheChip) {
  std::string nibbles;
  for (unsigned i = 0; i < 16; ++i) {
    ASSERT_TRUE(bus.WriteRegisters(0x00, {static_cast<std::uint8_t>(i)}));
    std::uint8_t id = bus.ReadRegister(0x00);
    EXPECT_EQ(id >> 4, 1) << "version nibble at index " << i;
    nibbles += "0123456789abcdef"[id & 0x0F];
  }
  EXPECT_EQ(nibbles, "1f7113d0e1000000");
}

TEST_F(SimDecoderTest, IdentificationIndexTakesLowNibbleAndReadDoesNotChangeIt) {
  ASSERT_TRUE(bus.WriteRegisters(0x00, {0xF6}));
  EXPECT_EQ(bus.ReadRegister(0x00), 0x1D);
  EXPECT_EQ(bus.ReadRegister(0x00), 0x1D);
  EXPECT_EQ(decoder.PeekRegister(0x00), 0x1D);
}

TEST_F(SimDecoderTest, PowerOnState) {
  EXPECT_EQ(decoder.PeekRegister(0x00), 0x11);  // index 0
  EXPECT_EQ(decoder.PeekRegister(0x1F), 0x40);
  for (unsigned sub = 0x01; sub < 0x100; ++sub) {
    if (sub == 0x1F) continue;
    EXPECT_EQ(decoder.PeekRegister(static_cast<std::uint8_t>(sub)), 0x00) << std::hex << sub;
  }
}

struct IgnoredWrite {
  std::uint8_t subaddress;
  std::uint8_t expected;  // what a read gives afterwards
};

TEST_F(SimDecoderTest, ReadOnlyAndReservedRegistersAckWritesAndIgnoreThem) {
  const IgnoredWrite cases[] = {
      {0x14, 0x00}, {0x18, 0x00}, {0x1E, 0x00}, {0x1F, 0x40}, {0x20, 0x00}, {0x3F, 0x00},
      {0x5C, 0x00}, {0x5D, 0x00}, {0x5F, 0x00}, {0x60, 0x00}, {0x61, 0x00}, {0x62, 0x00},
      {0x63, 0x00}, {0x80, 0x00}, {0xFF, 0x00},
  };
  for (const IgnoredWrite& c : cases) {
    EXPECT_TRUE(bus.WriteRegisters(c.subaddress, {0x5A})) << std::hex << int(c.subaddress);
    EXPECT_EQ(bus.ReadRegister(c.subaddress), c.expected) << std::hex << int(c.subaddress);
  }
  // The edges of the existing ranges keep what is written.
  for (std::uint8_t sub : {0x13, 0x15, 0x17, 0x40, 0x5B, 0x5E}) {
    ASSERT_TRUE(bus.WriteRegisters(sub, {0xA5}));
    EXPECT_EQ(bus.ReadRegister(sub), 0xA5) << std::hex << int(sub);
  }
}

// Locked only when the selected input carries the source and the field rate
// and colour standard fit it. Power-on registers (all 0) select input 0,
// 50 Hz forced, colour standard 0.
TEST(SimDecoderStatus, LocksOnlyWhenInputAndStandardFitTheSource) {
  const struct {
    VideoSource source;
    unsigned inputMode;
    std::uint8_t input1, sync, chroma;
    std::uint8_t status;
  } cases[] = {
      {VideoSource::None, 0, 0x00, 0x00, 0x00, 0x40},
      {VideoSource::Pal, 0, 0x00, 0x00, 0x00, 0x81},   // power-on settings fit PAL on input 0
      {VideoSource::Pal, 0, 0xC0, 0x28, 0x07, 0x81},   // the 50 Hz setup, upper INPUT1 bits ignored
      {VideoSource::Pal, 0, 0x01, 0x28, 0x07, 0x40},   // another input selected
      {VideoSource::Pal, 0, 0x00, 0x68, 0x07, 0x40},   // 60 Hz forced
      {VideoSource::Pal, 0, 0x00, 0x98, 0x01, 0x81},   // automatic field rate
      {VideoSource::Pal, 0, 0x00, 0x28, 0x57, 0x40},   // SECAM colour standard
      {VideoSource::Ntsc, 0, 0x00, 0x00, 0x00, 0x40},  // 50 Hz forced at power-on
      {VideoSource::Ntsc, 0, 0x00, 0x68, 0x07, 0xA1},
      {VideoSource::Ntsc, 0, 0x00, 0x98, 0x01, 0xA1},
      {VideoSource::Ntsc, 0, 0x00, 0x68, 0x47, 0x40},  // NTSC-Japan is not NTSC-M
      {VideoSource::Secam, 0, 0x00, 0x28, 0x57, 0x81},
      {VideoSource::Secam, 0, 0x00, 0x98, 0x01, 0x40},
      {VideoSource::Ntsc, 7, 0xC7, 0x68, 0x07, 0xA1},  // S-video input 1
      {VideoSource::Ntsc, 7, 0xC6, 0x68, 0x07, 0x40},
  };
  for (const auto& c : cases) {
    SimDecoder decoder;
    BusMaster bus(decoder);
    decoder.AttachVideoSource(c.source, c.inputMode);
    ASSERT_TRUE(bus.WriteRegisters(0x02, {c.input1}));
    ASSERT_TRUE(bus.WriteRegisters(0x08, {c.sync}));
    ASSERT_TRUE(bus.WriteRegisters(0x0E, {c.chroma}));
    EXPECT_EQ(bus.ReadRegister(0x1F), c.status) << std::hex << int(c.input1) << " " << int(c.sync) << " "
                                                << int(c.chroma);
    EXPECT_EQ(decoder.PeekRegister(0x1F), c.status);
  }
}

TEST_F(SimDecoderTest, AbsentDecoderAcknowledgesNothingAndDrivesNothing) {
  decoder.SetAbsent(true);
  bus.Start();
  EXPECT_FALSE(bus.WriteByte(0x4A));
  EXPECT_FALSE(bus.WriteByte(0x02));
  EXPECT_FALSE(bus.WriteByte(0x77));
  bus.Start();
  EXPECT_FALSE(bus.WriteByte(0x4B));
  EXPECT_EQ(bus.ReadByte(false), 0xFF);
  bus.Stop();
  EXPECT_EQ(decoder.PeekRegister(0x02), 0x00);
  // It still follows the bus, so a test can see what the master did.
  EXPECT_EQ(decoder.GetCounts().starts, 2u);
  EXPECT_EQ(decoder.GetCounts().stops, 1u);

  decoder.SetAbsent(false);
  EXPECT_TRUE(bus.WriteRegisters(0x02, {0x77}));
  EXPECT_EQ(decoder.PeekRegister(0x02), 0x77);
}

TEST_F(SimDecoderTest, DecoderRemovedDuringATransferGoesSilent) {
  bus.Start();
  ASSERT_TRUE(bus.WriteByte(0x4A));
  decoder.SetAbsent(true);
  EXPECT_FALSE(bus.WriteByte(0x02));
  EXPECT_FALSE(bus.WriteByte(0x77));
  bus.Stop();
  EXPECT_EQ(decoder.PeekRegister(0x02), 0x00);
}

TEST_F(SimDecoderTest, OtherAddressesAreIgnoredUntilStartOrStop) {
  ASSERT_TRUE(bus.WriteRegisters(0x01, {0x11}));  // a transfer of its own came before
  for (std::uint8_t address : {0x48, 0x4C, 0xCA, 0x25, 0x00}) {
    bus.Start();
    EXPECT_FALSE(bus.WriteByte(address)) << std::hex << int(address);
    // Bytes that look like the decoder's address or a subaddress change nothing.
    EXPECT_FALSE(bus.WriteByte(0x4A));
    EXPECT_FALSE(bus.WriteByte(0x02));
    EXPECT_FALSE(bus.WriteByte(0x99));
    bus.Stop();
  }
  EXPECT_EQ(decoder.PeekRegister(0x02), 0x00);
  EXPECT_EQ(decoder.PeekRegister(0x01), 0x11);
  EXPECT_TRUE(bus.WriteRegisters(0x02, {0x99}));
}

TEST_F(SimDecoderTest, NackEndsTheReadAndReleasesSda) {
  ASSERT_TRUE(bus.WriteRegisters(0x40, {0x00, 0x00}));
  bus.Start();
  ASSERT_TRUE(bus.WriteByte(0x4A));
  ASSERT_TRUE(bus.WriteByte(0x40));
  bus.Start();
  ASSERT_TRUE(bus.WriteByte(0x4B));
  EXPECT_EQ(bus.ReadByte(false), 0x00);
  // Clocks after the NACK find SDA released: the slave sends no more.
  EXPECT_EQ(bus.ReadByte(false), 0xFF);
  bus.Stop();
}

TEST_F(SimDecoderTest, SdaMovedTogetherWithSclIsTakenAsStartOrStop) {
  bus.Start();
  ASSERT_TRUE(bus.WriteByte(0x4A));
  ASSERT_TRUE(bus.WriteByte(0x02));
  // SCL falls and SDA falls in the same step: SDA changed while SCL was high.
  bus.Set(true, true);
  bus.Set(false, false);
  EXPECT_EQ(decoder.GetCounts().repeatedStarts, 1u);
  // SCL rises and SDA rises in the same step: a STOP.
  bus.Set(true, true);
  EXPECT_EQ(decoder.GetCounts().stops, 1u);
}

TEST(SimDecoderState, SaveAndLoadRoundTrip) {
  SimDecoder first;
  BusMaster bus(first);
  ASSERT_TRUE(bus.WriteRegisters(0x02, {0xC0, 0x33}));
  ASSERT_TRUE(bus.WriteRegisters(0x5E, {0x5E}));
  ASSERT_TRUE(bus.WriteRegisters(0x00, {0x06}));
  SimState state;
  first.SaveTo(state);
  EXPECT_EQ(state.decoderRegisters[0x02], 0xC0);
  EXPECT_EQ(state.decoderRegisters[0x03], 0x33);
  EXPECT_EQ(state.decoderRegisters[0x5E], 0x5E);
  EXPECT_EQ(state.decoderIdIndex, 6);

  SimDecoder second;
  second.LoadFrom(state);
  for (unsigned sub = 0; sub < 0x100; ++sub) {
    auto s = static_cast<std::uint8_t>(sub);
    EXPECT_EQ(second.PeekRegister(s), first.PeekRegister(s)) << std::hex << sub;
  }
}

TEST(SimDecoderState, LoadedReadOnlyAndReservedEntriesDoNotShowThrough) {
  SimState state;
  state.decoderRegisters.fill(0xEE);
  SimDecoder decoder;
  decoder.LoadFrom(state);
  EXPECT_EQ(decoder.PeekRegister(0x01), 0xEE);
  EXPECT_EQ(decoder.PeekRegister(0x00), 0x11);
  EXPECT_EQ(decoder.PeekRegister(0x1F), 0x40);
  EXPECT_EQ(decoder.PeekRegister(0x14), 0x00);
  EXPECT_EQ(decoder.PeekRegister(0x61), 0x00);
  SimState saved;
  decoder.SaveTo(saved);
  EXPECT_EQ(saved.decoderRegisters[0x14], 0x00);
  EXPECT_EQ(saved.decoderRegisters[0x01], 0xEE);
}

}  // namespace
}  // namespace vela::sim
