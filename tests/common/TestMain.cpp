#include <gtest/gtest.h>

#include "common/Portable.h"

// Every test program's start. A simulated board that a test gives no state
// file of its own starts fresh, and the user's own board stays out of reach:
// the folder the default state file would go to points into the build tree,
// for this process and every program the tests run.
int main(int argc, char** argv) {
  vela::test::SetEnv("VELA_SIM_STATE", "none");
  vela::test::SetEnv("XDG_STATE_HOME", VELA_TEST_STATE_HOME);
  vela::test::SetEnv("LOCALAPPDATA", VELA_TEST_STATE_HOME);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
