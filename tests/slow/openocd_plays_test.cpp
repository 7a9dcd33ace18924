// OpenOCD plays what `vela jed2svf` writes through `vela serve remote-bitbang`
// on the simulated XC95108, ten times over on one server, at full speed and
// its default debug level: the file's RUNTEST clock counts carry the part's
// times on the board's clock, so every play erases, programs and verifies.
// Two designs take turns, so that each play changes every word it must.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/JedecDesign.h"
#include "common/Subprocess.h"
#include "vela/data/JedecFile.h"
#include "vela/data/XC9500Device.h"

namespace {

using vela::test::BackgroundProcess;
using vela::test::ProcessResult;

constexpr int serverSeconds = 60;
constexpr int openocdSeconds = 240;

std::string OpenOCDPath() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/openocd";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "openocd";  // RunProcess then fails with exit status 127, which the test shows
}

TEST(OpenOCDPlays, TenPlaysOfJed2SvfsFileProgramAndVerifyTheXc95108) {
  const std::string dir = vela::test::MakeScratchDir("openocd_plays");
  const std::string unset = vela::test::unsetVariable;
  const std::map<std::string, std::string> board{{"VELA_PORT", "sim"},        {"VELA_SIM_STATE", dir + "/board.state"},
                                                 {"VELA_SIM_CHIP", "xc95108"}, {"VELA_SIM_FAULT", unset},
                                                 {"VELA_SIM_VCD", unset},      {"VELA_SIM_PORT_NS", unset},
                                                 {"VELA_SIM_FAST_WAITS", unset}};
  const XC9500Device& device = xc9500Devices[2];
  ASSERT_EQ(std::string(device.name), "XC95108");
  JedecFile designs[2] = {vela::test::TestDesign(device, 31), vela::test::TestDesign(device, 32)};
  for (int d = 0; d < 2; ++d) {
    const std::string jed = dir + "/design" + std::to_string(d) + ".jed";
    std::ofstream(jed, std::ios::binary) << vela::test::JedecText(designs[d]);
    const ProcessResult r = vela::test::RunProcess(
        {VELA_CLI_PATH, "jed2svf", jed, "-o", dir + "/design" + std::to_string(d) + ".svf"}, {}, serverSeconds);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
  }

  BackgroundProcess server({VELA_CLI_PATH, "serve", "remote-bitbang", "--listen", "127.0.0.1:0"}, board);
  const std::string listening = "remote-bitbang: listening on 127.0.0.1:";
  ASSERT_TRUE(server.WaitForErr(listening, serverSeconds)) << server.Err();
  const std::size_t at = server.Err().find(listening) + listening.size();
  ASSERT_TRUE(server.WaitForErr("\n", serverSeconds, at)) << server.Err();
  const int port = std::atoi(server.Err().c_str() + at);
  ASSERT_GT(port, 0);

  for (int play = 0; play < 10; ++play) {
    SCOPED_TRACE(testing::Message() << "play " << play + 1);
    const std::size_t logged = server.Err().size();
    const ProcessResult r = vela::test::RunProcess(
        {OpenOCDPath(), "-c", "adapter driver remote_bitbang", "-c", "remote_bitbang host 127.0.0.1", "-c",
         "remote_bitbang port " + std::to_string(port), "-c", "transport select jtag", "-c",
         "jtag newtap xc tap -irlen 8 -expected-id 0x09506093", "-c", "gdb_port disabled", "-c",
         "tcl_port disabled", "-c", "telnet_port disabled", "-c", "init", "-c",
         "svf -quiet " + dir + "/design" + std::to_string(play % 2) + ".svf", "-c", "shutdown"},
        {}, openocdSeconds);
    EXPECT_EQ(r.exitStatus, 0) << r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0);
    EXPECT_THAT(r.err, testing::HasSubstr("svf file programmed successfully"));
    EXPECT_THAT(r.err, testing::Not(testing::HasSubstr("tdo check error")));
    // The session's end: the server has taken the last byte before the next
    // client comes.
    ASSERT_TRUE(server.WaitForErr(" ended (", serverSeconds, logged)) << server.Err();
  }
  const ProcessResult stopped = server.Stop(SIGTERM, serverSeconds);
  EXPECT_EQ(stopped.exitStatus, 0) << stopped.err;

  // The last play's design, read back by vela.
  const std::string back = dir + "/back.jed";
  const ProcessResult r = vela::test::RunProcess({VELA_CLI_PATH, "read", back}, board, serverSeconds);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  std::ifstream is(back, std::ios::binary);
  JedecFile read;
  JedecError error;
  ASSERT_TRUE(ReadJedec(is, read, error)) << error.text;
  EXPECT_TRUE(read.fuses == designs[1].fuses);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
