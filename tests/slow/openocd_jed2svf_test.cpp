// The designs that `vela jed2svf` writes, as SVF and as XSVF, played by
// Debian's OpenOCD through `vela serve remote-bitbang` on the simulated
// XC9572, and read back. OpenOCD sleeps each RUNTEST and XRUNTEST's time on
// its own side of the connection, in real time, whatever the board's clock
// does: some seconds of erase and programming times a play, which is why
// these runs are in the slow set. They run on the simulated board behind
// the parallel port and behind the simulated FTDI adapter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/JedecDesign.h"
#include "common/RemoteBitbangFixture.h"
#include "common/Subprocess.h"
#include "vela/data/JedecFile.h"
#include "vela/data/XC9500Device.h"

namespace {

using vela::sim::Chip;
using vela::test::BackgroundProcess;
using vela::test::IdcodeOf;
using vela::test::ProcessResult;
using vela::test::RemoteBitbang;
using vela::test::Serve;
using vela::test::serverSeconds;

// The SVF that jed2svf writes, played by OpenOCD through the server, leaves
// the fuses of the JEDEC file, as vela program does (read back both ways).
// OpenOCD's RUNTEST sleeps happen on its side of the connection, so the wait
// the CPLD sees is the file's TCK count at the port's speed: two accesses of
// a microsecond a TCK on the board's clock, at full speed on the host.
TEST_F(RemoteBitbang, OpenOCDProgramsTheCpldFromJed2SvfsFile) {
  const JedecFile design = vela::test::TestDesign(xc9500Devices[1], 21);
  const std::string jed = dir + "/design.jed";
  std::ofstream(jed, std::ios::binary) << vela::test::JedecText(design);
  const std::vector<std::string> jed2svf{VELA_CLI_PATH, "jed2svf", jed, "-o", dir + "/design.svf"};
  ProcessResult r = vela::test::RunProcess(jed2svf, {}, serverSeconds);
  ASSERT_EQ(r.exitStatus, 0) << r.err;

  server = std::make_unique<BackgroundProcess>(Serve({"--listen", "127.0.0.1:0"}), BoardEnvironment(Chip::XC9572));
  const std::string listening = "remote-bitbang: listening on 127.0.0.1:";
  ASSERT_TRUE(server->WaitForErr(listening, serverSeconds)) << server->Err();
  const std::size_t at = server->Err().find(listening) + listening.size();
  ASSERT_TRUE(server->WaitForErr("\n", serverSeconds, at)) << server->Err();
  port = std::atoi(server->Err().c_str() + at);
  r = OpenOCD({"svf -quiet " + dir + "/design.svf"}, IdcodeOf(Chip::XC9572));
  EXPECT_EQ(r.exitStatus, 0) << r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0);
  EXPECT_THAT(r.err, testing::Not(testing::HasSubstr("tdo check error")));
  StopServer();

  const std::string back = dir + "/back.jed";
  r = vela::test::RunProcess({VELA_CLI_PATH, "read", back}, BoardEnvironment(Chip::XC9572), serverSeconds);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  std::ifstream is(back, std::ios::binary);
  JedecFile read;
  JedecError error;
  ASSERT_TRUE(ReadJedec(is, read, error)) << error.text;
  EXPECT_TRUE(read.fuses == design.fuses);
}

// The same design as XSVF, played by OpenOCD's xsvf command through the
// server, and by ours. OpenOCD sleeps XRUNTEST's microseconds on its side of
// the connection, where the board does not see them, so it programs with the
// --waitstate form, whose XWAITSTATE clocks carry the time; ours plays the
// form for small players (XRUNTEST, no opcode above 17). Both leave the
// file's fuses. OpenOCD then plays the default form's verify, which needs no
// waiting: it takes the form and passes on the design, and fails on another
// design's file.
TEST_F(RemoteBitbang, OpenOCDsXsvfProgramsTheCpldFromJed2SvfsXsvf) {
  const JedecFile design = vela::test::TestDesign(xc9500Devices[1], 23);
  const std::string jed = dir + "/design.jed";
  std::ofstream(jed, std::ios::binary) << vela::test::JedecText(design);
  const std::string otherJed = dir + "/other.jed";
  std::ofstream(otherJed, std::ios::binary) << vela::test::JedecText(vela::test::TestDesign(xc9500Devices[1], 24));
  const struct {
    const std::string& jed;
    const char* option;
    const char* file;
  } files[] = {{jed, "", "/design.xsvf"},
               {jed, "--waitstate", "/waitstate.xsvf"},
               {jed, "--verify-only", "/verify.xsvf"},
               {otherJed, "--verify-only", "/other-verify.xsvf"}};
  for (const auto& f : files) {
    std::vector<std::string> argv{VELA_CLI_PATH, "jed2svf", "--format", "xsvf", f.jed, "-o", dir + f.file};
    if (*f.option != '\0') argv.push_back(f.option);
    const ProcessResult written = vela::test::RunProcess(argv, {}, serverSeconds);
    ASSERT_EQ(written.exitStatus, 0) << written.err;
  }
  StartServer(Chip::XC9572);
  ProcessResult r = OpenOCD({"xsvf xc.tap " + dir + "/waitstate.xsvf quiet"}, IdcodeOf(Chip::XC9572));
  EXPECT_EQ(r.exitStatus, 0) << r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0);
  r = OpenOCD({"xsvf xc.tap " + dir + "/verify.xsvf quiet"}, IdcodeOf(Chip::XC9572));
  EXPECT_EQ(r.exitStatus, 0) << r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0);
  r = OpenOCD({"xsvf xc.tap " + dir + "/other-verify.xsvf quiet"}, IdcodeOf(Chip::XC9572));
  EXPECT_NE(r.exitStatus, 0) << "another design's verify passed";
  EXPECT_THAT(r.err, testing::HasSubstr("XSDRTDO mismatch"));
  StopServer();
  auto readBack = [&](const std::string& state) {
    const std::string back = dir + "/back.jed";
    const ProcessResult read =
        vela::test::RunProcess({VELA_CLI_PATH, "read", back}, BoardEnvironment(Chip::XC9572, state), serverSeconds);
    EXPECT_EQ(read.exitStatus, 0) << read.err;
    std::ifstream is(back, std::ios::binary);
    JedecFile got;
    JedecError error;
    EXPECT_TRUE(ReadJedec(is, got, error)) << error.text;
    return got.fuses;
  };
  EXPECT_TRUE(readBack("") == design.fuses);
  // Our player, on another board.
  const std::string other = dir + "/ours.state";
  std::map<std::string, std::string> env = BoardEnvironment(Chip::XC9572, other);
  env["VELA_SIM_FAST_WAITS"] = "1";
  r = vela::test::RunProcess({VELA_CLI_PATH, "svf", dir + "/design.xsvf"}, env, serverSeconds);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(readBack(other) == design.fuses);
}

}  // namespace
