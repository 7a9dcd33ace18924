/*
 * Tests PPort's bit field access to the data, status and control registers against a recording
 * driver. A field write reads the register, XORs it with that register's mask to get logical
 * levels, replaces the field, XORs again and writes the whole byte; a read applies the mask and
 * shifts the field down to bit 0. The tests compare the exact accesses, so an extra or missing one
 * fails too. Bad arguments are checked for how they are reported and whether the program goes on.
 */
#include "vela/ports/PPort.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "common/RecordedPort.h"

namespace {

using vela::PortAccess;
using vela::test::R;
using vela::test::RecordedPort;
using vela::test::W;

TEST(PPort, EachPortUsesItsThreeAddresses) {
  struct Case {
    unsigned portNum;
    std::uint16_t address;
  };
  for (const Case c : {Case{1, 0x378}, Case{2, 0x278}, Case{3, 0x3BC}}) {
    vela::RecordingDriver driver(c.address);
    vela::ScopedPortDriver guard(driver);
    std::ostringstream errText;
    VelaError err(errText);
    PPort port(&err, c.portNum, 0, 0, 0);
    EXPECT_EQ(port.GetPortNum(), c.portNum);
    // Data, status and control hold three different values, so a read from the wrong register
    // would show.
    driver.SetDefaultStatus(0x40);
    port.SetData(0x5A, 0, 7);
    port.SetControl(0x05, 0, 7);
    EXPECT_EQ(port.GetData(0, 7), 0x5Au);
    EXPECT_EQ(port.GetStatus(0, 7), 0x40u);
    EXPECT_EQ(port.GetControl(0, 7), 0x05u);
    const std::uint16_t a = c.address;
    const std::vector<PortAccess> expected = {R(a, 0x00),     W(a, 0x5A),     R(a + 2, 0x00), W(a + 2, 0x05),
                                              R(a, 0x5A),     R(a + 1, 0x40), R(a + 2, 0x05)};
    EXPECT_EQ(driver.GetAccesses(), expected) << "port " << c.portNum;
    EXPECT_FALSE(err.IsError());
  }
}

// The log holds only SetControl's own two accesses: changing the port number costs none on the new
// port.
TEST(PPort, SetPortNumMovesToTheOtherPort) {
  vela::RecordingDriver driver(0x278);
  vela::ScopedPortDriver guard(driver);
  std::ostringstream errText;
  VelaError err(errText);
  PPort port(&err, 1, 0, 0, 0);
  port.SetPortNum(2);
  port.SetControl(1, 0, 0);
  EXPECT_EQ(driver.GetAccesses(), (std::vector<PortAccess>{R(0x27A, 0x00), W(0x27A, 0x01)}));
}

// Field writes and reads through the masks, each from a register that reads
// back `before`: one read of the whole register, one write of the whole byte.
TEST(PPort, FieldAccessAppliesTheMaskBothWays) {
  struct Case {
    const char* what;
    unsigned dataMask;
    std::uint8_t before;
    unsigned value, loPos, hiPos;
    std::uint8_t written;
  };
  // For example, clearing bit 1 under mask 0x03: register 0x00 is logical 0x03, which becomes 0x01
  // and goes out as 0x01 XOR 0x03 = 0x02. In the field in the middle, 0x5 in bits 4 to 6 turns
  // 0xFF into 0xDF.
  const Case cases[] = {
      {"one line, no mask", 0x00, 0x00, 1, 3, 3, 0x08},
      {"inverted line set to 0", 0x03, 0x00, 1, 0, 0, 0x00},
      {"clearing bit 1 of logical 0x03", 0x03, 0x00, 0, 1, 1, 0x02},
      {"value wider than the field", 0x00, 0x00, 0xFF, 2, 3, 0x0C},
      {"other bits keep their levels", 0x00, 0xA1, 0xFF, 2, 3, 0xAD},
      {"clearing the top bit", 0x00, 0x81, 0, 7, 7, 0x01},
      {"field in the middle", 0x00, 0xFF, 0x5, 4, 6, 0xDF},
      {"mask on an untouched bit", 0x80, 0x00, 1, 0, 0, 0x01},
  };
  for (const Case& c : cases) {
    RecordedPort p;
    PPort port(&p.err, 1, c.dataMask, 0, 0);
    p.driver.PresetData(c.before);
    port.SetData(c.value, c.loPos, c.hiPos);
    EXPECT_EQ(p.Accesses(), (std::vector<PortAccess>{R(0x378, c.before), W(0x378, c.written)})) << c.what;
  }
}

TEST(PPort, ControlWritesUseTheControlMask) {
  RecordedPort p;
  // The other two masks are 0xFF so that a mix-up shows: with either of them the byte written
  // would be 0x00 instead of 0x02.
  PPort port(&p.err, 1, 0xFF, 0xFF, 0x09);
  port.SetControl(1, 1, 1);  // logical 0x09 from the 0x00 read back, bit 1 set: 0x0B, XOR 0x09
  EXPECT_EQ(p.Accesses(), (std::vector<PortAccess>{R(0x37A, 0x00), W(0x37A, 0x02)}));
  EXPECT_EQ(port.GetControl(0, 3), 0x0Bu);
}

TEST(PPort, ReadsShiftTheLogicalFieldDown) {
  RecordedPort p;
  PPort port(&p.err, 1, 0x03, 0x80, 0x00);
  // One value for each GetStatus call below, used in order; the data read in between takes none.
  p.driver.QueueStatus({0x80, 0x80, 0x28});
  EXPECT_EQ(port.GetData(0, 7), 0x03u);     // register 0x00 under mask 0x03
  EXPECT_EQ(port.GetStatus(7, 7), 0u);      // Busy reads 1, the mask inverts it
  EXPECT_EQ(port.GetStatus(0, 7), 0x00u);
  EXPECT_EQ(port.GetStatus(3, 5), 0x5u);    // 0x28 XOR 0x80 = 0xA8, bits 3..5 = 101
  EXPECT_EQ(p.driver.CountAccesses(PortAccess::Read, 0x379), 3u);
  EXPECT_EQ(p.Accesses().size(), 4u);
}

TEST(PPort, BadBitPositionIsAMinorErrorAndTouchesNothing) {
  struct Case {
    const char* what;
    bool write;
    unsigned loPos, hiPos;
    const char* message;
  };
  // Bit 7 is the highest legal position. The low end is checked first and one error is reported
  // per call, so 9..12 names only 9, while 3..9 has a legal low end and names the high one.
  const Case cases[] = {
      {"read 8..8", false, 8, 8, " MINOR ERROR: Illegal port bit position: 8\n"},
      {"write 9..12, only 9 reported", true, 9, 12, " MINOR ERROR: Illegal port bit position: 9\n"},
      {"read 3..9", false, 3, 9, " MINOR ERROR: Illegal port bit position: 9\n"},
      {"write 0..8", true, 0, 8, " MINOR ERROR: Illegal port bit position: 8\n"},
  };
  for (const Case& c : cases) {
    RecordedPort p;
    PPort port(&p.err, 1, 0, 0, 0);
    if (c.write) {
      port.SetControl(0xFF, c.loPos, c.hiPos);
    } else {
      EXPECT_EQ(port.GetControl(c.loPos, c.hiPos), 0u) << c.what;
    }
    // The check has to come before the read-back, or a rejected write would still cost a port
    // access.
    EXPECT_TRUE(p.Accesses().empty()) << c.what;
    EXPECT_EQ(p.errText.str(), c.message) << c.what;
    EXPECT_EQ(p.err.GetNumErrors(VelaErrorMinor), 1) << c.what;
  }
}

// The reporter writes to std::cerr because the exit test matches the child's error output. Eq
// wants the whole text, so "still running" would fail it; the program may end in the constructor
// or at the first read.
TEST(PPortDeathTest, MissingPortIsFatal) {
  for (unsigned n : {0u, 4u, 5u, 17u}) {
    const std::string message = "pport_test FATAL ERROR: parallel port " + std::to_string(n) +
                                " does not exist\nAbnormal termination of program\n";
    EXPECT_EXIT(
        {
          vela::RecordingDriver driver;
          vela::ScopedPortDriver guard(driver);
          VelaError err(std::cerr);
          err.SetName("pport_test");
          PPort port(&err, n, 0, 0, 0);
          port.GetData(0, 7);
          std::cerr << "still running";
        },
        ::testing::ExitedWithCode(1), ::testing::Eq(message))
        << "port " << n;
  }
}

// Both positions are legal by themselves, so this is not the range error above: a low end over the
// high end stops the program instead of being reported as minor.
TEST(PPortDeathTest, ReversedFieldIsAProgrammingError) {
  RecordedPort p;
  PPort port(&p.err, 1, 0, 0, 0);
  EXPECT_DEATH(port.GetData(3, 2), ::testing::HasSubstr("internal error: loPos<=hiPos"));
}

}  // namespace
