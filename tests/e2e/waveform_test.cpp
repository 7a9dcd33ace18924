// The simulated board's waveform file as a user meets it: read by sigrok's
// I2C decoder, and a file that cannot be written ending the run before any
// result is printed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/ScratchDirTest.h"
#include "common/Subprocess.h"

namespace {

using vela::test::ProcessResult;
using vela::test::RunProcess;

class Waveform : public vela::test::ScratchDirTest {
 protected:
  Waveform() : ScratchDirTest("waveform") {}

  void SetUp() override {
    ScratchDirTest::SetUp();
    vcd = dir + "/bus.vcd";
  }

  // The tool on the simulated board with the waveform in `vcdPath`; `shellPrefix`
  // runs it through sh after those commands.
  static ProcessResult Tool(const std::vector<std::string>& args, const std::string& vcdPath,
                            const std::string& shellPrefix = "") {
    std::vector<std::string> argv{VELA_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(vela::test::AfterShellCommands(shellPrefix, argv), {{"VELA_PORT", "sim"},
                             {"VELA_SIM_VCD", vcdPath},
                             {"VELA_SIM_STATE", "none"},
                             {"VELA_SIM_FAULT", vela::test::unsetVariable}});
  }

  std::string vcd;
};

// The decoder sees the whole write, its STOP included: the file carries a
// timestamp after the last change (without one the STOP is never shown).
TEST_F(Waveform, SigrokDecodesAWriteWithItsStop) {
#ifdef _WIN32
  GTEST_SKIP() << "sigrok-cli is a program of the Linux host; the unit tests check the file's bytes on Windows";
#endif
  ProcessResult found = RunProcess({"/bin/sh", "-c", "command -v sigrok-cli"});
  if (found.exitStatus != 0) GTEST_SKIP() << "no sigrok-cli";
  const std::string sigrok = found.out.substr(0, found.out.find('\n'));
  ProcessResult w = Tool({"w", "0a", "80"}, vcd);
  ASSERT_EQ(w.err, "");
  ProcessResult decoded = RunProcess({sigrok, "-I", "vcd:downsample=1000", "-i", vcd, "-P", "i2c:scl=SCL:sda=SDA",
                                      "-A", "i2c=start:stop:address-write:data-write"});
  EXPECT_EQ(decoded.err, "");
  EXPECT_EQ(decoded.out,
            "i2c-1: Start\ni2c-1: Write\ni2c-1: Address write: 25\ni2c-1: Data write: 0A\ni2c-1: Data write: 80\n"
            "i2c-1: Stop\n");
}

// /dev/full and file-size limits are Linux's.
#ifndef _WIN32
TEST_F(Waveform, FileThatCannotBeWrittenEndsTheRunWithoutAResult) {
  const std::string abnormal = "Abnormal termination of program\n";
  // Takes nothing at all: refused before the bus is touched.
  ProcessResult full = Tool({"r", "0a", "0"}, "/dev/full");
  EXPECT_EQ(full.exitStatus, 1);
  EXPECT_EQ(full.out, "");
  EXPECT_EQ(full.err, "saa7113 FATAL ERROR: VELA_SIM_VCD: cannot create waveform file \"/dev/full\": No space left on "
                      "device\n" + abnormal);
  // Takes the header, then runs out of room (a 1 KB file-size limit) during
  // the read. The limit's signal would end the tool without a word: the
  // write fails as on a full disk whether the shell ignores it or not.
  for (const char* limit : {"trap '' XFSZ; ulimit -f 1", "ulimit -f 1"}) {
    ProcessResult limited = Tool({"r", "0a", "0"}, vcd, limit);
    EXPECT_EQ(limited.termSignal, 0) << limit;
    EXPECT_EQ(limited.exitStatus, 1) << limit;
    EXPECT_EQ(limited.out, "") << limit;
    EXPECT_EQ(limited.err, "saa7113 FATAL ERROR: VELA_SIM_VCD: could not write the waveform file \"" + vcd +
                               "\": File too large\n" + abnormal)
        << limit;
  }
}
#endif

}  // namespace
