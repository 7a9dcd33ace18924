/*
 * Checks a boundary-scan image of a RAM's pins at the level of single cells. Each pin owns three
 * neighbouring cells from a table position p: output enable at p, driven level at p + 1, sampled
 * level at p + 2. The tests drive or sample through the register's methods, then read cells back
 * with GetBit at positions taken from the tables. Counting the cells that are 1 also catches stray
 * writes which the per-pin checks would not look at.
 */
#include "vela/data/RAMScanRegister.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A made-up image: address groups in reverse order, data groups with a spare
// cell between them, control groups out of order, so that a mixed-up table
// or a cell written one place off shows.
constexpr unsigned imageBits = 110;
// Indexed by pin number: address pin i starts at 48 - 3 * i, so pin 0 owns cells 48 to 50 and pin
// 16 owns cells 0 to 2.
constexpr unsigned addrPos[17] = {48, 45, 42, 39, 36, 33, 30, 27, 24, 21, 18, 15, 12, 9, 6, 3, 0};
constexpr unsigned dataPos[8] = {60, 64, 68, 72, 76, 80, 84, 88};
constexpr unsigned ctrlPos[3] = {100, 51, 94};

// GoogleTest builds a new fixture for each test, so reg starts with no cell set and no test
// depends on another.
class RAMScanRegisterTest : public ::testing::Test {
 protected:
  RAMScanRegister reg{imageBits, addrPos, dataPos, ctrlPos};

  // GetBit yields 0 or 1, so the sum is the number of set cells in the whole image.
  unsigned SetCells() const {
    unsigned count = 0;
    for (unsigned i = 0; i < reg.GetLength(); ++i) count += reg.GetBit(i);
    return count;
  }
};

TEST_F(RAMScanRegisterTest, KeepsTheImageLengthAndPositions) {
  EXPECT_EQ(reg.GetLength(), imageBits);
  EXPECT_EQ(SetCells(), 0u);
  EXPECT_EQ(reg.GetAddrPos(16), 0u);
  EXPECT_EQ(reg.GetDataPos(3), 72u);
  EXPECT_EQ(reg.GetCtrlPos(1), 51u);
}

TEST_F(RAMScanRegisterTest, DriveAddressEnablesAndDrivesTheLow17Bits) {
  reg.DriveAddress(0x1FFFF);
  for (unsigned p : addrPos) {
    EXPECT_EQ(reg.GetBit(p), 1u) << p;
    EXPECT_EQ(reg.GetBit(p + 1), 1u) << p;
    EXPECT_EQ(reg.GetBit(p + 2), 0u) << p;
  }
  // 17 enables plus 17 levels; a higher count would mean a cell outside the address groups was
  // written.
  EXPECT_EQ(SetCells(), 34u);

  reg.DriveAddress(0x20000);  // bit 17 is not a pin
  for (unsigned p : addrPos) {
    EXPECT_EQ(reg.GetBit(p), 1u) << p;
    EXPECT_EQ(reg.GetBit(p + 1), 0u) << p;
  }
  // Only the 17 enables remain: the second drive has to clear the levels left by the first one.
  EXPECT_EQ(SetCells(), 17u);
}

TEST_F(RAMScanRegisterTest, AddressBitIGoesToPinI) {
  const unsigned address = 0x1A5C3;
  reg.DriveAddress(address);
  for (unsigned i = 0; i < 17; ++i) {
    EXPECT_EQ(reg.GetBit(addrPos[i] + 1), (address >> i) & 1u) << "pin " << i;
  }
}

TEST_F(RAMScanRegisterTest, FloatDataReleasesThePinsAndKeepsTheLevels) {
  reg.DriveData(0x1A5);  // bit 8 is not a pin
  // 0x1A5 cut to eight bits is 0xA5, binary 10100101, listed here from bit 0 upwards.
  const unsigned levels[8] = {1, 0, 1, 0, 0, 1, 0, 1};
  for (unsigned i = 0; i < 8; ++i) {
    EXPECT_EQ(reg.GetBit(dataPos[i]), 1u) << "pin " << i;
    EXPECT_EQ(reg.GetBit(dataPos[i] + 1), levels[i]) << "pin " << i;
  }
  reg.FloatData();
  for (unsigned i = 0; i < 8; ++i) {
    EXPECT_EQ(reg.GetBit(dataPos[i]), 0u) << "pin " << i;
    EXPECT_EQ(reg.GetBit(dataPos[i] + 1), levels[i]) << "pin " << i;
  }
  EXPECT_EQ(SetCells(), 4u);
}

