// vela test --full on a board with a stuck address line: the march reports
// thousands of minor messages, and the decoder checks after it must still
// read what the decoder answers. Minutes in a debug build, so it runs in the
// slow set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/Subprocess.h"

namespace {

using testing::HasSubstr;

TEST(SelfTestFull, DecoderChecksAfterTheMarchsMessagesReadTheDecoder) {
  const std::string dir = vela::test::MakeScratchDir("self_test_full");
  const vela::test::ProcessResult r =
      vela::test::RunProcess({VELA_CLI_PATH, "test", "--full"},
                             {{"VELA_PORT", "sim"}, {"VELA_SIM_STATE", dir + "/board.state"},
                              {"VELA_SIM_FAULT", "addr2=1"}, {"VELA_SIM_CHIP", vela::test::unsetVariable}},
                             280);
  EXPECT_EQ(r.exitStatus, 2) << r.err;
  EXPECT_THAT(r.err, HasSubstr("MINOR ERROR: specified memory address = "));
  EXPECT_THAT(r.out, HasSubstr("FAILED  RAM march over 0x00000-0x1FFFF: "));
  EXPECT_THAT(r.out, HasSubstr("passed  decoder: acknowledges at I2C address 0x25\n"));
  EXPECT_THAT(r.out, HasSubstr("passed  decoder identification: \"1f7113d0e1000000\""));
  // The simulated decoder has no video on its input: not locked.
  EXPECT_THAT(r.out, HasSubstr("passed  decoder status: 0x40: not locked"));
  EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
