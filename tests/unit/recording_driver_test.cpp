/*
 * Exercises a port driver that keeps a log of reads and writes, and either models the three
 * registers of a parallel port itself or forwards to another driver. Writes change the modelled
 * data and control registers, while status reads come from a script, a callback or a default
 * value. The tests compare the log with hand-written access lists, where order counts and reads
 * carry the value returned.
 */
#include "vela/driver/RecordingDriver.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "common/RecordedPort.h"

namespace {

using vela::PortAccess;
using vela::RecordingDriver;
using vela::test::R;
using vela::test::W;

TEST(RecordingDriver, ModelsOnePortAndRecordsEveryAccess) {
  RecordingDriver d;
  EXPECT_EQ(d.Read(0x378), 0x00);
  EXPECT_EQ(d.Read(0x37A), 0x00);
  d.Write(0x378, 0x5A);
  d.Write(0x37A, 0x0E);
  d.Write(0x379, 0x33);  // status is input: the write is recorded and changes nothing
  EXPECT_EQ(d.Read(0x378), 0x5A);
  EXPECT_EQ(d.Read(0x37A), 0x0E);
  EXPECT_EQ(d.Read(0x379), 0x00);
  d.Write(0x278, 0x01);  // outside its registers: recorded, no effect, reads 0xFF
  EXPECT_EQ(d.Read(0x278), 0xFF);
  EXPECT_EQ(d.Read(0x37B), 0xFF);
  const std::vector<PortAccess> expected = {R(0x378, 0x00), R(0x37A, 0x00), W(0x378, 0x5A), W(0x37A, 0x0E),
                                            W(0x379, 0x33), R(0x378, 0x5A), R(0x37A, 0x0E), R(0x379, 0x00),
                                            W(0x278, 0x01), R(0x278, 0xFF), R(0x37B, 0xFF)};
  EXPECT_EQ(d.GetAccesses(), expected);
  // Filtered by address: the writes to 0x378, 0x379 and 0x278 are left out.
  EXPECT_EQ(d.WrittenValues(0x37A), (std::vector<std::uint8_t>{0x0E}));
  EXPECT_EQ(d.CountAccesses(PortAccess::Read, 0x378), 2u);
  EXPECT_EQ(d.GetData(), 0x5A);
  EXPECT_EQ(d.GetControl(), 0x0E);
}

// The registers follow the base: control is at 0x278 + 2, and the usual 0x37A is then outside the
// model and reads 0xFF.
TEST(RecordingDriver, OtherBaseAddress) {
  RecordingDriver d(0x278);
  d.Write(0x27A, 0x04);
  EXPECT_EQ(d.Read(0x27A), 0x04);
  EXPECT_EQ(d.Read(0x37A), 0xFF);
}

TEST(RecordingDriver, StatusScriptThenDefaultOrCallback) {
  RecordingDriver d;
  // A second QueueStatus call appends to the script. Five reads use up its three values, then the
  // default 0x40 answers the last two.
  d.QueueStatus({0x80, 0x08});
  d.QueueStatus({0x01});
  d.SetDefaultStatus(0x40);
  std::vector<std::uint8_t> got;
  for (int i = 0; i < 5; ++i) got.push_back(d.Read(0x379));
  EXPECT_EQ(got, (std::vector<std::uint8_t>{0x80, 0x08, 0x01, 0x40, 0x40}));

  // A callback sees the registers: here status bit 7 follows control bit 3.
  d.SetStatusFunction([](std::uint8_t data, std::uint8_t control) {
    // With control 0x08 and data 0x01 this gives 0x80 | 0x01 = 0x81.
    return static_cast<std::uint8_t>(((control & 0x08) << 4) | (data & 0x01));
  });
  d.Write(0x37A, 0x08);
  d.Write(0x378, 0x01);
  EXPECT_EQ(d.Read(0x379), 0x81);
  // Removing the callback brings the default set earlier back into force.
  d.SetStatusFunction(nullptr);
  EXPECT_EQ(d.Read(0x379), 0x40);
}

TEST(RecordingDriver, HeldControlBitsIgnoreWrites) {
  RecordingDriver d;
  // The first argument selects the held bits, the second gives their levels: (0x0C & ~0x06) | 0x02
  // = 0x0A.
  d.HoldControlBits(0x06, 0x02);
  d.Write(0x37A, 0x0C);
  EXPECT_EQ(d.Read(0x37A), 0x0A);  // bit 1 held high, bit 2 held low, bit 3 as written
  // GetControl reports the value last written, not the level that a read sees.
  EXPECT_EQ(d.GetControl(), 0x0C);
}

TEST(RecordingDriver, PassThroughForwardsAndRecords) {
  RecordingDriver board(0x378);
  board.SetDefaultStatus(0x87);
  // The driver forwards to board by reference, so board is declared first and outlives it.
  RecordingDriver d(vela::passThrough, board);
  d.Write(0x378, 0x11);
  EXPECT_EQ(d.Read(0x378), 0x11);
  EXPECT_EQ(d.Read(0x379), 0x87);
  d.SetDefaultStatus(0x00);  // its own model is not used
  EXPECT_EQ(d.Read(0x379), 0x87);
  EXPECT_EQ(d.GetAccesses(), (std::vector<PortAccess>{W(0x378, 0x11), R(0x378, 0x11), R(0x379, 0x87), R(0x379, 0x87)}));
  // Both logs match, so each access reached the inner driver exactly once and in the same order.
  EXPECT_EQ(board.GetAccesses(), d.GetAccesses());
}

TEST(RecordingDriver, AccessPrintsKindAddressAndValue) {
  std::ostringstream os;
  // The trailing 10 must print as decimal, which shows that the operator restores the stream's hex
  // and fill settings.
  os << W(0x37A, 0x0E) << ", " << R(0x379, 0x80) << " " << 10;
  EXPECT_EQ(os.str(), "W 0x37a 0x0e, R 0x379 0x80 10");
}

}  // namespace