TEST_F(RAMScanRegisterTest, SampledValuesComeFromTheSampleCellsOnly) {
  // Enables and levels all 1 must not leak into the result.
  reg.DriveData(0xFF);
  reg.DriveAddress(0x1FFFF);
  const unsigned samples[8] = {1, 0, 0, 0, 0, 0, 0, 1};
  // Samples are placed by hand at offset 2, standing in for a captured scan; pins 0 and 7 give
  // 0x01 | 0x80 = 0x81.
  for (unsigned i = 0; i < 8; ++i) reg.SetBit(dataPos[i] + 2, samples[i]);
  EXPECT_EQ(reg.GetSampledData(), 0x81u);

  EXPECT_EQ(reg.GetSampledAddress(), 0u);
  const unsigned address = 0x10F0A;
  for (unsigned i = 0; i < 17; ++i) reg.SetBit(addrPos[i] + 2, (address >> i) & 1u);
  EXPECT_EQ(reg.GetSampledAddress(), address);
  EXPECT_EQ(reg.GetSampledData(), 0x81u);
}

TEST_F(RAMScanRegisterTest, DriveControlsChangesOnlyTheControlCells) {
  reg.DriveControls(0, 1, 1);
  for (unsigned p : ctrlPos) EXPECT_EQ(reg.GetBit(p), 1u) << p;
  EXPECT_EQ(reg.GetBit(ctrlPos[0] + 1), 0u);
  EXPECT_EQ(reg.GetBit(ctrlPos[1] + 1), 1u);
  EXPECT_EQ(reg.GetBit(ctrlPos[2] + 1), 1u);
  // Three enables plus the two levels that are 1.
  EXPECT_EQ(SetCells(), 5u);

  // Clone and Xor hand over objects the caller must delete, hence the unique_ptr wrappers.
  std::unique_ptr<Bitstream> before(reg.Clone());
  reg.DriveControls(0, 1, 0);
  std::unique_ptr<Bitstream> diff(reg.Xor(*before));
  EXPECT_EQ(diff->GetBit(ctrlPos[2] + 1), 1u);
  // Clearing the one expected difference must leave an empty image, which proves that no other
  // cell changed.
  diff->SetBit(ctrlPos[2] + 1, 0);
  EXPECT_TRUE(*diff == Bitstream(imageBits));

  reg.DriveControls(7, 0, 0);  // any non-zero value drives 1
  EXPECT_EQ(reg.GetBit(ctrlPos[0] + 1), 1u);
}

TEST_F(RAMScanRegisterTest, CellsOutsideTheGroupsKeepTheirValues) {
  // These cells lie in the gaps: 63 and 67 between data groups, 91 after the last one, 99 and 109
  // around the control group at 100.
  const unsigned spare[] = {63, 67, 91, 99, 109};
  for (unsigned p : spare) reg.SetBit(p, 1);
  reg.DriveAddress(0x12345);
  reg.DriveData(0x5A);
  reg.FloatData();
  reg.DriveControls(1, 0, 1);
  for (unsigned p : spare) EXPECT_EQ(reg.GetBit(p), 1u) << p;
  reg.Clear();
  EXPECT_EQ(SetCells(), 0u);
}

TEST(RAMScanRegisterDeathTest, GroupPastTheImageIsAnInternalError) {
  // Address pin 0's group starts at 48: its sample cell 50 is not in a
  // 50-bit image.
  EXPECT_DEATH(RAMScanRegister(50, addrPos, dataPos, ctrlPos), "numBits - p > sampleCell");
  // Cells 108 and 109 fit in 110 bits but the sample cell 110 does not: 110 - 108 = 2 is not above
  // the offset 2.
  unsigned badCtrl[3] = {100, 51, 108};
  EXPECT_DEATH(RAMScanRegister(imageBits, addrPos, dataPos, badCtrl), "numBits - p > sampleCell");
  // In 32-bit unsigned arithmetic 110 - 0xFFFFFFFF wraps to 111, which would pass the distance
  // check, so p < numBits has to be tested first.
  unsigned hugeData[8] = {60, 64, 68, 72, 76, 80, 84, 0xFFFFFFFFu};
  EXPECT_DEATH(RAMScanRegister(imageBits, addrPos, hugeData, ctrlPos), "p < numBits");
}

}  // namespace
