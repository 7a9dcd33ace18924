/*
 * Checks that the DlPort read and write calls reach the driver installed by the innermost live
 * ScopedPortDriver, and that the driver before it is current again once that guard ends.
 */
#include "vela/driver/PortDriver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/RecordedPort.h"
#include "vela/driver/DlPortIO.h"
#include "vela/driver/RecordingDriver.h"

namespace {

using vela::PortAccess;
using vela::RecordingDriver;
using vela::test::R;
using vela::test::W;

TEST(ScopedPortDriver, RoutesTheDlPortCallsAndRestoresThePreviousDriver) {
  RecordingDriver outer;
  vela::ScopedPortDriver outerGuard(outer);
  DlPortWritePortUchar(0x378, 0x42);
  {
    RecordingDriver inner;
    vela::ScopedPortDriver innerGuard(inner);
    EXPECT_EQ(&vela::CurrentPortDriver(), &inner);
    EXPECT_EQ(DlPortReadPortUchar(0x378), 0x00);
    EXPECT_EQ(inner.GetAccesses(), (std::vector<PortAccess>{R(0x378, 0x00)}));
  }
  // The inner scope is over: 0x378 gives outer's 0x42 again, and outer's log has no trace of the
  // read that went to inner.
  EXPECT_EQ(&vela::CurrentPortDriver(), &outer);
  EXPECT_EQ(DlPortReadPortUchar(0x378), 0x42);
  EXPECT_EQ(outer.GetAccesses(), (std::vector<PortAccess>{W(0x378, 0x42), R(0x378, 0x42)}));
}

}  // namespace
